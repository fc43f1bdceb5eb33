#include "vyncufracls_meshsink.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <vector>

namespace vyncuda {
namespace fractallevelset {

std::string mt_temporary_folder() {
  const char* t = std::getenv("TMPDIR");
  struct stat st;
  if (t != nullptr && *t != '\0' && stat(t, &st) == 0 && S_ISDIR(st.st_mode)) return t;
  return "/tmp";
}

std::string mt_scratch_folder_for(const outputfile& out) {
  if (out.in_place()) return mt_temporary_folder();
  return mt_folder_of(out.resolved().empty() ? out.target() : out.resolved());
}

scratchfile::~scratchfile() {
  if (fp_ != nullptr) std::fclose(fp_);
}

int scratchfile::open(const std::string& folder) {
  if (fp_ != nullptr) std::fclose(fp_);
  fp_ = nullptr;
  std::string templ = folder + "/.vyncufracls-scratch-XXXXXX";
  std::vector<char> name(templ.begin(), templ.end());
  name.push_back('\0');
  const int fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd >= 0) {
    unlink(name.data());
    fp_ = fdopen(fd, "w+b");
    if (fp_ == nullptr) close(fd);
  }
  // A folder we may not write scratch files into: the system's temporary
  // folder, unlinked as well.
  if (fp_ == nullptr && folder != mt_temporary_folder()) return open(mt_temporary_folder());
  if (fp_ == nullptr) fp_ = std::tmpfile();
  return fp_ != nullptr ? mt_status_success : mt_status_writefailed;
}

bool scratchfile::write(const void* data, size_t nbytes) {
  return fp_ != nullptr && std::fwrite(data, 1, nbytes, fp_) == nbytes;
}

bool scratchfile::copy_to(std::FILE* out) {
  if (fp_ == nullptr || std::fflush(fp_) != 0 || std::fseek(fp_, 0, SEEK_SET) != 0) return false;
  std::vector<char> buf(size_t{1} << 20);
  for (;;) {
    const size_t n = std::fread(buf.data(), 1, buf.size(), fp_);
    if (n > 0 && std::fwrite(buf.data(), 1, n, out) != n) return false;
    // A short read means end of file or an error; ferror below tells which.
    if (n < buf.size()) break;
  }
  const bool ok = std::ferror(fp_) == 0;
  // Back to the end, so that a later write appends.
  std::fseek(fp_, 0, SEEK_END);
  return ok;
}

}  // namespace fractallevelset
}  // namespace vyncuda
