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
#include <memory>
#include <new>
#include <string>
#include <system_error>
#include <thread>

#include "cuvec3f.hpp"
#include "vyncu_workerpool.hpp"
#include "vyncufracls_error.hpp"
#include "vyncufracls_function.hpp"
#include "vyncufracls_launchshape.hpp"
#include "vyncufracls_meshwriters.hpp"
#include "vyncufracls_mpifile.hpp"
#include "vyncufracls_mpirange.hpp"
#include "vyncufracls_mtcube.hpp"
#include "vyncufracls_pngwriter.hpp"
#include "vyncufracls_previewsink.hpp"
#include "vyncufracls_stlwriter.hpp"
#include "vyncufracls_teesink.hpp"

namespace vyncuda {
namespace fractallevelset {

namespace {

// Cubes a rank meshes per round of the STL path: its formatted text (about
// a hundred bytes a cube on the bulb) is held until the round's offsets are
// known, and written while the next round is meshed.
constexpr long kCubesPerShare = 1L << 20;
// Triangles per piece of work of a put shared out on the mesher's threads.
constexpr long kBlockTriangles = 4096;

MPI_Comm world() { return MPI_COMM_WORLD; }

long thread_cost(const marchingtet_pars& pars, long t, long T, long N) {
  long cost = 0;
  mtcube cube;
  for (long I = t; I < N; I += T) {
    mtgetcube(pars, I, cube);
    const cuvec3f c((cube.corner_min.x + cube.corner_max.x) * 0.5f, (cube.corner_min.y + cube.corner_max.y) * 0.5f,
                    (cube.corner_min.z + cube.corner_max.z) * 0.5f);
    cost += mt_mpi_cube_overhead + mt_mpi_field_iterations(c, pars.functionpars);
  }
  return cost;
}

// How a soup format lays out its file: the first rank's first bytes, the
// last rank's last bytes, and the facets in between.
struct soup_layout {
  std::string head, tail;
  long maxchars = 0;  // longest facet
  char* (*format)(char* out, const float* triangles, long n) = nullptr;
};

soup_layout layout_of(mt_meshformat format) {
  soup_layout l;
  if (format == mt_format_binary_stl) {
    // The count in the head is filled in once every rank has counted.
    l.head.assign(static_cast<size_t>(stl_binary_head_bytes), '\0');
    stl_binary_format_head(&l.head[0], 0);
    l.maxchars = stl_binary_facet_bytes;
    l.format = stl_binary_format_facets;
  } else {
    l.head = stl_ascii_head;
    l.tail = stl_ascii_tail;
    l.maxchars = stl_facet_maxchars;
    l.format = stl_format_facets;
  }
  return l;
}

// A rank's formatted share of one round, in memory: a list of blocks of
// text, never copied. The mesher formats it on its own threads through the
// split put, a block of facets per piece.
class share_sink : public trianglesink {
 public:
  explicit share_sink(const soup_layout& layout) : layout_(layout) {}

  void clear() {
    // The blocks go back to be filled again; a round's text is about as
    // long as the one before.
    for (text_block& b : blocks_) spare_.push_back(std::move(b));
    blocks_.clear();
    bytes_ = 0;
    ntriangles_ = 0;
  }
  void append(const std::string& s) {
    blocks_.emplace_back(s.data(), s.size());
    bytes_ += static_cast<long>(s.size());
  }
  const std::vector<text_block>& blocks() const { return blocks_; }
  long bytes() const { return bytes_; }
  long ntriangles() const { return ntriangles_; }

  int put(const float* triangles, long n) override {
    const long pieces = begin_put(triangles, n);
    for (long k = 0; k < pieces; k++) put_piece(k);
    return end_put();
  }
  // The blocks get their room here, on the mesher's calling thread, so that
  // running out of memory is an exception where it can be caught.
  long begin_put(const float* triangles, long n) override {
    pending_ = triangles;
    pending_n_ = n;
    first_ = blocks_.size();
    const long pieces = (n + kBlockTriangles - 1) / kBlockTriangles;
    for (long k = 0; k < pieces; k++) {
      blocks_.push_back(take_block());
      blocks_.back().reserve(static_cast<size_t>(kBlockTriangles * layout_.maxchars));
    }
    return pieces;
  }
  void put_piece(long k) override {
    text_block& block = blocks_[first_ + static_cast<size_t>(k)];
    const long t0 = k * kBlockTriangles, n = std::min(kBlockTriangles, pending_n_ - t0);
    const char* end = layout_.format(block.data.get(), pending_ + mt_floats_per_triangle * t0, n);
    block.size = static_cast<size_t>(end - block.data.get());
  }
  int end_put() override {
    for (size_t k = first_; k < blocks_.size(); k++) bytes_ += static_cast<long>(blocks_[k].size);
    ntriangles_ += pending_n_;
    pending_ = nullptr;
    pending_n_ = 0;
    return mt_status_success;
  }
  int finish() override { return mt_status_success; }

