#include "vyncufracls_outputfile.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "vyncufracls_status.hpp"

namespace vyncuda {
namespace fractallevelset {

namespace {

std::string folder_of(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Makes the folder's entry for the rename durable too.
void sync_folder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

}  // namespace

outputfile::~outputfile() { abandon(); }

int outputfile::open(const char* path) {
  abandon();
  target_ = path;
  struct stat st;
  if (stat(path, &st) == 0 && !S_ISREG(st.st_mode)) {
    if (S_ISDIR(st.st_mode)) {
      errno = EISDIR;
      return mt_status_writefailed;
    }
    // A device or a FIFO: written in place, never replaced or removed.
    fp_ = std::fopen(path, "w");
    return fp_ != nullptr ? mt_status_success : mt_status_writefailed;
  }
  std::vector<char> name(target_.begin(), target_.end());
  const char suffix[] = ".part-XXXXXX";
  name.insert(name.end(), suffix, suffix + sizeof suffix);
  const int fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return mt_status_writefailed;
  temp_ = name.data();
  // The new file gets the permissions a plainly created file would get.
  const mode_t mask = umask(0);
  umask(mask);
  fchmod(fd, 0666 & ~mask);
  fp_ = fdopen(fd, "w");
  if (fp_ == nullptr) {
    const int e = errno;
    close(fd);
    unlink(temp_.c_str());
    temp_.clear();
    errno = e;
    return mt_status_writefailed;
  }
  return mt_status_success;
}

int outputfile::commit() {
  if (fp_ == nullptr) return mt_status_writefailed;
  bool ok = std::ferror(fp_) == 0 && std::fflush(fp_) == 0;
  if (ok && !temp_.empty()) ok = fsync(fileno(fp_)) == 0;
  ok = std::fclose(fp_) == 0 && ok;
  fp_ = nullptr;
  if (temp_.empty()) return ok ? mt_status_success : mt_status_writefailed;
  if (ok) ok = std::rename(temp_.c_str(), target_.c_str()) == 0;
  if (!ok) {
    const int e = errno;
    unlink(temp_.c_str());
    temp_.clear();
    errno = e;
    return mt_status_writefailed;
  }
  temp_.clear();
  sync_folder(folder_of(target_));
  return mt_status_success;
}

void outputfile::abandon() {
  if (fp_ != nullptr) {
    std::fclose(fp_);
    fp_ = nullptr;
  }
  if (!temp_.empty()) {
    unlink(temp_.c_str());
    temp_.clear();
  }
}

}  // namespace fractallevelset
}  // namespace vyncuda
