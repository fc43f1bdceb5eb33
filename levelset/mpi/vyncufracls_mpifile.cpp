#include "vyncufracls_mpifile.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/vfs.h>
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
// Bytes of a mapping given their pages at once, just before they are
// copied into: one call instead of a fault per page, and the pages still in
// the cache when the copy reaches them.
constexpr size_t kPopulateBytes = size_t(2) << 20;
// statfs's f_type of tmpfs (linux/magic.h's TMPFS_MAGIC).
constexpr long kTmpfsMagic = 0x01021994;
// Fewer bytes than this are not worth a mapping.
constexpr size_t kMapAtLeast = size_t(16) << 10;
// A status of map_and_copy: no mapping could be had; the bytes go by pwrite.
constexpr int kNotMapped = -1000;

#if defined(MADV_POPULATE_WRITE)
constexpr int kPopulateWrite = MADV_POPULATE_WRITE;
#else
constexpr int kPopulateWrite = 23;  // Linux 5.14's value, for older headers
#endif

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

std::string system_failure(int err) { return std::string("could not write its share of the file: ") + std::strerror(err); }

std::string write_failure(int rc, int written, int wanted) {
  if (rc != MPI_SUCCESS) return "could not write its share of the file: " + mt_mpi_error_text(rc);
  return "could not write its share of the file: short write (" + std::to_string(written) + " of " +
         std::to_string(wanted) + " bytes)";
}

}  // namespace

// Reduces (flag, rank) pairs with MPI_MINLOC, which settles a tie by the lower rank. Statuses 0,
// -3, 0, -5 on four ranks give (1,0), (0,1), (1,2), (0,3); the minimum is (0,1), so every rank
// returns rank 1 and its status -3.
mt_mpi_agreement mt_mpi_agree(int status, const std::string& reason) {
  struct {
    int value;
    int rank;
  } in, out;
  // Only a flag is reduced: the minimum of the statuses themselves would pick the most negative
  // one, not the lowest failing rank.
  in.value = status < 0 ? 0 : 1;
  in.rank = mt_mpi_rank();
  MPI_Allreduce(&in, &out, 1, MPI_2INT, MPI_MINLOC, world());
  mt_mpi_agreement a;
  a.status = mt_status_success;
  // The reduced value is the same everywhere, so either all ranks return here or all go on to the
  // two broadcasts.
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

// MPI_File_close is collective, so an object whose file is still open must be dropped on every
// rank, and before MPI_Finalize.
void mt_mpi_file::drop() {
  close_hint();
  if (open_) {
    MPI_File_close(&fh_);
    open_ = false;
  }
  out_.abandon();
  temp_.clear();
}

int mt_mpi_file::open(const char* path, route wanted, int cores) {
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
  hint_fd_ = ::open(temp_.c_str(), O_RDWR | O_CLOEXEC);
  hint_from_ = hint_to_ = 0;
  choose_route(wanted, cores);
  return opened;
}

// Collective: the route every rank takes; a direct one only when every rank
// shares this machine and has its own descriptor of the file.
void mt_mpi_file::choose_route(route wanted, int cores) {
  MPI_Comm node;
  int node_size = 0;
  if (MPI_Comm_split_type(world(), MPI_COMM_TYPE_SHARED, 0, MPI_INFO_NULL, &node) == MPI_SUCCESS) {
    MPI_Comm_size(node, &node_size);
    MPI_Comm_free(&node);
  }
  // Whether the file lives in memory (tmpfs), where a mapping's pages cost
  // little; on a disk's file system (ext4) each page of a mapping written
  // into costs more than the waits at the lock that pwrite has.
  struct statfs fs;
  const bool in_memory = hint_fd_ >= 0 && fstatfs(hint_fd_, &fs) == 0 && fs.f_type == kTmpfsMagic;
  int all[2] = {hint_fd_ >= 0 && node_size == mt_mpi_size() ? 1 : 0, in_memory ? 1 : 0};
  MPI_Allreduce(MPI_IN_PLACE, all, 2, MPI_INT, MPI_MIN, world());
  if (all[0] == 0 || wanted == route::mpiio)
    route_ = route::mpiio;
  else if (wanted == route::automatic)
    route_ = mt_mpi_size() == 1 || (cores > 0 && cores <= pwrite_cores) || all[1] == 0 ? route::pwrite : route::mapped;
  else
    route_ = wanted;
}

const char* mt_mpi_file::how_named() const {
  return route_ == route::mapped ? "mapped" : route_ == route::pwrite ? "pwrite" : "MPI-IO";
}

// Adds [offset, offset + n) to the run of bytes written since the last
// hint, whose writing back starts once it holds kWritebackBytes, or at once
// when the next write lands elsewhere.
void mt_mpi_file::note_written(long offset, size_t n) {
  // A first write beyond offset 0 also comes here, with an empty range. Two writes of 20 MiB in a
  // row pass the limit at 40 MiB, and the next run then starts there.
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

int mt_mpi_file::pwrite_all(long offset, const char* p, size_t n, std::string& reason, bool note) {
  const long start = offset;
  const size_t wanted = n;
  while (n > 0) {
    const ssize_t w = ::pwrite(hint_fd_, p, std::min(n, kWriteBlock), offset);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      reason = w < 0 ? system_failure(errno) : "could not write its share of the file: short write";
      return mt_status_writefailed;
    }
    p += w;
    offset += w;
    n -= static_cast<size_t>(w);
  }
  if (note) note_written(start, wanted);
  return mt_status_success;
}

// The parts copied into a mapping of the pages they cover. The file first
// reaches this rank's last byte, written by pwrite: a mapping beyond the
// end of the file faults, pwrite never shortens a file, and the byte is this
// rank's own, so no other rank's bytes are touched; that write also meets
// the file size limit as any write would. Each stretch of pages is given its
// room before the copy reaches it, since a copy into a page the file system
// cannot give (a full disk) would kill the rank: where that fails, the rest
// goes by pwrite, which fails with the system's own reason. kNotMapped,
// nothing written but that last byte, when the system gives no such
// mapping.
int mt_mpi_file::map_and_copy(long offset, const part* parts, size_t count, size_t total, std::string& reason) {
  const long end = offset + static_cast<long>(total);
  const part* last = parts + count - 1;
  while (last->n == 0) last--;
  // Not a range whose writing back is worth starting: the copy rewrites it.
  int status = pwrite_all(end - 1, static_cast<const char*>(last->data) + last->n - 1, 1, reason, false);
  if (status < 0) return status;
  const long page = sysconf(_SC_PAGESIZE);
  const long from = offset / page * page;
  const size_t len = static_cast<size_t>(end - from);
  void* m = mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_SHARED, hint_fd_, from);
  if (m == MAP_FAILED) return kNotMapped;
  char* const base = static_cast<char*>(m);
  size_t at = static_cast<size_t>(offset - from), ready = 0;
  bool populated = true;
  size_t i = 0, done = 0;  // part i's first `done` bytes are copied
  for (; i < count; i++) {
    const char* p = static_cast<const char*>(parts[i].data);
    for (done = 0; done < parts[i].n;) {
      if (at >= ready) {
        const size_t w = std::min(kPopulateBytes, len - ready);
        int rc;
        do {
          rc = madvise(base + ready, w, kPopulateWrite);
        } while (rc != 0 && errno == EINTR);
        if (rc != 0) {
          // Unknown to this kernel: pwrite from now on.
          if (errno == EINVAL) route_ = route::pwrite;
          populated = false;
          break;
        }
        ready += w;
      }
      const size_t c = std::min(parts[i].n - done, ready - at);
      std::memcpy(base + at, p + done, c);
      at += c;
      done += c;
    }
    if (!populated) break;
  }
  munmap(m, len);
  if (!populated) {
    long o = from + static_cast<long>(at);
    for (; i < count; i++, done = 0) {
      if (parts[i].n == done) continue;
      status = pwrite_all(o, static_cast<const char*>(parts[i].data) + done, parts[i].n - done, reason);
      if (status < 0) return status;
      o += static_cast<long>(parts[i].n - done);
    }
    return mt_status_success;
  }
  note_written(offset, static_cast<size_t>(total));
  return mt_status_success;
}