 private:
  text_block take_block() {
    if (spare_.empty()) return text_block();
    text_block b = std::move(spare_.back());
    spare_.pop_back();
    return b;
  }
  const soup_layout& layout_;
  std::vector<text_block> blocks_, spare_;
  size_t first_ = 0;
  const float* pending_ = nullptr;
  long pending_n_ = 0, bytes_ = 0, ntriangles_ = 0;
};

// Writes the share's blocks one after the other from offset.
int write_share(mt_mpi_file& file, const share_sink& share, long offset, std::string& reason) {
  for (const text_block& b : share.blocks()) {
    if (b.size == 0) continue;
    const int status = file.write_at(offset, b.data.get(), b.size, reason);
    if (status < 0) return status;
    offset += static_cast<long>(b.size);
  }
  return mt_status_success;
}

// The pixel every rank's canvases agree on: preview_pixel_over, as an MPI
// reduction (commutative: it picks by a total order).
void combine_pixels(void* in, void* inout, int* len, MPI_Datatype*) {
  const preview_pixel* a = static_cast<const preview_pixel*>(in);
  preview_pixel* b = static_cast<preview_pixel*>(inout);
  for (int i = 0; i < *len; i++)
    if (preview_pixel_over(a[i], b[i])) b[i] = a[i];
}

// Combines every rank's canvas into rank 0's, in pieces under the int count.
void combine_canvases(preview_canvas& canvas) {
  std::vector<preview_pixel> mine = canvas.pixels();
  std::vector<preview_pixel> all(mt_mpi_rank() == 0 ? mine.size() : 0);
  MPI_Datatype type;
  MPI_Type_contiguous(static_cast<int>(sizeof(preview_pixel)), MPI_BYTE, &type);
  MPI_Type_commit(&type);
  MPI_Op op;
  MPI_Op_create(&combine_pixels, 1, &op);
  constexpr size_t kPiece = size_t(1) << 24;
  for (size_t at = 0; at < mine.size(); at += kPiece) {
    const int n = static_cast<int>(std::min(kPiece, mine.size() - at));
    MPI_Reduce(mine.data() + at, mt_mpi_rank() == 0 ? all.data() + at : nullptr, n, type, op, 0, world());
  }
  MPI_Op_free(&op);
  MPI_Type_free(&type);
  if (mt_mpi_rank() == 0) canvas.set_pixels(all);
}

// The one-process lines of the mesher that ran.
void print_count(const marchingtet_pars& pars, mt_backend resolved, long ntriangles) {
  if (mt_mpi_rank() != 0) return;
  if (resolved == mt_backend_gpu) {
    mt_notef(mt_note_out, "debug: launching marchingtets_gpu_tricount with <%d,%d>\n", mt_get_launchshape(pars).nblocks,
             mt_threads_per_block);
    mt_notef(mt_note_out, "marchingtets_gpu: triangle count = %ld\n", ntriangles);
  } else {
    mt_notef(mt_note_out, "marchingtets_cpu: triangle count = %ld\n", ntriangles);
  }
}

// Rounds of the STL path: enough that a rank's share of one round stays
// near cubes_per_share cubes, at least one virtual thread per rank and round.
long rounds_for(const marchingtet_pars& pars, int nranks, long cubes_per_share) {
  const mt_launchshape shape = mt_get_launchshape(pars);
  const long per_round = static_cast<long>(nranks) * cubes_per_share;
  long k = (shape.ncubes + per_round - 1) / per_round;
  k = std::min(k, shape.T / std::max(1, nranks));
  return std::max(1L, k);
}

// The rounds, once the file is open everywhere. Round k's work is split
// over the ranks by cost; each rank meshes its piece into memory, one
// gather tells every rank every piece's size, so each knows its offset, and
// each writes its piece there while it meshes the next round.
// The file holds the rounds in order and, within a round, the ranks in
// order: the launch order of one process. Returns the agreed status; sets
// the run's triangles and this rank's lowest and highest byte.
int mesh_rounds(mt_mpi_file& file, const marchingtet_pars& pars, const soup_layout& layout,
                const mt_mpi_stl_options& options, preview_trianglesink* preview, long& total_triangles,
                long& first_byte, long& end_byte, mt_mpi_stats& stats) {
  const int rank = mt_mpi_rank(), size = mt_mpi_size();
  const int nthreads = options.nthreads;
  const long rounds =
      rounds_for(pars, size, options.cubes_per_round > 0 ? options.cubes_per_round : kCubesPerShare);
  const std::vector<long> bounds = mt_mpi_split(pars, static_cast<int>(rounds * size), nthreads);
  util::workerpool pool(nthreads);
  share_sink shares[2] = {share_sink(layout), share_sink(layout)};
  const share_sink* pending = nullptr;  // the round before, to be written at pending_offset
  long pending_offset = 0;
  std::vector<long> counts(2 * static_cast<size_t>(size));
  long base = 0;
  total_triangles = 0;
  first_byte = end_byte = 0;
  const auto write_pending = [&](std::string& reason) {
    if (pending == nullptr) return static_cast<int>(mt_status_success);
    const auto t0 = std::chrono::steady_clock::now();
    const int status = write_share(file, *pending, pending_offset, reason);
    stats.write_seconds += mt_mpi_seconds_since(t0);
    pending = nullptr;
    return status;
  };
  for (long k = 0; k < rounds; k++) {
    share_sink& share = shares[k % 2];
    share.clear();
    const long piece = k * size + rank;
    mt_range_options range;
    range.pool = &pool;
    range.tbegin = bounds[piece];
    range.tend = bounds[piece + 1];
    int status = mt_status_success;
    std::string reason;
    const auto mesh = [&] {
      const auto t0 = std::chrono::steady_clock::now();
      try {
        if (k == 0 && rank == 0) share.append(layout.head);
        long n = 0;
        if (preview != nullptr) {
          // The piece's place in the launch order settles equally near facets.
          preview->set_piece(static_cast<int>(piece));
          tee_trianglesink both({&share, preview});
          status = mt_range_mesh(pars, range, both, n);
        } else {
          status = mt_range_mesh(pars, range, share, n);
        }
        if (k == rounds - 1 && rank == size - 1) share.append(layout.tail);
      } catch (const std::bad_alloc&) {
        status = mt_status_nomemory;
        reason = "out of memory while meshing its share";
      }
      stats.mesh_seconds += mt_mpi_seconds_since(t0);
    };
    // The round is meshed on a thread of its own while this thread, the one
    // that talks to MPI, writes the round before: the file system takes the
    // text while the field is sampled. Without a thread to spare, one after
    // the other.
    std::string write_reason;
    int write_status = mt_status_success;
    std::thread mesher;
    try {
      mesher = std::thread(mesh);
    } catch (const std::system_error&) {
      mesh();
    }
    write_status = write_pending(write_reason);
    if (mesher.joinable()) mesher.join();
    if (write_status < 0) {
      status = write_status;
      reason = write_reason;
    }
    status = mt_mpi_agree_or_report(status, reason);
    if (status < 0) return status;

    const long mine[2] = {share.bytes(), share.ntriangles()};
    MPI_Allgather(mine, 2, MPI_LONG, counts.data(), 2, MPI_LONG, world());
    long offset = base, round_bytes = 0;
    for (int r = 0; r < size; r++) {
      if (r < rank) offset += counts[2 * r];
      round_bytes += counts[2 * r];
      total_triangles += counts[2 * r + 1];
    }
    base += round_bytes;
    if (share.bytes() > 0) {
      if (end_byte == 0) first_byte = offset;
      end_byte = offset + share.bytes();
    }
    stats.bytes += share.bytes();
    pending = &share;
    pending_offset = offset;
  }
  std::string reason;
  const int status = write_pending(reason);
  return mt_mpi_agree_or_report(status, reason);
}
}  // namespace

mt_mpi_session::mt_mpi_session(int* argc, char*** argv) {
  int provided = 0;
  MPI_Init_thread(argc, argv, MPI_THREAD_FUNNELED, &provided);
  if (mt_mpi_size() > 1) {
    // A write beyond RLIMIT_FSIZE must fail like any other write, so that
    // the rank can say so and the temporary file is removed.
    std::signal(SIGXFSZ, SIG_IGN);
    // Every rank reads the same file and runs the same checks, so the other
    // ranks' lines (warnings included) would only repeat rank 0's; a rank's
    // own failure reaches rank 0 through the agreement and is printed there.
    if (mt_mpi_rank() != 0) {
      if (std::freopen("/dev/null", "w", stdout) == nullptr) std::fclose(stdout);
      if (std::freopen("/dev/null", "w", stderr) == nullptr) std::fclose(stderr);
    }
  }
}

mt_mpi_session::~mt_mpi_session() {
  std::fflush(stdout);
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

long mt_mpi_field_iterations(cuvec3f p, const main_functionpars& fp) {
  return field_orbit_of(p, fp).updates;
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

int mt_mpi_mesh_to_stl(const marchingtet_pars& pars, mt_backend resolved, const char* path,
                       const mt_mpi_stl_options& options) {
  mt_mpi_stats own;
  mt_mpi_stats* stats = options.stats != nullptr ? options.stats : &own;
  const mt_meshformat format = options.format;
  if (!mt_check_grid(pars, resolved == mt_backend_gpu ? "marchingtets_gpu" : "marchingtets_cpu"))
    return mt_status_badcounts;
  const soup_layout layout = layout_of(format);
  mt_mpi_file file;
  int status = file.open(path);
  if (status < 0) return status;
  // The preview's file is rank 0's alone, opened before the work as the STL is.
  outputfile previewfile;
  std::unique_ptr<preview_trianglesink> preview;
  if (!options.preview.empty()) {
    std::string reason;
    status = mt_status_success;
    if (mt_mpi_rank() == 0 && previewfile.open(options.preview.c_str()) < 0) {
      status = mt_status_writefailed;
      reason = "could not open " + options.preview + " for writing: " + std::strerror(errno);
    }
    status = mt_mpi_agree_or_report(status, reason);
    if (status < 0) return status;
    const float lo[3] = {pars.xyz_min.x, pars.xyz_min.y, pars.xyz_min.z};
    const float hi[3] = {pars.xyz_max.x, pars.xyz_max.y, pars.xyz_max.z};
    preview.reset(new preview_trianglesink(lo, hi, options.preview_size));
  }
  long total = 0, first = 0, end = 0;
  status = mesh_rounds(file, pars, layout, options, preview.get(), total, first, end, *stats);
  if (status < 0) return status;
  if (preview) {
    preview->finish();
    combine_canvases(preview->canvas());
    std::string reason;
    status = mt_status_success;
    if (mt_mpi_rank() == 0) {
      const std::vector<unsigned char> rgb = preview->canvas().rgb();
      if (png_write_rgb(previewfile, rgb.data(), options.preview_size, options.preview_size) < 0) {
        status = mt_status_writefailed;
        reason = "could not write " + options.preview;
      }
    }
    status = mt_mpi_agree_or_report(status, reason);
    if (status < 0) return status;
  }
  if (format == mt_format_binary_stl) {
    std::string reason;
    status = total > 0xffffffffL ? mt_status_toolarge : mt_status_success;
    if (status < 0) reason = "a binary STL holds at most 4294967295 triangles, not " + std::to_string(total);
    if (status >= 0 && mt_mpi_rank() == 0) {
      // The head went out with rank 0's first piece, before the count was known.
      char head[stl_binary_head_bytes];
      stl_binary_format_head(head, static_cast<uint32_t>(total));
      status = file.write_at(0, head, sizeof head, reason);
    }
    status = mt_mpi_agree_or_report(status, reason);
    if (status < 0) return status;
  }
  const auto t0 = std::chrono::steady_clock::now();
  status = file.commit(first, end);
  stats->write_seconds += mt_mpi_seconds_since(t0);
  if (status >= 0) print_count(pars, resolved, total);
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
  if (mt_mpi_agree_or_report(status, "out of memory for its per-thread area sums") < 0) return 0.0f;
  // The running total visits the ranks in order: the additions of one process.
  float A = 0.0f;
  if (rank > 0) MPI_Recv(&A, 1, MPI_FLOAT, rank - 1, 0, world(), MPI_STATUS_IGNORE);
  for (float p : partials) A = A + p;
  if (rank + 1 < size) MPI_Send(&A, 1, MPI_FLOAT, rank + 1, 0, world());
  MPI_Bcast(&A, 1, MPI_FLOAT, size - 1, world());
  return A;
}


}  // namespace fractallevelset
}  // namespace vyncuda
