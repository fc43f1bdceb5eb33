#include "vyncufracls_mpi.hpp"

#include <fcntl.h>
#include <mpi.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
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

// Cubes a rank meshes per round of the STL path, about: its formatted text
// (about a hundred bytes a cube on the bulb) is held until the round's
// offsets are known, and written while the next round is meshed.
constexpr long kCubesPerShare = 1L << 20;
// Text a rank's finished rounds may hold before its mesher waits for the
// writes: room for a rank to run a few rounds ahead of a slower one.
constexpr long kHeldBytes = 192L << 20;
// Triangles per piece of work of a put shared out on the mesher's threads.
constexpr long kBlockTriangles = 4096;

MPI_Comm world() { return MPI_COMM_WORLD; }

long thread_cost(const marchingtet_pars& pars, long t, long T, long N, long overhead = mt_mpi_cube_overhead) {
  long cost = 0;
  mtcube cube;
  for (long I = t; I < N; I += T) {
    mtgetcube(pars, I, cube);
    const cuvec3f c((cube.corner_min.x + cube.corner_max.x) * 0.5f, (cube.corner_min.y + cube.corner_max.y) * 0.5f,
                    (cube.corner_min.z + cube.corner_max.z) * 0.5f);
    cost += overhead + mt_mpi_field_iterations(c, pars.functionpars);
  }
  return cost;
}

