#include "vyncufracls_mpi.hpp"

#include <fcntl.h>
#include <mpi.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "cuvec3f.hpp"
#include "vyncu_workerpool.hpp"
#include "vyncufracls_fieldmath.hpp"
#include "vyncufracls_launchshape.hpp"
#include "vyncufracls_mpirange.hpp"
#include "vyncufracls_mtcube.hpp"
#include "vyncufracls_stlwriter.hpp"

namespace vyncuda {
namespace fractallevelset {

namespace {

constexpr char kSolid[] = "solid levelset\n";
constexpr char kEndSolid[] = "endsolid levelset\n";
// Bytes per MPI-IO call: well below the int count limit.
constexpr long kWriteBlock = 64L << 20;
constexpr int kReasonChars = 512;

MPI_Comm world() { return MPI_COMM_WORLD; }

float area_hook(const marchingtet_pars& pars, mt_backend resolved, int nthreads) {
  return mt_mpi_area(pars, resolved, nthreads);
}

// The outcome every rank agrees on: the lowest failing rank's status and
// reason, or success.
struct agreement {
  bool ok = true;
  int status = mt_status_success;
  int rank = -1;
  std::string reason;
};

agreement agree(int status, const std::string& reason) {
  struct {
    int value;
    int rank;
  } in, out;
  in.value = status < 0 ? 0 : 1;
  in.rank = mt_mpi_rank();
  MPI_Allreduce(&in, &out, 1, MPI_2INT, MPI_MINLOC, world());
  agreement a;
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

int report(const agreement& a) {
  if (mt_mpi_rank() == 0) {
    printf("mt_mpi error: rank %d of %d failed (%s)\n", a.rank, mt_mpi_size(), a.reason.c_str());
    fflush(stdout);
  }
  return a.status;
}

std::string mpi_error_text(int code) {
  char text[MPI_MAX_ERROR_STRING];
  int n = 0;
  MPI_Error_string(code, text, &n);
  return std::string(text, static_cast<size_t>(n));
}

// Escape iterations of the field at p: the loop of main_function, counted.
long field_iterations(cuvec3f p, const main_functionpars& fp) {
  cuvec3f z = p;
  long i = 0;
  for (; i < fp.fractaliter; i++) {
    const float r = cuvec3f_norm(z);
    if (!(r <= fp.freezethresh)) break;
    const float theta = fm_acosf(z.y / r);
    const float phi = fm_atan2f(z.x, z.z);
    const float rho = fm_powf(r, 8.0f);
    float st, ct, sp, cp;
    fm_sincosf(8.0f * theta, &st, &ct);
    fm_sincosf(8.0f * phi, &sp, &cp);
    z = cuvec3f(rho * st * sp, rho * ct, rho * st * cp) + p;
  }
  return i;
}

long thread_cost(const marchingtet_pars& pars, long t, long T, long N) {
  long cost = 0;
  mtcube cube;
  for (long I = t; I < N; I += T) {
    mtgetcube(pars, I, cube);
    const cuvec3f c((cube.corner_min.x + cube.corner_max.x) * 0.5f, (cube.corner_min.y + cube.corner_max.y) * 0.5f,
                    (cube.corner_min.z + cube.corner_max.z) * 0.5f);
    cost += mt_mpi_cube_overhead + field_iterations(c, pars.functionpars);
  }
  return cost;
}

std::string folder_of(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Rank 0's temporary file beside the target, as outputfile names it.
int create_temporary(const char* path, std::string& temp, std::string& reason) {
  struct stat st;
  if (stat(path, &st) == 0 && !S_ISREG(st.st_mode)) {
    reason = std::string("could not open ") + path + " for writing: not a regular file, which ranks need";
    return mt_status_writefailed;
  }
  std::string name = std::string(path) + ".part-XXXXXX";
  const int fd = mkostemp(&name[0], O_CLOEXEC);
  if (fd < 0) {
    reason = std::string("could not open ") + path + " for writing: " + std::strerror(errno);
    return mt_status_writefailed;
  }
  const mode_t mask = umask(0);
  umask(mask);
  fchmod(fd, 0666 & ~mask);
  close(fd);
  temp = name;
  return mt_status_success;
}

// A rank's formatted share, kept in an unlinked file of a node-local folder
// ($VYN_SPOOL_DIR, else $TMPDIR, else /tmp) until the offsets are known.
class spool_sink : public trianglesink {
 public:
  explicit spool_sink(int nthreads) : pool_(nthreads), parts_(static_cast<size_t>(pool_.size())) {}
  ~spool_sink() override {
    if (fp_ != nullptr) std::fclose(fp_);
  }

  int open(std::string& reason) {
    const char* dir = std::getenv("VYN_SPOOL_DIR");
    if (dir == nullptr || *dir == '\0') dir = std::getenv("TMPDIR");
    std::string name = std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/vyncufracls-spool-XXXXXX";
    const int fd = mkostemp(&name[0], O_CLOEXEC);
    if (fd < 0 || (unlink(name.c_str()), (fp_ = fdopen(fd, "w+b")) == nullptr)) {
      reason = "could not create a spool file in " + folder_of(name) + ": " + std::strerror(errno);
      if (fd >= 0) close(fd);
      return mt_status_writefailed;
    }
    return mt_status_success;
  }

  int text(const char* s, size_t n) {
    if (std::fwrite(s, 1, n, fp_) != n) return fail();
    bytes_ += static_cast<long>(n);
    return mt_status_success;
  }

  // Formats the triangles on the pool's threads, written in order.
  int put(const float* triangles, long n) override {
    const long np = static_cast<long>(parts_.size());
    pool_.run([&](int w) {
      const long a = n * w / np, b = n * (w + 1) / np;
      std::vector<char>& buf = parts_[static_cast<size_t>(w)];
      buf.resize(static_cast<size_t>((b - a) * stl_facet_maxchars));
      char* end = stl_format_facets(buf.data(), triangles + a * mt_floats_per_triangle, b - a);
      buf.resize(static_cast<size_t>(end - buf.data()));
    });
    for (const std::vector<char>& buf : parts_)
      if (text(buf.data(), buf.size()) < 0) return mt_status_writefailed;
    return mt_status_success;
  }
  int finish() override { return mt_status_success; }

  // Back to the start for reading; false when the spool cannot be read.
  bool rewind_for_reading() { return std::fflush(fp_) == 0 && std::fseek(fp_, 0, SEEK_SET) == 0; }
  size_t read(char* buf, size_t n) { return std::fread(buf, 1, n, fp_); }
  long bytes() const { return bytes_; }
  int fail() {
    errno_ = errno;
    return mt_status_writefailed;
  }
  int error_number() const { return errno_; }

 private:
  util::workerpool pool_;
  std::vector<std::vector<char>> parts_;
  std::FILE* fp_ = nullptr;
  long bytes_ = 0;
  int errno_ = 0;
};

// The one-process lines of the mesher that ran.
void print_count(const marchingtet_pars& pars, mt_backend resolved, long ntriangles) {
  if (mt_mpi_rank() != 0) return;
  if (resolved == mt_backend_gpu) {
    printf("debug: launching marchingtets_gpu_tricount with <%d,%d>\n", mt_get_launchshape(pars).nblocks,
           mt_threads_per_block);
    printf("marchingtets_gpu: triangle count = %ld\n", ntriangles);
  } else {
    printf("marchingtets_cpu: triangle count = %ld\n", ntriangles);
  }
}

// Writes the spool at offset with one collective call per block; every rank
// makes the same number of calls. Success, or writefailed with a reason.
int write_spool(MPI_File fh, spool_sink& spool, long offset, std::string& reason) {
  const long myblocks = (spool.bytes() + kWriteBlock - 1) / kWriteBlock;
  long nblocks = 0;
  MPI_Allreduce(&myblocks, &nblocks, 1, MPI_LONG, MPI_MAX, world());
  int status = spool.rewind_for_reading() ? mt_status_success : spool.fail();
  if (status < 0) reason = std::string("could not read its spool: ") + std::strerror(spool.error_number());
  std::vector<char> buf(static_cast<size_t>(std::min(kWriteBlock, std::max(spool.bytes(), 1L))));
  long done = 0;
  for (long b = 0; b < nblocks; b++) {
    int n = 0;
    if (status >= 0 && done < spool.bytes()) {
      n = static_cast<int>(std::min(kWriteBlock, spool.bytes() - done));
      if (spool.read(buf.data(), static_cast<size_t>(n)) != static_cast<size_t>(n)) {
        status = spool.fail();
        reason = std::string("could not read its spool: ") + std::strerror(spool.error_number());
        n = 0;
      }
    }
    MPI_Status st;
    const int rc = MPI_File_write_at_all(fh, offset + done, buf.data(), n, MPI_BYTE, &st);
    int written = 0;
    if (rc == MPI_SUCCESS) MPI_Get_count(&st, MPI_BYTE, &written);
    if (status >= 0 && (rc != MPI_SUCCESS || written != n)) {
      status = mt_status_writefailed;
      reason = "could not write its share of the file" +
               (rc != MPI_SUCCESS ? ": " + mpi_error_text(rc) : std::string(": short write"));
    }
    done += n;
  }
  return status;
}

// Where a rank's share went: its bytes at offset, and the run's triangles.
struct share {
  long offset = 0;
  long bytes = 0;
  long total_triangles = 0;
};

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Meshing, spooling and writing once the temporary file is open everywhere.
int mesh_into(MPI_File fh, const marchingtet_pars& pars, int nthreads, share& mine, mt_mpi_stats& stats) {
  const int rank = mt_mpi_rank(), size = mt_mpi_size();
  spool_sink spool(nthreads);
  std::string reason;
  int status = spool.open(reason);
  agreement a = agree(status, reason);
  if (!a.ok) return report(a);

  const std::vector<long> bounds = mt_mpi_split(pars, size, nthreads);
  mt_range_options range;
  range.nthreads = nthreads;
  range.tbegin = bounds[rank];
  range.tend = bounds[rank + 1];
  long ntriangles = 0;
  stats.tbegin = range.tbegin;
  stats.tend = range.tend;
  const auto t0 = std::chrono::steady_clock::now();
  if (rank == 0) status = spool.text(kSolid, sizeof kSolid - 1);
  if (status >= 0) {
    try {
      status = mt_range_mesh(pars, range, spool, ntriangles);
    } catch (const std::bad_alloc&) {
      status = mt_status_nomemory;
      reason = "out of memory while meshing its share";
    }
  }
  if (status >= 0 && rank == size - 1) status = spool.text(kEndSolid, sizeof kEndSolid - 1);
  if (status == mt_status_writefailed && reason.empty())
    reason = std::string("could not write its spool: ") + std::strerror(spool.error_number());
  stats.mesh_seconds = seconds_since(t0);
  stats.bytes = spool.bytes();
  a = agree(status, reason);
  if (!a.ok) return report(a);

  long offset = 0, total = 0;
  const long bytes = spool.bytes();
  MPI_Exscan(&bytes, &offset, 1, MPI_LONG, MPI_SUM, world());
  if (rank == 0) offset = 0;  // MPI_Exscan leaves rank 0's result undefined
  MPI_Allreduce(&ntriangles, &total, 1, MPI_LONG, MPI_SUM, world());

  const auto t1 = std::chrono::steady_clock::now();
  status = write_spool(fh, spool, offset, reason);
  a = agree(status, reason);
  if (!a.ok) return report(a);
  const int rc = MPI_File_sync(fh);
  a = agree(rc == MPI_SUCCESS ? mt_status_success : mt_status_writefailed,
            rc == MPI_SUCCESS ? std::string() : "could not sync the file: " + mpi_error_text(rc));
  if (!a.ok) return report(a);
  stats.write_seconds = seconds_since(t1);
  mine.offset = offset;
  mine.bytes = bytes;
  mine.total_triangles = total;
  return mt_status_success;
}

}  // namespace

mt_mpi_session::mt_mpi_session(int* argc, char*** argv) {
  int provided = 0;
  MPI_Init_thread(argc, argv, MPI_THREAD_FUNNELED, &provided);
  if (mt_mpi_size() > 1) {
    mt_set_area_hook(&area_hook);
    // A write beyond RLIMIT_FSIZE must fail like any other write, so that
    // the rank can say so and the temporary file is removed.
    std::signal(SIGXFSZ, SIG_IGN);
    if (mt_mpi_rank() != 0) {
      if (std::freopen("/dev/null", "w", stdout) == nullptr) std::fclose(stdout);
    }
  }
}

mt_mpi_session::~mt_mpi_session() {
  std::fflush(stdout);
  mt_set_area_hook(nullptr);
  int finalized = 0;
  MPI_Finalized(&finalized);
  if (!finalized) MPI_Finalize();
}

int mt_mpi_rank() {
  int r = 0;
  MPI_Comm_rank(world(), &r);
  return r;
}

int mt_mpi_size() {
  int n = 1;
  MPI_Comm_size(world(), &n);
  return n;
}

long mt_mpi_thread_cost(const marchingtet_pars& pars, long t) {
  const mt_launchshape shape = mt_get_launchshape(pars);
  return thread_cost(pars, t, shape.T, shape.ncubes);
}

std::vector<long> mt_mpi_split(const marchingtet_pars& pars, int nranks, int nthreads) {
  const mt_launchshape shape = mt_get_launchshape(pars);
  const long T = shape.T, N = shape.ncubes;
  std::vector<long> bounds(static_cast<size_t>(nranks) + 1, T);
  bounds[0] = 0;
  const long S = std::min(T, mt_mpi_probe_threads);
  // Sample s stands for the threads [first[s], first[s + 1]).
  std::vector<long> first(static_cast<size_t>(S) + 1), cost(static_cast<size_t>(S), 0);
  for (long s = 0; s <= S; s++) first[s] = T * s / S;
  util::workerpool pool(nthreads);
  const int nw = pool.size();
  pool.run([&](int w) {
    for (long s = w; s < S; s += nw) cost[s] = thread_cost(pars, first[s], T, N);
  });
  std::vector<long double> cum(static_cast<size_t>(S) + 1, 0.0L);
  for (long s = 0; s < S; s++)
    cum[s + 1] = cum[s] + static_cast<long double>(cost[s]) * static_cast<long double>(first[s + 1] - first[s]);
  const long double total = cum[S];
  long s = 0;
  for (int r = 1; r < nranks; r++) {
    long t;
    if (total <= 0.0L) {
      t = T * r / nranks;
    } else {
      const long double target = total * r / nranks;
      while (s < S && cum[s + 1] <= target) s++;
      if (s >= S) {
        t = T;
      } else {
        const long double inside = (target - cum[s]) / static_cast<long double>(cost[s]);
        t = first[s] + static_cast<long>(inside);
        t = std::min(std::max(t, first[s]), first[s + 1]);
      }
    }
    bounds[r] = std::max(t, bounds[r - 1]);
  }
  return bounds;
}

int mt_mpi_mesh_to_stl(const marchingtet_pars& pars, mt_backend resolved, const char* path, int nthreads,
                       mt_mpi_stats* stats) {
  mt_mpi_stats own;
  if (stats == nullptr) stats = &own;
  const int rank = mt_mpi_rank();
  if (!mt_check_grid(pars, resolved == mt_backend_gpu ? "marchingtets_gpu" : "marchingtets_cpu"))
    return mt_status_badcounts;

  std::string temp, reason;
  int status = rank == 0 ? create_temporary(path, temp, reason) : mt_status_success;
  agreement a = agree(status, reason);
  if (!a.ok) return report(a);
  int len = static_cast<int>(temp.size());
  MPI_Bcast(&len, 1, MPI_INT, 0, world());
  temp.resize(static_cast<size_t>(len));
  MPI_Bcast(&temp[0], len, MPI_CHAR, 0, world());

  MPI_File fh;
  const int rc = MPI_File_open(world(), temp.c_str(), MPI_MODE_WRONLY, MPI_INFO_NULL, &fh);
  a = agree(rc == MPI_SUCCESS ? mt_status_success : mt_status_writefailed,
            rc == MPI_SUCCESS ? std::string() : "could not open " + temp + ": " + mpi_error_text(rc));
  if (!a.ok) {
    if (rc == MPI_SUCCESS) MPI_File_close(&fh);
    if (rank == 0) unlink(temp.c_str());
    return report(a);
  }

  share mine;
  status = mesh_into(fh, pars, nthreads, mine, *stats);
  const auto tclose = std::chrono::steady_clock::now();
  const int crc = MPI_File_close(&fh);
  stats->write_seconds += seconds_since(tclose);
  if (status >= 0) {
    a = agree(crc == MPI_SUCCESS ? mt_status_success : mt_status_writefailed,
              crc == MPI_SUCCESS ? std::string() : "could not close the file: " + mpi_error_text(crc));
    if (!a.ok) status = report(a);
  }
  // MPI-IO need not report a short write (a full disk, the file size
  // limit): every rank checks that the closed file holds its share.
  if (status >= 0) {
    long size = -1;
    struct stat st;
    if (rank == 0 && stat(temp.c_str(), &st) == 0) size = static_cast<long>(st.st_size);
    MPI_Bcast(&size, 1, MPI_LONG, 0, world());
    const bool held = mine.offset + mine.bytes <= size;
    a = agree(held ? mt_status_success : mt_status_writefailed,
              "could not write its share of the file: bytes " + std::to_string(mine.offset) + " to " +
                  std::to_string(mine.offset + mine.bytes) + ", the file holds " + std::to_string(size));
    if (!a.ok) status = report(a);
  }
  if (status >= 0 && rank == 0) {
    if (std::rename(temp.c_str(), path) != 0) {
      status = mt_status_writefailed;
      reason = std::string("could not rename the temporary file to ") + path + ": " + std::strerror(errno);
    } else {
      const int fd = ::open(folder_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (fd >= 0) {
        fsync(fd);
        close(fd);
      }
    }
  }
  if (status >= 0) {
    a = agree(status, reason);
    if (!a.ok) status = report(a);
  }
  if (status < 0 && rank == 0) unlink(temp.c_str());
  if (status >= 0) print_count(pars, resolved, mine.total_triangles);
  return status;
}

float mt_mpi_area(const marchingtet_pars& pars, mt_backend resolved, int nthreads) {
  const int rank = mt_mpi_rank(), size = mt_mpi_size();
  if (!mt_check_grid(pars, resolved == mt_backend_gpu ? "marchingtets_area_gpu" : "marchingtets_area_cpu"))
    return 0.0f;
  const std::vector<long> bounds = mt_mpi_split(pars, size, nthreads);
  mt_range_options range;
  range.nthreads = nthreads;
  range.tbegin = bounds[rank];
  range.tend = bounds[rank + 1];
  std::vector<float> partials;
  int status = mt_status_success;
  try {
    partials.resize(static_cast<size_t>(range.tend - range.tbegin));
    mt_range_area_partials(pars, range, partials.data());
  } catch (const std::bad_alloc&) {
    status = mt_status_nomemory;
  }
  const agreement a = agree(status, "out of memory for its per-thread area sums");
  if (!a.ok) {
    report(a);
    return 0.0f;
  }
  // The running total visits the ranks in order: the additions of one process.
  float A = 0.0f;
  if (rank > 0) MPI_Recv(&A, 1, MPI_FLOAT, rank - 1, 0, world(), MPI_STATUS_IGNORE);
  for (float p : partials) A = A + p;
  if (rank + 1 < size) MPI_Send(&A, 1, MPI_FLOAT, rank + 1, 0, world());
  MPI_Bcast(&A, 1, MPI_FLOAT, size - 1, world());
  return A;
}

int mt_mpi_single_process_only(const char* caller, const char* what) {
  const int size = mt_mpi_size();
  if (size <= 1) return mt_status_success;
  if (mt_mpi_rank() == 0) printf("%s error: %s needs a single process (%d ranks)\n", caller, what, size);
  return mt_status_usage;
}

}  // namespace fractallevelset
}  // namespace vyncuda
