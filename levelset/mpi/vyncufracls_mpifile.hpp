// What every writer over ranks shares: agreeing on how a collective step
// went, and one output file that all ranks write into.
//
// A file over ranks is written through outputfile: rank 0 opens one, which
// makes the temporary file beside the target ("<target>.part-XXXXXX",
// removed by the signal cleanup on SIGINT, SIGTERM and SIGHUP), every rank
// opens that file with MPI-IO and writes its bytes at its own offsets, and
// rank 0 commits it (sync and rename over the target) only when every rank
// agrees that its share is in the file. On any failure, or when the object
// goes away uncommitted, the temporary file is removed and the target is
// left as it was.
#pragma once

#include <mpi.h>

#include <chrono>
#include <string>

#include "vyncufracls_outputfile.hpp"

namespace vyncuda {
namespace fractallevelset {

// Seconds since t0: the figures of a rank's part in a run.
inline double mt_mpi_seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The outcome every rank agrees on: the lowest failing rank's status and
// reason, or success.
struct mt_mpi_agreement {
  bool ok = true;
  int status = 0;
  int rank = -1;
  std::string reason;
};

// Collective. status < 0 is a failure on this rank, with reason saying why.
mt_mpi_agreement mt_mpi_agree(int status, const std::string& reason);
// Rank 0 prints "mt_mpi error: rank k of n failed (reason)"; returns the
// agreed status on every rank.
int mt_mpi_report(const mt_mpi_agreement& a);
// Agrees and reports in one: mt_status_success, or the failing rank's status
// on every rank, its line printed.
int mt_mpi_agree_or_report(int status, const std::string& reason);
// The MPI library's text for an error code.
std::string mt_mpi_error_text(int code);

class mt_mpi_file {
 public:
  mt_mpi_file() = default;
  ~mt_mpi_file();  // uncommitted: closed, and the temporary file removed
  mt_mpi_file(const mt_mpi_file&) = delete;
  mt_mpi_file& operator=(const mt_mpi_file&) = delete;

  // Collective: the temporary beside path, open on every rank. The agreed
  // status, the error line printed by rank 0.
  int open(const char* path);

  // This rank alone: n bytes at offset, in calls under MPI's int count.
  // Every 32 MB or so written in one run of offsets, the system is asked to
  // start writing them to the disk, so that the sync at commit() finds
  // little left to do. mt_status_success, or mt_status_writefailed with
  // reason set.
  int write_at(long offset, const void* data, size_t n, std::string& reason);

  // Collective: every rank's bytes were [begin, end) (an empty range for a
  // rank that wrote nothing). Syncs and closes the file, checks that it
  // holds every rank's bytes (MPI-IO need not report a short write on a
  // full disk or past the file size limit), and rank 0 renames it over the
  // target and syncs the folder. The agreed status, reported.
  int commit(long begin, long end);

  const std::string& temporary() const { return temp_; }

 private:
  void drop();
  void note_written(long offset, size_t n);
  void close_hint();
  outputfile out_;  // rank 0's: the temporary file and its rename
  std::string path_, temp_;
  MPI_File fh_ = MPI_FILE_NULL;
  bool open_ = false;
  // This rank's own descriptor of the file, only to start the writing back
  // of what it wrote (-1 where it cannot be had), and the range not yet
  // started.
  int hint_fd_ = -1;
  long hint_from_ = 0, hint_to_ = 0;
};

}  // namespace fractallevelset
}  // namespace vyncuda