// n + 1 increasing cuts from 0 to span, of equal cost: sample s's cost
// stands for each of the threads [first[s], first[s + 1]), and a cut falls
// inside a sample's threads in proportion.
std::vector<long> cut_by_cost(const std::vector<long>& first, const std::vector<long>& cost, long span, int n) {
  const long S = static_cast<long>(cost.size());
  std::vector<long> bounds(static_cast<size_t>(n) + 1, span);
  bounds[0] = 0;
  std::vector<long double> cum(static_cast<size_t>(S) + 1, 0.0L);
  for (long s = 0; s < S; s++)
    cum[s + 1] = cum[s] + static_cast<long double>(cost[s]) * static_cast<long double>(first[s + 1] - first[s]);
  const long double total = cum[S];
  long s = 0;
  for (int r = 1; r < n; r++) {
    long t;
    if (total <= 0.0L) {
      t = span * r / n;
    } else {
      const long double target = total * r / n;
      while (s < S && cum[s + 1] <= target) s++;
      if (s >= S) {
        t = span;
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

// How the launch order goes in rounds. The threads with a cube, [0, work),
// go in periods of `period` threads, a whole number of the grid's planes
// (thread t + Nx * Ny meshes the cubes one plane above thread t's), and every
// period is cut at the same places into groups * nranks bands, of equal cost
// summed over the periods. Round q = k * groups + i is band i * nranks + r of
// period k for rank r. So a rank's band of one period lies a plane under its
// band of the next, and its mesher, which meshes all its bands one after the
// other, reads the lines it sampled for the band below instead of sampling
// them afresh: a rank's work costs what it costs in one process. In the file
// the rounds follow each other, and within a round the ranks in order: the
// launch order.
struct round_plan {
  long work = 0;
  long period = 0;
  long nperiods = 1;
  long groups = 1;
  int nranks = 1;
  std::vector<long> cuts;  // groups * nranks + 1 offsets in a period, from 0 to period

  long rounds() const { return nperiods * groups; }
  // Rank r's threads [a, b) in round q.
  void range(long q, int r, long& a, long& b) const {
    const long base = (q / groups) * period, i = q % groups;
    a = std::min(work, base + cuts[static_cast<size_t>(i * nranks + r)]);
    b = std::min(work, base + cuts[static_cast<size_t>(i * nranks + r + 1)]);
  }
};

// A period whose cubes would come to fewer than this per rank takes several
// planes: a round's gather and writes would cost more than the samples the
// planes share save.
constexpr long kMinPeriodCubes = 4096;

// The bands' cost of a cube besides the iterations at its centre. Lower
// than the split of one range per rank takes: the bands in the middle of a
// plane, through the bulb, took up to a fifth longer than those at its
// edges with 4 (binary STL, 256^3, four ranks), about as long with 0 or 1.
constexpr long kBandCubeOverhead = 1;

round_plan plan_rounds(const marchingtet_pars& pars, int nranks, long cubes_per_share, util::workerpool& pool) {
  const mt_launchshape shape = mt_get_launchshape(pars);
  const long T = shape.T, N = shape.ncubes;
  round_plan p;
  p.nranks = nranks;
  p.work = std::max(0L, std::min(T, N));
  if (p.work == 0) {
    p.cuts.assign(static_cast<size_t>(nranks) + 1, 0);
    return p;
  }
  const long nruns = (N + T - 1) / T;
  const long plane = static_cast<long>(pars.Nx) * static_cast<long>(pars.Ny);
  long period = plane > 0 && plane <= p.work ? plane : p.work;
  if (period * nruns < nranks * kMinPeriodCubes) {
    const long planes = (nranks * kMinPeriodCubes + period * nruns - 1) / (period * nruns);
    period = std::min(p.work, period * planes);
  }
  p.period = period;
  p.nperiods = (p.work + period - 1) / period;
  const long per_round = static_cast<long>(nranks) * cubes_per_share;
  p.groups = (period * nruns + per_round - 1) / per_round;
  p.groups = std::max(1L, std::min(p.groups, period / nranks));
  // The cost of offset u of a period: the threads at u of every period,
  // probed at evenly spaced offsets, the probes shared out over the ranks
  // and summed (integers: every rank gets the same costs, and so the same
  // cuts). On one thread a rank would spend a few per cent of its run here.
  const long S = std::min(period, std::max(256L, 8192L / p.nperiods));
  std::vector<long> first(static_cast<size_t>(S) + 1), cost(static_cast<size_t>(S), 0);
  for (long s = 0; s <= S; s++) first[s] = period * s / S;
  const int nw = pool.size(), rank = mt_mpi_rank();
  const long nperiods = p.nperiods, work = p.work;
  pool.run([&](int w) {
    for (long s = static_cast<long>(rank) * nw + w; s < S; s += static_cast<long>(nranks) * nw)
      for (long k = 0; k < nperiods && k * period + first[s] < work; k++)
        cost[s] += thread_cost(pars, k * period + first[s], T, N, kBandCubeOverhead);
  });
  if (nranks > 1) MPI_Allreduce(MPI_IN_PLACE, cost.data(), static_cast<int>(S), MPI_LONG, MPI_SUM, world());
  p.cuts = cut_by_cost(first, cost, period, static_cast<int>(p.groups) * nranks);
  return p;
}

// A rank's text of one round, in memory: a list of blocks, never copied.
struct text_piece {
  std::vector<text_block> blocks;
  long bytes = 0, ntriangles = 0;
};

// A rank's text, round by round: the mesher, on a thread of its own, formats
// each round's piece into blocks through the split put (a block of facets
// per piece of work on its pool), and a finished piece waits in a queue for
// the thread that talks to MPI, which writes it once the round's offsets
// are agreed and hands its blocks back to be filled again. The mesher waits
// while the pieces not yet written hold more than the budget, so a rank
// ahead of the others holds a bounded amount of text.
class round_sink : public trianglesink {
 public:
  round_sink(const soup_layout& layout, const round_plan& plan, int rank, preview_trianglesink* preview,
             long budget)
      : layout_(layout), plan_(plan), rank_(rank), preview_(preview), budget_(budget) {
    long done = 0;
    for (long q = 0; q < plan.rounds(); q++) {
      long a, b;
      plan.range(q, rank, a, b);
      if (b > a) {
        ranges_.push_back(a);
        ranges_.push_back(b);
        done += b - a;
      }
      ends_.push_back(done);
    }
    if (rank == 0) append(layout.head);
    if (preview_ != nullptr) preview_->set_piece(piece_of(0));
  }

  const std::vector<long>& ranges() const { return ranges_; }
  double waited_seconds() const { return waited_; }

  // The mesher's side.
  int put(const float* triangles, long n) override {
    const long pieces = begin_put(triangles, n);
    for (long k = 0; k < pieces; k++) put_piece(k);
    return end_put();
  }
  // The blocks get their room here, on the mesher's calling thread, so that
  // running out of memory is an exception where it can be caught.
  long begin_put(const float* triangles, long n) override {
    if (preview_ != nullptr && preview_status_ >= 0) preview_status_ = preview_->put(triangles, n);
    pending_ = triangles;
    pending_n_ = n;
    first_ = current_.blocks.size();
    const long pieces = (n + kBlockTriangles - 1) / kBlockTriangles;
    for (long k = 0; k < pieces; k++) {
      current_.blocks.push_back(take_block());
      current_.blocks.back().reserve(static_cast<size_t>(kBlockTriangles * layout_.maxchars));
    }
    return pieces;
  }
  void put_piece(long k) override {
    text_block& block = current_.blocks[first_ + static_cast<size_t>(k)];
    const long t0 = k * kBlockTriangles, n = std::min(kBlockTriangles, pending_n_ - t0);
    const char* end = layout_.format(block.data.get(), pending_ + mt_floats_per_triangle * t0, n);
    block.size = static_cast<size_t>(end - block.data.get());
  }
  int end_put() override {
    for (size_t k = first_; k < current_.blocks.size(); k++) current_.bytes += static_cast<long>(current_.blocks[k].size);
    current_.ntriangles += pending_n_;
    pending_ = nullptr;
    pending_n_ = 0;
    return preview_status_ < 0 ? preview_status_ : mt_status_success;
  }
  // A round is complete once the mesher is past its threads.
  int progress(long done, long total) override {
    (void)total;
    while (next_ < plan_.rounds() && ends_[static_cast<size_t>(next_)] <= done) close_round();
    std::lock_guard<std::mutex> lock(mutex_);
    return stopping_ ? mt_status_interrupted : mt_status_success;
  }
  int finish() override { return mt_status_success; }
  // After the mesher: the rounds it did not reach (none, when it succeeded).
  void close_all() {
    while (next_ < plan_.rounds()) close_round();
  }
  void mesher_done(int status, const std::string& reason) {
    std::lock_guard<std::mutex> lock(mutex_);
    mesher_ended_ = true;
    mesher_status_ = status;
    mesher_reason_ = reason;
    changed_.notify_all();
  }

  // The MPI thread's side: round q's piece, once the mesher has it; false
  // when the mesher ended without it, with its status and reason.
  bool take(long q, text_piece& piece, int& status, std::string& reason) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return (!queue_.empty() && queue_.front().first == q) || mesher_ended_; });
    if (!queue_.empty() && queue_.front().first == q) {
      piece = std::move(queue_.front().second);
      queue_.pop_front();
      return true;
    }
    status = mesher_status_ < 0 ? mesher_status_ : mt_status_runtimeerror;
    reason = mesher_reason_.empty() ? "its mesher ended early" : mesher_reason_;
    return false;
  }
  void give_back(text_piece&& piece) {
    std::lock_guard<std::mutex> lock(mutex_);
    held_ -= piece.bytes;
    for (text_block& b : piece.blocks) spare_.push_back(std::move(b));
    piece.blocks.clear();
    changed_.notify_all();
  }
  // Asks the mesher to stop at its next chunk.
  void stop() {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    changed_.notify_all();
  }

 private:
  int piece_of(long q) const { return static_cast<int>(q * plan_.nranks + rank_); }

  void append(const std::string& s) {
    if (s.empty()) return;
    current_.blocks.emplace_back(s.data(), s.size());
    current_.bytes += static_cast<long>(s.size());
  }

  void close_round() {
    const long q = next_++;
    if (q == plan_.rounds() - 1 && rank_ == plan_.nranks - 1) append(layout_.tail);
    std::unique_lock<std::mutex> lock(mutex_);
    held_ += current_.bytes;
    queue_.emplace_back(q, std::move(current_));
    current_ = text_piece();
    changed_.notify_all();
    const auto t0 = std::chrono::steady_clock::now();
    changed_.wait(lock, [&] { return held_ <= budget_ || stopping_; });
    waited_ += mt_mpi_seconds_since(t0);
    lock.unlock();
    if (preview_ != nullptr && next_ < plan_.rounds()) preview_->set_piece(piece_of(next_));
  }

  text_block take_block() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (spare_.empty()) return text_block();
    text_block b = std::move(spare_.back());
    spare_.pop_back();
    return b;
  }

  const soup_layout& layout_;
  const round_plan& plan_;
  const int rank_;
  preview_trianglesink* preview_;
  const long budget_;
  std::vector<long> ranges_, ends_;
  // The mesher thread's own.
  text_piece current_;
  long next_ = 0;  // the round being meshed
  size_t first_ = 0;
  const float* pending_ = nullptr;
  long pending_n_ = 0;
  double waited_ = 0.0;
  int preview_status_ = mt_status_success;
  // Shared, under mutex_.
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::pair<long, text_piece>> queue_;
  std::vector<text_block> spare_;
  long held_ = 0;  // bytes of the pieces queued or being written
  bool stopping_ = false, mesher_ended_ = false;
  int mesher_status_ = mt_status_success;
  std::string mesher_reason_;
};

