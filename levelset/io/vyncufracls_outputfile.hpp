// The one way the tool writes a file: into a temporary file beside the
// target, renamed over the target only when it is complete, so a failed or
// interrupted run leaves whatever was at the target as it was.
//
//   outputfile out;
//   if (out.open(path) < 0) ...;      // nothing at path has been touched
//   fwrite(..., out.stream());
//   if (out.commit() < 0) ...;        // the target is the new file, or untouched
//
// What each kind of target gets:
// - nothing there, or a regular file: the temporary file "<path>.part-XXXXXX"
//   in the target's folder, renamed over it by commit(); a replaced file's
//   permission bits are kept.
// - a symbolic link: the same for the file the link points to (followed to
//   the end of the chain); the link itself stays.
// - a character or block device, a FIFO: written in place, never removed,
//   its write errors reported by commit().
// - a directory, or a regular file nobody may write: refused by open().
//
// The temporary files alive at any moment are listed in a fixed table that a
// handler for SIGINT, SIGTERM and SIGHUP reads: it removes them and then lets
// the signal end the process as it would have. Only files this process made
// itself (exclusively, under a fresh name) are ever removed. SIGKILL cannot
// be caught: after it a "<path>.part-XXXXXX" file may remain beside the
// target, which itself is still untouched.
//
// A file opened for a path that a live outputset lists joins that set:
// commit() then completes the temporary file (flush, sync, close) and leaves
// the rename to the set, which puts every file of a run in place together or
// none of them (vyncufracls_outputset.hpp).
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <string>

#include "vyncufracls_error.hpp"

namespace vyncuda {
namespace fractallevelset {

class outputset;
struct outputfile_pending;

// Why open() refused a target, beyond errno.
enum outputfile_refusal {
  outputfile_ok = 0,
  outputfile_isdirectory = 1,  // the target is a directory (errno EISDIR)
  outputfile_readonly = 2,     // a regular file without write permission (errno EACCES)
  outputfile_other = 3,        // creating or opening failed (errno tells why)
};

// Why a target could not be opened for writing, as one error for every
// writer and every path: a directory, a regular file nobody may write, or
// what the system said (err, the errno of the failed open). The message
// names the target: "out.stl is a directory; nothing was written",
// "out.stl is read-only; it is left as it is", "out.stl: No space left on
// device". Code mt_status_writefailed.
mt_error mt_output_refusal(const char* path, int err);
// The same refusals known without opening anything: a directory or a
// regular file nobody may write; success otherwise. For callers that must
// agree on a refusal before any of them opens the target (the ranks).
mt_error mt_output_precheck(const char* path);

// Asks the system to start writing bytes [from, to) of the open file fd to
// the disk now, without waiting for it: the disk then works while the
// mesher does, and the sync before the file is put in place finds little
// left to do. Only a hint: where it does not apply (a pipe, /dev/null, a
// system without it) nothing happens; errno is kept.
void mt_start_writeback(int fd, long from, long to);

class outputfile {
 public:
  outputfile() = default;
  ~outputfile();
  outputfile(const outputfile&) = delete;
  outputfile& operator=(const outputfile&) = delete;

  // Creates the temporary file beside the target (or opens a device or FIFO
  // in place). mt_status_success, or mt_status_writefailed with errno set,
  // refusal() telling why, and nothing created.
  int open(const char* path);
  // The buffered stream to write to; null unless open.
  std::FILE* stream() const { return fp_; }
  // Flushes, syncs and closes the temporary file and renames it over the
  // target. mt_status_success, or mt_status_writefailed after a failed write
  // (the stream's error flag), flush, sync, close or rename, with errno set;
  // then the temporary file is gone and the target untouched. In a set, the
  // rename waits for the set's commit().
  int commit();
  // Closes and removes the temporary file; the target stays as it was.
  void abandon();

  const std::string& target() const { return target_; }
  // The file actually replaced: the target, or where its links lead.
  const std::string& resolved() const { return resolved_; }
  // The temporary file being written; empty when writing in place or closed.
  const std::string& temporary() const { return temp_; }
  bool in_place() const { return fp_ != nullptr && temp_.empty(); }
  bool is_open() const { return fp_ != nullptr; }
  outputfile_refusal refusal() const { return refusal_; }
  // The set this file joined at open(), or null.
  outputset* set() const { return set_; }

 private:
  friend class outputset;
  void leave_set();  // an abandon of this member: the whole set goes

  std::FILE* fp_ = nullptr;
  std::string target_;
  std::string resolved_;
  std::string temp_;  // empty when writing in place
  int slot_ = -1;     // the temporary file's entry in the signal table
  dev_t temp_dev_ = 0;
  ino_t temp_ino_ = 0;
  outputset* set_ = nullptr;
  outputfile_refusal refusal_ = outputfile_ok;
};

// A member's complete file waiting for its set to put it in place, handed
// over by the member's commit() (outputset's business, not a caller's).
struct outputfile_pending {
  std::string target;
  std::string resolved;
  std::string temp;  // empty: written in place, nothing to rename
  int slot = -1;     // its entry in the signal table
  dev_t dev = 0;
  ino_t ino = 0;
  // 0 waiting; 1 exchanged with the target (the old file under the
  // temporary name); 2 created at the target; 3 renamed over it, past undoing.
  int state = 0;
};
// The steps on such a file, the cleanup signals held by the caller:
// publish puts it in place (mt_status_success, or mt_status_writefailed with
// errno), unpublish undoes that where it can (state back to 0), settle drops
// the old file and ends it, discard removes the temporary file.
int outputfile_publish(outputfile_pending& p);
void outputfile_unpublish(outputfile_pending& p);
void outputfile_settle(outputfile_pending& p);
void outputfile_discard(outputfile_pending& p);

// Installs the handler that removes live temporary files on SIGINT, SIGTERM
// and SIGHUP (a signal the process ignores stays ignored), and ignores
// SIGXFSZ, so that a file reaching the file-size limit (ulimit -f) fails its
// write with EFBIG, which is reported, instead of killing the process.
// outputfile::open calls it; calling it again does nothing.
void outputfile_install_signal_cleanup();

// How many temporary files the signal table can list at once; an
// outputfile opened beyond that still works but is not removed on a signal.
constexpr int outputfile_max_live = 32;

// A write to out that failed with err (the errno of the failed write,
// sync, close or rename), as the tool says it: "<target>: <reason>;
// whatever was there is left as it was", code mt_status_writefailed; ok()
// when err is 0.
mt_error mt_write_failure(const outputfile& out, int err);

}  // namespace fractallevelset
}  // namespace vyncuda