int mt_mpi_file::write_parts(long offset, const part* parts, size_t count, std::string& reason) {
  if (route_ == route::mapped) {
    size_t total = 0;
    for (size_t i = 0; i < count; i++) total += parts[i].n;
    if (total == 0) return mt_status_success;
    if (total < kMapAtLeast) {
      for (size_t i = 0; i < count; i++) {
        const int status = pwrite_all(offset, static_cast<const char*>(parts[i].data), parts[i].n, reason);
        if (status < 0) return status;
        offset += static_cast<long>(parts[i].n);
      }
      return mt_status_success;
    }
    const int status = map_and_copy(offset, parts, count, total, reason);
    if (status != kNotMapped) return status;
    route_ = route::pwrite;
  }
  for (size_t i = 0; i < count; i++) {
    if (parts[i].n == 0) continue;
    const int status = write_at(offset, parts[i].data, parts[i].n, reason);
    if (status < 0) return status;
    offset += static_cast<long>(parts[i].n);
  }
  return mt_status_success;
}

int mt_mpi_file::write_at(long offset, const void* data, size_t n, std::string& reason) {
  if (route_ == route::mapped) {
    const part one = {data, n};
    return write_parts(offset, &one, 1, reason);
  }
  if (route_ == route::pwrite) return pwrite_all(offset, static_cast<const char*>(data), n, reason);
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
  // Sync comes before close and close before the size check, so that rank 0 looks at a file no
  // rank still has open through MPI.
  int rc = MPI_File_sync(fh_);
  int agreed = mt_mpi_agree_or_report(rc == MPI_SUCCESS ? mt_status_success : mt_status_writefailed,
                                  rc == MPI_SUCCESS ? std::string() : "could not sync the file: " + mt_mpi_error_text(rc));
  if (agreed < 0) return agreed;
  rc = MPI_File_close(&fh_);
  // Cleared even if the close failed, so that drop() does not close the handle a second time.
  open_ = false;
  agreed = mt_mpi_agree_or_report(rc == MPI_SUCCESS ? mt_status_success : mt_status_writefailed,
                                  rc == MPI_SUCCESS ? std::string() : "could not close the file: " + mt_mpi_error_text(rc));
  if (agreed < 0) return agreed;

  long size = -1;
  struct stat st;
  const int rank = mt_mpi_rank();
  // If stat fails the size stays -1, and every rank with a non-empty range fails the check below.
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