// Writes the piece's blocks one after the other from offset.
int write_piece(mt_mpi_file& file, const text_piece& piece, long offset, std::string& reason) {
  std::vector<mt_mpi_file::part> parts;
  parts.reserve(piece.blocks.size());
  for (const text_block& b : piece.blocks)
    if (b.size > 0) parts.push_back({b.data.get(), b.size});
  return file.write_parts(offset, parts.data(), parts.size(), reason);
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

// Waits for a request without keeping a core busy: a rank ahead of the
// others waits here for their round while its mesher, and theirs when they
// share the machine, want every core.
void wait_quietly(MPI_Request& request) {
  int done = 0;
  for (int polls = 0;; polls++) {
    MPI_Test(&request, &done, MPI_STATUS_IGNORE);
    if (done) return;
    std::this_thread::sleep_for(std::chrono::microseconds(polls < 20 ? 20 : 500));
  }
}

// The rounds, once the file is open everywhere. The rank's mesher meshes its
// bands of every round one after the other on a thread of its own, into
// memory; this thread, the one that talks to MPI, takes the rounds' pieces
// in order, and for each one gather of every rank's size (and status) gives
// every rank its offset, where it writes the piece while the mesher goes on.
// Returns the agreed status; sets the run's triangles and this rank's lowest
// and highest byte.
int mesh_rounds(mt_mpi_file& file, const marchingtet_pars& pars, const soup_layout& layout,
                const mt_mpi_stl_options& options, preview_trianglesink* preview, long& total_triangles,
                long& first_byte, long& end_byte, mt_mpi_stats& stats) {
  const int rank = mt_mpi_rank(), size = mt_mpi_size();
  std::unique_ptr<util::workerpool> own_pool;
  if (options.pool == nullptr) own_pool.reset(new util::workerpool(options.nthreads));
  util::workerpool& pool = options.pool != nullptr ? *options.pool : *own_pool;
  const round_plan plan =
      plan_rounds(pars, size, options.cubes_per_round > 0 ? options.cubes_per_round : kCubesPerShare, pool);
  total_triangles = 0;
  first_byte = end_byte = 0;
  std::thread mesher;
  long budget = kHeldBytes;
  // Without a thread to spare, the mesher runs first, holding everything.
  bool own_thread = true;
  std::unique_ptr<round_sink> sink;
  double mesher_seconds = 0.0;
  const auto mesh = [&] {
    const auto t0 = std::chrono::steady_clock::now();
    int st = mt_status_success;
    std::string why;
    try {
      mt_range_options range;
      range.pool = &pool;
      range.ranges = sink->ranges().data();
      range.nranges = static_cast<long>(sink->ranges().size() / 2);
      long n = 0;
      st = mt_range_mesh(pars, range, *sink, n);
      if (st >= 0) sink->close_all();
    } catch (const std::bad_alloc&) {
      st = mt_status_nomemory;
      why = "out of memory while meshing its share";
    }
    if (st < 0 && why.empty()) why = "could not mesh its share (status " + std::to_string(st) + ")";
    mesher_seconds = mt_mpi_seconds_since(t0);
    sink->mesher_done(st, why);
  };
  for (int attempt = 0; attempt < 2; attempt++) {
    try {
      sink.reset(new round_sink(layout, plan, rank, preview, budget));
      if (own_thread) mesher = std::thread(mesh);
      break;
    } catch (const std::system_error&) {
      own_thread = false;
      budget = std::numeric_limits<long>::max();
    }
  }
  if (!own_thread) mesh();

  int write_status = mt_status_success;
  std::string write_reason;
  std::vector<long> counts(3 * static_cast<size_t>(size));
  long base = 0;
  int status = mt_status_success;
  std::string reason;
  for (long q = 0; q < plan.rounds(); q++) {
    text_piece piece;
    int st = write_status;
    std::string why = write_reason;
    if (!sink->take(q, piece, st, why) && st >= 0) st = mt_status_runtimeerror;
    const long mine[3] = {st, piece.bytes, piece.ntriangles};
    MPI_Request request;
    MPI_Iallgather(mine, 3, MPI_LONG, counts.data(), 3, MPI_LONG, world(), &request);
    wait_quietly(request);
    bool failed = false;
    for (int r = 0; r < size; r++) failed = failed || counts[3 * r] < 0;
    if (failed) {
      status = st;
      reason = why;
      break;
    }
    long offset = base, round_bytes = 0;
    for (int r = 0; r < size; r++) {
      if (r < rank) offset += counts[3 * r + 1];
      round_bytes += counts[3 * r + 1];
      total_triangles += counts[3 * r + 2];
    }
    base += round_bytes;
    if (piece.bytes > 0) {
      if (end_byte == 0) first_byte = offset;
      end_byte = offset + piece.bytes;
    }
    stats.bytes += piece.bytes;
    if (write_status >= 0) {
      const auto t0 = std::chrono::steady_clock::now();
      write_status = write_piece(file, piece, offset, write_reason);
      stats.write_seconds += mt_mpi_seconds_since(t0);
    }
    sink->give_back(std::move(piece));
  }
  if (status >= 0) {
    status = write_status;
    reason = write_reason;
  }
  sink->stop();
  if (mesher.joinable()) mesher.join();
  stats.mesh_seconds += mesher_seconds - sink->waited_seconds();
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
  const long S = std::min(T, mt_mpi_probe_threads);
  // Sample s stands for the threads [first[s], first[s + 1]).
  std::vector<long> first(static_cast<size_t>(S) + 1), cost(static_cast<size_t>(S), 0);
  for (long s = 0; s <= S; s++) first[s] = T * s / S;
  util::workerpool pool(nthreads);
  const int nw = pool.size();
  pool.run([&](int w) {
    for (long s = w; s < S; s += nw) cost[s] = thread_cost(pars, first[s], T, N);
  });
  return cut_by_cost(first, cost, T, nranks);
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
  const int threads = options.pool != nullptr ? options.pool->size() : util::resolve_host_threads(options.nthreads);
  const int cores = mt_mpi_size() * threads;
  int status = file.open(path, options.route, cores);
  if (status < 0) return status;
  // The preview's file is rank 0's alone, opened by the caller before the
  // work as the STL is.
  preview_trianglesink* preview = options.preview_sink;
  if (preview != nullptr) {
    const bool refused = mt_mpi_rank() == 0 && !options.preview_refusal.empty();
    status = mt_mpi_agree_or_report(refused ? mt_status_writefailed : mt_status_success, options.preview_refusal);
    if (status < 0) return status;
  }
  long total = 0, first = 0, end = 0;
  status = mesh_rounds(file, pars, layout, options, preview, total, first, end, *stats);
  // A mapping refused on the way falls back to pwrite: the route that ended it.
  stats->route = file.how_named();
  if (status < 0) return status;
  if (preview != nullptr) {
    preview->finish();
    combine_canvases(preview->canvas());
    std::string reason;
    status = mt_status_success;
    if (mt_mpi_rank() == 0) {
      const std::vector<unsigned char> rgb = preview->canvas().rgb();
      const int side = options.preview_size;
      if (options.preview_file == nullptr || png_write_rgb(*options.preview_file, rgb.data(), side, side) < 0) {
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

mt_area_result mt_mpi_area(const marchingtet_pars& pars, mt_backend resolved, int nthreads) {
  const int rank = mt_mpi_rank(), size = mt_mpi_size();
  mt_area_result result;
  // Every rank reads the same grid, so every rank refuses it alike.
  result.error = mt_grid_error(pars, resolved == mt_backend_gpu ? "marchingtets_area_gpu" : "marchingtets_area_cpu");
  if (!result.ok()) return result;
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
  // The failed rank's line is noted on rank 0 by the agreement itself.
  const int agreed = mt_mpi_agree_or_report(status, "out of memory for its per-thread area sums");
  if (agreed < 0) {
    result.error = mt_error::of(agreed);
    return result;
  }
  // The running total visits the ranks in order: the additions of one process.
  float A = 0.0f;
  if (rank > 0) MPI_Recv(&A, 1, MPI_FLOAT, rank - 1, 0, world(), MPI_STATUS_IGNORE);
  for (float p : partials) A = A + p;
  if (rank + 1 < size) MPI_Send(&A, 1, MPI_FLOAT, rank + 1, 0, world());
  MPI_Bcast(&A, 1, MPI_FLOAT, size - 1, world());
  result.area = A;
  return result;
}


}  // namespace fractallevelset
}  // namespace vyncuda
