// What every writer over ranks shares: agreeing on how a collective step
// went, and one output file that all ranks write into.
//
// A file over ranks is written through outputfile: rank 0 opens one, which
// makes the temporary file beside the target ("<target>.part-XXXXXX",
// removed by the signal cleanup on SIGINT, SIGTERM and SIGHUP), every rank
// opens that file (with MPI-IO, and a descriptor of its own for the direct
// routes below) and writes its bytes at its own offsets, and
// rank 0 commits it (sync and rename over the target) only when every rank
// agrees that its share is in the file. On any failure, or when the object
// goes away uncommitted, the temporary file is removed and the target is
// left as it was.
#pragma once

#include <mpi.h>

#include <chrono>
#include <cstddef>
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

  // How the bytes reach the file. Ranks on several machines write through
  // MPI-IO. Ranks that all share one machine share its page cache, so each
  // writes its own descriptor of the file instead: with pwrite when they
  // are one rank, or few on few cores (a write takes the file's lock, so
  // the ranks' writes go one at a time, but that one stream of writes keeps
  // up, and pwrite needs no pages cleared first), or when the file is on a
  // disk's file system (ext4 makes each page of a mapping that is written
  // into cost more than the turns at the lock); otherwise, a file in memory
  // (tmpfs) for many cores, by copying into a mapping of only their own
  // bytes, which takes no lock of the file, so the ranks' copies run side by
  // side where the one stream of pwrite would fall behind them (and its
  // waiting writers spin on the lock, taking cores from the meshers). A
  // mapping that cannot be had goes by pwrite. automatic chooses so; the
  // others ask for one route (the direct ones only where every rank shares
  // this machine).
  enum class route { automatic, mpiio, pwrite, mapped };
  // The most cores all ranks together may use for pwrite to keep up.
  static constexpr int pwrite_cores = 4;

  // Collective: the temporary beside path, open on every rank. The agreed
  // status, the error line printed by rank 0. cores: the threads of all
  // ranks together (0: unknown, taken as many), for the automatic route.
  int open(const char* path, route wanted = route::automatic, int cores = 0);

  // This rank alone: n bytes at offset, in calls under MPI's int count.
  // Every 32 MB or so written in one run of offsets, the system is asked to
  // start writing them to the disk, so that the sync at commit() finds
  // little left to do. mt_status_success, or mt_status_writefailed with
  // reason set.
  int write_at(long offset, const void* data, size_t n, std::string& reason);

  // This rank alone: the parts one after the other from offset, as
  // write_at each would, in one go where the file is written directly.
  struct part {
    const void* data;
    size_t n;
  };
  int write_parts(long offset, const part* parts, size_t count, std::string& reason);

  // The route taken (never automatic once open), and its name.
  route how() const { return route_; }
  const char* how_named() const;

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
  void choose_route(route wanted, int cores);
  int pwrite_all(long offset, const char* p, size_t n, std::string& reason, bool note = true);
  int map_and_copy(long offset, const part* parts, size_t count, size_t total, std::string& reason);
  outputfile out_;  // rank 0's: the temporary file and its rename
  std::string path_, temp_;
  MPI_File fh_ = MPI_FILE_NULL;
  bool open_ = false;
  // This rank's own descriptor of the file (-1 where it cannot be had):
  // the direct writes go through it, and the writing back of what the rank
  // wrote is started on it; the range not yet started.
  int hint_fd_ = -1;
  long hint_from_ = 0, hint_to_ = 0;
  route route_ = route::mpiio;
};

}  // namespace fractallevelset
}  // namespace vyncuda
