// The one way the tool writes a file: into a temporary file beside the
// target, renamed over the target only when it is complete, so a failed or
// interrupted run leaves whatever was at the target as it was.
//
//   outputfile out;
//   if (out.open(path) < 0) ...;      // nothing at path has been touched
//   fwrite(..., out.stream());
//   if (out.commit() < 0) ...;        // the target is the new file, or untouched
//
// A target that is not a regular file (a character device, a FIFO) is
// written in place and never removed. A destroyed outputfile that was not
// committed removes its temporary file.
#pragma once

#include <cstdio>
#include <string>

namespace vyncuda {
namespace fractallevelset {

class outputfile {
 public:
  outputfile() = default;
  ~outputfile();
  outputfile(const outputfile&) = delete;
  outputfile& operator=(const outputfile&) = delete;

  // Creates the temporary file "<path>.part-XXXXXX" in the target's folder
  // (or opens a non-regular target in place). mt_status_success, or
  // mt_status_writefailed with errno set and nothing created.
  int open(const char* path);
  // The buffered stream to write to; null unless open.
  std::FILE* stream() const { return fp_; }
  // Flushes, syncs and closes the temporary file and renames it over the
  // target. mt_status_success, or mt_status_writefailed after a failed write
  // (the stream's error flag), flush, sync, close or rename; then the
  // temporary file is gone and the target untouched.
  int commit();
  // Closes and removes the temporary file; the target stays as it was.
  void abandon();

  const std::string& target() const { return target_; }
  bool is_open() const { return fp_ != nullptr; }

 private:
  std::FILE* fp_ = nullptr;
  std::string target_;
  std::string temp_;      // empty when writing in place
};

}  // namespace fractallevelset
}  // namespace vyncuda
