// A disk that fills up, for the tests of full-disk behaviour: a small tmpfs
// mounted on a folder (root only), unmounted when the object goes.
#pragma once

#include <errno.h>
#include <sys/mount.h>

#include <cstring>
#include <string>

namespace vyntest {

class small_tmpfs {
 public:
  // options: tmpfs's, e.g. "size=512k".
  small_tmpfs(std::string path, const char* options) : path_(std::move(path)) {
    if (::mount("vyn_full", path_.c_str(), "tmpfs", 0, options) == 0)
      mounted_ = true;
    else
      error_ = std::strerror(errno);
  }
  ~small_tmpfs() {
    if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
  }
  small_tmpfs(const small_tmpfs&) = delete;
  small_tmpfs& operator=(const small_tmpfs&) = delete;

  bool mounted() const { return mounted_; }
  // Why the mount failed (strerror), when it did.
  const std::string& error() const { return error_; }

 private:
  std::string path_;
  bool mounted_ = false;
  std::string error_;
};

}  // namespace vyntest
