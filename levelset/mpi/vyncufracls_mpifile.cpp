#include "vyncufracls_mpifile.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "vyncufracls_error.hpp"
#include "vyncufracls_mpi.hpp"
#include "vyncufracls_outputfile.hpp"
#include "vyncufracls_status.hpp"

namespace vyncuda {
namespace fractallevelset {

namespace {

// Bytes per MPI-IO call: well below the int count limit.
constexpr size_t kWriteBlock = size_t(1) << 30;
// Bytes written before their writing back is started.
constexpr long kWritebackBytes = 32L << 20;
constexpr int kReasonChars = 512;

MPI_Comm world() { return MPI_COMM_WORLD; }

// Rank 0's temporary file: outputfile's own, so it gets the same name,
// follows links, keeps a replaced file's permission bits and is removed by
// the signal cleanup. Ranks can only share a regular file.
int create_temporary(outputfile& out, const char* path, std::string& reason) {
  if (out.open(path) < 0) {
    reason = std::string("could not open ") + path + " for writing: " + std::strerror(errno);
    return mt_status_writefailed;
  }
  if (out.in_place()) {
    out.abandon();
    reason = std::string("could not open ") + path + " for writing: not a regular file, which ranks need";
    return mt_status_writefailed;
  }
  return mt_status_success;
}

std::string write_failure(int rc, int written, int wanted) {
  if (rc != MPI_SUCCESS) return "could not write its share of the file: " + mt_mpi_error_text(rc);
  return "could not write its share of the file: short write (" + std::to_string(written) + " of " +
         std::to_string(wanted) + " bytes)";
}

}  // namespace

mt_mpi_agreement mt_mpi_agree(int status, const std::string& reason) {
  struct {
    int value;
    int rank;
  } in, out;
  in.value = status < 0 ? 0 : 1;
  in.rank = mt_mpi_rank();
  MPI_Allreduce(&in, &out, 1, MPI_2INT, MPI_MINLOC, world());
  mt_mpi_agreement a;
  a.status = mt_status_success;
  if (out.value == 1) return a;
  a.ok = false;
  a.rank = out.rank;
  a.status = status;
  MPI_Bcast(&a.status, 1, MPI_INT, out.rank, world());
  char text[kReasonChars] = {0};
  std::snprintf(text, sizeof text, "%s", reason.c_str());
  MPI_Bcast(text, kReasonChars, MPI_CHAR, out.rank, world());
  a.reason = text;
  return a;
}

int mt_mpi_report(const mt_mpi_agreement& a) {
  if (mt_mpi_rank() == 0) {
    mt_notef(mt_note_error_out, "mt_mpi error: rank %d of %d failed (%s)\n", a.rank, mt_mpi_size(), a.reason.c_str());
    fflush(stdout);
  }
  return a.status;
}

int mt_mpi_agree_or_report(int status, const std::string& reason) {
  const mt_mpi_agreement a = mt_mpi_agree(status, reason);
  return a.ok ? mt_status_success : mt_mpi_report(a);
}

std::string mt_mpi_error_text(int code) {
  char text[MPI_MAX_ERROR_STRING];
  int n = 0;
  MPI_Error_string(code, text, &n);
  return std::string(text, static_cast<size_t>(n));
}

mt_mpi_file::~mt_mpi_file() { drop(); }

void mt_mpi_file::drop() {
  close_hint();
  if (open_) {
    MPI_File_close(&fh_);
    open_ = false;
  }
  out_.abandon();
  temp_.clear();
}

int mt_mpi_file::open(const char* path) {
  path_ = path;
  std::string reason;
  const int status = mt_mpi_rank() == 0 ? create_temporary(out_, path, reason) : mt_status_success;
  const int agreed = mt_mpi_agree_or_report(status, reason);
  if (agreed < 0) return agreed;
  if (mt_mpi_rank() == 0) temp_ = out_.temporary();
  int len = static_cast<int>(temp_.size());
  MPI_Bcast(&len, 1, MPI_INT, 0, world());
  temp_.resize(static_cast<size_t>(len));
  MPI_Bcast(&temp_[0], len, MPI_CHAR, 0, world());

  const int rc = MPI_File_open(world(), temp_.c_str(), MPI_MODE_WRONLY, MPI_INFO_NULL, &fh_);
  open_ = rc == MPI_SUCCESS;
  const int opened = mt_mpi_agree_or_report(open_ ? mt_status_success : mt_status_writefailed,
                                            open_ ? std::string() : "could not open " + temp_ + ": " +
                                                                        mt_mpi_error_text(rc));
  if (opened < 0) {
    drop();
    return opened;
  }
  hint_fd_ = ::open(temp_.c_str(), O_WRONLY | O_CLOEXEC);
  hint_from_ = hint_to_ = 0;
  return opened;
}

// Adds [offset, offset + n) to the run of bytes written since the last
// hint, whose writing back starts once it holds kWritebackBytes, or at once
// when the next write lands elsewhere.
void mt_mpi_file::note_written(long offset, size_t n) {
  if (offset != hint_to_) {
    mt_start_writeback(hint_fd_, hint_from_, hint_to_);
    hint_from_ = offset;
  }
  hint_to_ = offset + static_cast<long>(n);
  if (hint_to_ - hint_from_ >= kWritebackBytes) {
    mt_start_writeback(hint_fd_, hint_from_, hint_to_);
    hint_from_ = hint_to_;
  }
}

void mt_mpi_file::close_hint() {
  if (hint_fd_ >= 0) close(hint_fd_);
  hint_fd_ = -1;
}

int mt_mpi_file::write_at(long offset, const void* data, size_t n, std::string& reason) {
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    const int count = static_cast<int>(std::min(n, kWriteBlock));
    MPI_Status st;
    const int rc = MPI_File_write_at(fh_, offset, p, count, MPI_BYTE, &st);
    int written = 0;
    if (rc == MPI_SUCCESS) MPI_Get_count(&st, MPI_BYTE, &written);
    if (rc != MPI_SUCCESS || written != count) {
      reason = write_failure(rc, written, count);
      return mt_status_writefailed;
    }
    note_written(offset, static_cast<size_t>(count));
    p += count;
    offset += count;
    n -= static_cast<size_t>(count);
  }
  return mt_status_success;
}

int mt_mpi_file::commit(long begin, long end) {
  std::string reason;
  close_hint();
  int rc = MPI_File_sync(fh_);
  int agreed = mt_mpi_agree_or_report(rc == MPI_SUCCESS ? mt_status_success : mt_status_writefailed,
                                  rc == MPI_SUCCESS ? std::string() : "could not sync the file: " + mt_mpi_error_text(rc));
  if (agreed < 0) return agreed;
  rc = MPI_File_close(&fh_);
  open_ = false;
  agreed = mt_mpi_agree_or_report(rc == MPI_SUCCESS ? mt_status_success : mt_status_writefailed,
                                  rc == MPI_SUCCESS ? std::string() : "could not close the file: " + mt_mpi_error_text(rc));
  if (agreed < 0) return agreed;

  long size = -1;
  struct stat st;
  const int rank = mt_mpi_rank();
  if (rank == 0 && stat(temp_.c_str(), &st) == 0) size = static_cast<long>(st.st_size);
  MPI_Bcast(&size, 1, MPI_LONG, 0, world());
  const bool held = end <= begin || end <= size;
  agreed = mt_mpi_agree_or_report(held ? mt_status_success : mt_status_writefailed,
                                  "could not write its share of the file: bytes " + std::to_string(begin) + " to " +
                                      std::to_string(end) + ", the file holds " + std::to_string(size));
  if (agreed < 0) return agreed;

  // Rank 0's stream holds no bytes of its own: committing it syncs the file
  // the ranks wrote and renames it over the target.
  int status = mt_status_success;
  if (rank == 0 && out_.commit() < 0) {
    status = mt_status_writefailed;
    reason = "could not rename the temporary file to " + out_.resolved() + ": " + std::strerror(errno);
  }
  agreed = mt_mpi_agree_or_report(status, reason);
  if (agreed >= 0) temp_.clear();
  return agreed;
}

}  // namespace fractallevelset
}  // namespace vyncuda
