#include "vyncufracls_cpumesher.hpp"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "vyncufracls_error.hpp"
#include "vyncufracls_function_simd.hpp"
#include "vyncufracls_launchshape.hpp"
#include "vyncufracls_mtcube.hpp"
#include "vyncufracls_samplebatch.hpp"
#include "vyncufracls_status.hpp"
#include "vyncufracls_threadwork.hpp"

namespace vyncuda {
namespace fractallevelset {

namespace {

// Samples handed to a worker at a time, gathered from consecutive ranges
// (across lines and runs) into one call of the batched field. Its lanes
// take the next point as soon as one is done, so a longer call leaves them
// idle only at its end; pieces of a few hundred points still keep every
// worker busy to the end of a pass (points near the surface iterate up to
// the full count while others escape at once).
constexpr long sample_group = 512;
// Samples of one line range to evaluate, at most.
constexpr long sample_piece = sample_group;
// Virtual threads per piece of the meshing passes.
constexpr long mesh_piece = 32;
// Chunks whose samples are in use at once: being built, sampled, counted and
// filled. (A fifth, whose triangles the sink is working on, reads none.)
constexpr long chunks_in_flight = 4;
// Floats the sample rings may hold while they keep a plane of the grid per
// run (160 MB); beyond it they keep only the rows in flight.
constexpr long plane_budget_floats = 40L << 20;
// Floats of full-length lines the rings may hold; beyond it each line keeps
// only the window of x in flight.
constexpr long line_budget_floats = 16L << 20;
// Virtual threads per chunk when lines are windowed: a small window.
constexpr long windowed_chunk = 1024;

// ---- the point lattices and row lines, derived from the cube's point table

// A point lattice of the grid: along each axis either the grid nodes (a
// point at a cube's low or high corner coordinate) or the cell centres
// (midpoints). Numbered by bits: 1 = x on nodes, 2 = y, 4 = z.
constexpr int lattice_count = 8;
constexpr bool lattice_node(int lat, int axis) { return ((lat >> axis) & 1) != 0; }

// A line of a lattice one row of cubes (fixed y and z cell, all x) reads:
// the lattice and the y, z node offsets from the row's cell.
struct line_need {
  int lat, dy, dz;
};

// Point k of a cube of a row reads line point_line[k] of the row at x
// index i + point_dx[k] of cube i.
struct row_layout {
  int nlines = 0;
  line_need lines[mtcube_npoints] = {};
  int point_line[mtcube_npoints] = {};
  int point_dx[mtcube_npoints] = {};
  bool lattice_used[lattice_count] = {};
};

constexpr row_layout make_row_layout() {
  row_layout r{};
  for (int k = 0; k < mtcube_npoints; k++) {
    int place[3] = {};
    int lat = 0;
    for (int a = 0; a < 3; a++) {
      place[a] = mtcube_point_place(k, a);
      if (place[a] != mtcube_at_mid) lat |= 1 << a;
    }
    const line_need ln{lat, place[1] == mtcube_at_high ? 1 : 0, place[2] == mtcube_at_high ? 1 : 0};
    int s = 0;
    while (s < r.nlines && !(r.lines[s].lat == ln.lat && r.lines[s].dy == ln.dy && r.lines[s].dz == ln.dz)) s++;
    if (s == r.nlines) r.lines[r.nlines++] = ln;
    r.point_line[k] = s;
    r.point_dx[k] = place[0] == mtcube_at_high ? 1 : 0;
    r.lattice_used[lat] = true;
  }
  return r;
}

constexpr row_layout layout = make_row_layout();
// 4 corner lines, the centre line, 2 + 1 + 2 face lines.
static_assert(layout.nlines == 10, "a row of cubes reads ten lines");
constexpr int row_nlines = layout.nlines;

// The 15 values of cube i of a row, in point order, from the row's lines.
struct row_record {
  const float* line[row_nlines];
};

inline void row_cube_values(const row_record& rr, long i, long mask, float* f) {
  for (int k = 0; k < mtcube_npoints; k++) f[k] = rr.line[layout.point_line[k]][(i + layout.point_dx[k]) & mask];
}

// Every value strictly of one sign: then no tetrahedron has a vertex on the
// level set or an edge crossing it, so the cube has no triangle and area 0.
inline bool no_crossing(const float* f) {
  bool pos = true, neg = true;
  for (int k = 0; k < mtcube_npoints; k++) {
    pos = pos && f[k] > 0.0f;
    neg = neg && f[k] < 0.0f;
  }
  return pos || neg;
}

// ---- sample storage

// One line of one lattice and the part of it evaluated so far. The value at
// x index i is data[i & mask]: the whole line, or a window of it.
struct line_slot {
  long key = -1;
  long lo = 0, hi = 0;  // evaluated x range [lo, hi); empty when lo == hi
  float* data = nullptr;
};

// Cubes the chunks in flight cover, and the rows of a run they touch. A ring
// must hold the keys of those rows: two per row (a row's line and the next
// row's), plus, when it keeps a plane, the lines of one plane. When the
// chunks in flight are not one stretch of threads (several ranges), span is
// the most threads from the first of them to the last: the keys in use then
// lie between the first row's and the last row's next plane, one key per
// row and one more per plane crossed.
long sample_ring_cap(long nx, long ny, int lat, bool plane, long chunk, long span) {
  const long rows = chunks_in_flight * chunk / nx + 2;
  const long ylines = lattice_node(lat, 1) ? ny + 1 : ny;
  const long planeset = plane && lattice_node(lat, 2) ? ylines : 0;
  const long cap = 2 * rows + 2 + planeset;
  if (span <= 0) return cap;
  return std::max(cap, span / nx + span / (nx * ny) + 6 + planeset);
}

// The floats the samples take held with a plane of lines per run, and with
// the rows' lines only; a slot's bookkeeping counts as the floats it takes.
struct sample_plan {
  long plane_floats = 0;
  long line_floats = 0;
};

sample_plan plan_samples(long nx, long ny, long nruns, long chunk, long span = 0) {
  constexpr long slot_floats = sizeof(line_slot) / sizeof(float);
  auto width = [nx](int lat) { return lattice_node(lat, 0) ? nx + 1 : nx; };
  sample_plan p;
  for (int l = 0; l < lattice_count; l++)
    if (layout.lattice_used[l])
      p.plane_floats += sample_ring_cap(nx, ny, l, true, chunk, span) * (width(l) + slot_floats);
  for (int s = 0; s < row_nlines; s++) {
    const int l = layout.lines[s].lat;
    p.line_floats += sample_ring_cap(nx, ny, l, false, chunk, span) * (width(l) + slot_floats);
  }
  p.plane_floats *= nruns;
  p.line_floats *= nruns;
  return p;
}

// The lines a run holds for one ring, indexed by key mod capacity. Keys
// number the lines in the order the run's rows come to need them, and the
// capacity covers every key still needed by the chunks in flight, so a slot
// is reused only once its line is no longer needed.
struct line_ring {
  long cap = 0;
  std::vector<float> store;
  std::vector<line_slot> slots;

  void init(long capacity, long width) {
    cap = capacity;
    store.assign(static_cast<size_t>(cap * width), 0.0f);
    slots.assign(static_cast<size_t>(cap), line_slot());
    for (long s = 0; s < cap; s++) slots[s].data = store.data() + s * width;
  }
  line_slot& get(long key) {
    line_slot& s = slots[static_cast<size_t>(key % cap)];
    if (s.key != key) {
      s.key = key;
      s.lo = s.hi = 0;
    }
    return s;
  }
};

// A contiguous range of one line to evaluate: n points from x index xa.
struct sample_task {
  float* dst;
  long xa;
  float y, z;
  int n;
  bool xnode;
};

// What one chunk's steps leave for the next ones.
struct chunk_state {
  long index = 0;  // the chunk's place among the run's chunks
  long t0 = 0, t1 = 0;
  std::vector<std::vector<row_record>> rows;  // [run]: the chunk's rows
  std::vector<long> firstrow;                 // [run]: row of rows[run][0]
  std::vector<std::vector<sample_task>> tasks;  // [run]
  std::vector<const sample_task*> task_list;  // every run's tasks in order
  std::vector<long> point_offsets;            // [task + 1]: prefix of their points
  std::vector<unsigned char> cubecounts;      // [(t - t0) * runs + run]
  std::vector<long> piececounts;              // [piece + 1]: triangles of the pieces before
  long ntriangles = 0;
};

class cpu_mesher {
 public:
  cpu_mesher(const marchingtet_pars& pars, const mt_cpu_options& opt, util::workerpool& pool)
      : pars_(pars), shape_(mt_get_launchshape(pars)), pool_(pool) {
    N_ = shape_.ncubes;
    T_ = shape_.T;
    nx_ = pars.Nx;
    ny_ = pars.Ny;
    nz_ = pars.Nz;
    chunk_ = opt.chunk > 0 ? opt.chunk : mt_cpu_default_chunk;
    samples_ = opt.samples;
    nruns_ = N_ > 0 ? (N_ + T_ - 1) / T_ : 0;
    tb_ = std::min(std::max(opt.tbegin, 0L), T_);
    te_ = opt.tend < 0 ? T_ : std::min(std::max(opt.tend, tb_), T_);
    // Threads from N on have no cube.
    twork_ = std::max(tb_, std::min(te_, N_));
    if (opt.ranges != nullptr && opt.nranges > 0) {
      several_ = true;
      long last = 0;
      for (long i = 0; i < opt.nranges; i++) {
        const long a = std::max(std::min(std::max(opt.ranges[2 * i], last), T_), 0L);
        const long b = std::max(a, std::min(opt.ranges[2 * i + 1], std::min(T_, N_)));
        if (b > a) work_.push_back({a, b});
        last = std::max(a, b);
      }
    } else if (twork_ > tb_) {
      work_.push_back({tb_, twork_});
    }
    for (const auto& w : work_) total_work_ += w.second - w.first;
    stepx_ = mt_grid_step(pars.xyz_min.x, pars.xyz_max.x, pars.Nx);
    stepy_ = mt_grid_step(pars.xyz_min.y, pars.xyz_max.y, pars.Ny);
    stepz_ = mt_grid_step(pars.xyz_min.z, pars.xyz_max.z, pars.Nz);
    cut_chunks();
    if (!chunks_.empty()) setup();
    nchunks_ = static_cast<long>(chunks_.size());
  }

  long ncubes() const { return N_; }
  long sample_floats() const { return sample_floats_; }

  // Meshes chunk by chunk into sink; a negative status from it stops.
  int mesh(trianglesink& sink, long& ntriangles) {
    ntriangles = 0;
    if (nchunks_ == 0) {
      const int pr = sink.progress(0, 0);
      return pr < 0 ? pr : mt_status_success;
    }
    sink_ = &sink;
    // Pass k builds chunk k and shares out chunk k - 4's put: the last
    // chunk's put is in pass nchunks_ + 3.
    for (long k = 0; k < nchunks_ + 4; k++) {
      step(k, true);
      if (pool_.stop_requested()) return mt_status_interrupted;
      // Chunk k - 4 went to the sink in this pass: complete its put.
      const long cp = k - 4;
      if (cp >= 0 && cp < nchunks_ && put_pieces_ > 0) {
        put_pieces_ = 0;
        const int st = sink.end_put();
        if (st < 0) return st;
        const int pr = sink.progress(put_done_, total_work_);
        if (pr < 0) return pr;
      }
      // Chunk k - 3 is filled: its put is shared out in the next pass when
      // the sink can split it, else done here.
      const long cf = k - 3;
      if (cf >= 0 && cf < nchunks_) {
        chunk_state& c = state(cf);
        ntriangles += c.ntriangles;
        const float* tris = triangles_[cf % 2].data();
        put_pieces_ = c.ntriangles > 0 ? sink.begin_put(tris, c.ntriangles) : 0;
        put_done_ = chunks_[static_cast<size_t>(cf)].done;
        if (put_pieces_ == 0) {
          if (c.ntriangles > 0) {
            const int st = sink.put(tris, c.ntriangles);
            if (st < 0) return st;
          }
          const int pr = sink.progress(put_done_, total_work_);
          if (pr < 0) return pr;
        }
      }
      // Chunk k - 2 is counted: lay out its output for the next fill.
      const long cc = k - 2;
      if (cc >= 0 && cc < nchunks_) {
        chunk_state& c = state(cc);
        const long npieces = static_cast<long>(c.piececounts.size()) - 1;
        for (long pc = 0; pc < npieces; pc++) c.piececounts[pc + 1] += c.piececounts[pc];
        c.ntriangles = c.piececounts[npieces];
        triangles_[cc % 2].resize(static_cast<size_t>(mt_floats_per_triangle * c.ntriangles));
      }
    }
    return mt_status_success;
  }

  // Each virtual thread's sum in increasing cube index, handed to per_chunk
  // chunk by chunk in thread order: per_chunk(t0, t1, sums of t0 .. t1 - 1).
  template <class F>
  void area(F per_chunk) {
    for (long k = 0; k < nchunks_ + 2; k++) {
      step(k, false);
      if (pool_.stop_requested()) return;
      const long cc = k - 2;
      if (cc >= 0 && cc < nchunks_) {
        const chunk_state& c = state(cc);
        per_chunk(c.t0, c.t1, areas_.data());
      }
    }
  }

  long tbegin() const { return tb_; }
  long tend() const { return te_; }
  long twork() const { return twork_; }

 private:
  chunk_state& state(long c) { return states_[static_cast<size_t>(c % chunks_in_flight)]; }
  long c_index(const chunk_state& c) const { return c.index; }

  // The work's chunks: each range cut from its start into chunk_ threads.
  void cut_chunks() {
    chunks_.clear();
    long done = 0;
    for (const auto& w : work_)
      for (long t = w.first; t < w.second; t += chunk_) {
        const long e = std::min(w.second, t + chunk_);
        done += e - t;
        chunks_.push_back({t, e, done});
      }
  }

  // The most threads the chunks in flight span when they are not one
  // stretch; 0 for one range.
  long chunk_span() const {
    if (!several_ || chunks_.empty()) return 0;
    long span = 0;
    const size_t n = chunks_.size();
    for (size_t c = 0; c < n; c++) {
      const size_t last = std::min(n - 1, c + chunks_in_flight - 1);
      span = std::max(span, chunks_[last].t1 - chunks_[c].t0);
    }
    return span;
  }

  long lattice_width(int lat) const { return lattice_node(lat, 0) ? nx_ + 1 : nx_; }
  long lattice_ylines(int lat) const { return lattice_node(lat, 1) ? ny_ + 1 : ny_; }

  void setup() {
    const sample_plan sizes = plan_samples(nx_, ny_, nruns_, chunk_, chunk_span());
    const long plane_floats = sizes.plane_floats, line_floats = sizes.line_floats;
    auto ring_cap = [&](int lat, bool plane, long chunk) {
      return sample_ring_cap(nx_, ny_, lat, plane, chunk, chunk_span());
    };

    // Three ways to hold the samples, the first whose memory fits:
    //  - one ring per lattice with a plane of lines: every point evaluated
    //    once (lines shared between neighbouring rows and planes);
    //  - one ring per row line, full lines: shared along x only;
    //  - one ring per row line, each line a window of x the chunks in
    //    flight cover (a power of two, so the index is a mask).
    mt_cpu_sample_layout choice = samples_;
    if (choice == mt_cpu_samples_auto)
      choice = plane_floats <= plane_budget_floats  ? mt_cpu_samples_planes
               : line_floats <= line_budget_floats ? mt_cpu_samples_rows
                                                   : mt_cpu_samples_windowed;
    // A windowed line is read always further along x; ranges that meet in
    // one row within the chunks in flight would read behind the window, so
    // such ranges keep full lines.
    if (choice == mt_cpu_samples_windowed && several_)
      for (size_t i = 1; i < work_.size(); i++)
        if (work_[i].first - work_[i - 1].second < 2 * nx_) choice = mt_cpu_samples_rows;
    plane_ = choice == mt_cpu_samples_planes;
    long width_cap = LONG_MAX;
    mask_ = LONG_MAX;
    if (choice == mt_cpu_samples_windowed) {
      chunk_ = std::min(chunk_, windowed_chunk);
      cut_chunks();
      long w = 1;
      while (w < (chunks_in_flight - 1) * chunk_ + 4) w *= 2;
      if (w < nx_) {
        width_cap = w;
        mask_ = w - 1;
      }
    }
    window_ = width_cap;

    const int nrings = plane_ ? lattice_count : row_nlines;
    for (int s = 0; s < row_nlines; s++) slot_ring_[s] = plane_ ? layout.lines[s].lat : s;
    rings_.resize(static_cast<size_t>(nruns_));
    for (long j = 0; j < nruns_; j++) {
      rings_[j].resize(static_cast<size_t>(nrings));
      for (int r = 0; r < nrings; r++) {
        const int lat = plane_ ? r : layout.lines[r].lat;
        if (plane_ && !layout.lattice_used[lat]) continue;
        const long width = std::min(lattice_width(lat), width_cap);
        const long cap = ring_cap(lat, plane_, chunk_);
        rings_[j][r].init(cap, width);
        sample_floats_ += cap * width;
      }
    }
    for (chunk_state& c : states_) {
      c.rows.resize(static_cast<size_t>(nruns_));
      c.firstrow.assign(static_cast<size_t>(nruns_), 0);
      c.tasks.resize(static_cast<size_t>(nruns_));
    }
    run_evaluations_.assign(static_cast<size_t>(nruns_), 0);
  }

  float node_x(long i) const { return mt_grid_node(pars_.xyz_min.x, stepx_, i); }
  float coord_y(int lat, long j) const {
    const float a = mt_grid_node(pars_.xyz_min.y, stepy_, j);
    return lattice_node(lat, 1) ? a : mtcube_coordinate(a, mt_grid_node(pars_.xyz_min.y, stepy_, j + 1), mtcube_at_mid);
  }
  float coord_z(int lat, long k) const {
    const float a = mt_grid_node(pars_.xyz_min.z, stepz_, k);
    return lattice_node(lat, 2) ? a : mtcube_coordinate(a, mt_grid_node(pars_.xyz_min.z, stepz_, k + 1), mtcube_at_mid);
  }

  void add_task(std::vector<sample_task>& tasks, long& evals, line_slot& s, long p, long q, bool xnode, float y,
                float z) {
    for (long a = p; a < q;) {
      long n = std::min<long>(sample_piece, q - a);
      if (window_ != LONG_MAX) n = std::min(n, window_ - (a & mask_));
      tasks.push_back(sample_task{s.data + (a & mask_), a, y, z, static_cast<int>(n), xnode});
      evals += n;
      a += n;
    }
  }

  // Evaluates [p, q) of the line where it is not yet evaluated, keeping the
  // evaluated range contiguous. A windowed line forgets what falls out of
  // its window: only its own row reads it, always further along x.
  void need(std::vector<sample_task>& tasks, long& evals, line_slot& s, long p, long q, bool xnode, float y,
            float z) {
    if (s.lo == s.hi) {
      add_task(tasks, evals, s, p, q, xnode, y, z);
      s.lo = p;
      s.hi = q;
    } else {
      if (p < s.lo) {
        add_task(tasks, evals, s, p, s.lo, xnode, y, z);
        s.lo = p;
      }
      if (q > s.hi) {
        add_task(tasks, evals, s, s.hi, q, xnode, y, z);
        s.hi = q;
      }
    }
    if (s.hi - s.lo > window_) s.lo = s.hi - window_;
  }

  // The sampling tasks of chunk c's cubes in run j, and the lines each of
  // its rows reads. Touches only run j's rings.
  void build(chunk_state& c, long j) {
    std::vector<row_record>& rows = c.rows[j];
    std::vector<sample_task>& tasks = c.tasks[j];
    rows.clear();
    tasks.clear();
    const long a = c.t0 + j * T_;
    const long b = std::min(c.t1 + j * T_, N_);
    if (a >= b) return;
    long evals = 0;
    c.firstrow[j] = a / nx_;
    for (long r = a / nx_; r <= (b - 1) / nx_; r++) {
      const long ia = std::max(a, r * nx_) - r * nx_;
      const long ib = std::min(b, (r + 1) * nx_) - r * nx_;
      const long jy = r % ny_;
      const long k = r / ny_;
      row_record rr;
      for (int s = 0; s < row_nlines; s++) {
        const line_need& ln = layout.lines[s];
        const long yi = jy + ln.dy;
        const long zi = k + ln.dz;
        line_slot& slot = rings_[j][slot_ring_[s]].get(yi + lattice_ylines(ln.lat) * zi);
        const bool xnode = lattice_node(ln.lat, 0);
        need(tasks, evals, slot, ia, xnode ? ib + 1 : ib, xnode, coord_y(ln.lat, yi), coord_z(ln.lat, zi));
        rr.line[s] = slot.data;
      }
      rows.push_back(rr);
    }
    run_evaluations_[j] += evals;
  }

  long sample_groups(const chunk_state& c) const {
    return (c.point_offsets.back() + sample_group - 1) / sample_group;
  }

  // Group g of chunk c: the chunk's points [g, g + 1) * sample_group, in
  // task order, evaluated in one call and put in their lines.
  void sample(const chunk_state& c, long g) const {
    // Zeroed only to quiet GCC's "may be used uninitialized": n values are set.
    float x[sample_group] = {}, y[sample_group] = {}, z[sample_group] = {}, f[sample_group];
    const long pa = g * sample_group, pb = std::min(pa + sample_group, c.point_offsets.back());
    const long first = std::upper_bound(c.point_offsets.begin(), c.point_offsets.end(), pa) - c.point_offsets.begin() - 1;
    int n = 0;
    for (long k = first, p = pa; p < pb; k++) {
      const sample_task& tk = *c.task_list[static_cast<size_t>(k)];
      const long ia = p - c.point_offsets[k], ib = std::min<long>(tk.n, pb - c.point_offsets[k]);
      for (long i = ia; i < ib; i++, n++) {
        const float a = node_x(tk.xa + i);
        x[n] = tk.xnode ? a : mtcube_coordinate(a, node_x(tk.xa + i + 1), mtcube_at_mid);
        y[n] = tk.y;
        z[n] = tk.z;
      }
      p += ib - ia;
    }
    mt_sample_batch(x, y, z, n, pars_.functionpars, f, pool_);
    n = 0;
    for (long k = first, p = pa; p < pb; k++) {
      const sample_task& tk = *c.task_list[static_cast<size_t>(k)];
      const long ia = p - c.point_offsets[k], ib = std::min<long>(tk.n, pb - c.point_offsets[k]);
      std::copy(f + n, f + n + (ib - ia), tk.dst + ia);
      n += static_cast<int>(ib - ia);
      p += ib - ia;
    }
  }

  // The values of cube I of run j of chunk c.
  void cube_values(const chunk_state& c, long j, long I, float* f) const {
    const long r = I / nx_;
    row_cube_values(c.rows[j][r - c.firstrow[j]], I - r * nx_, mask_, f);
  }

  long npieces(const chunk_state& c) const { return (c.t1 - c.t0 + mesh_piece - 1) / mesh_piece; }

  // Piece pc of chunk c: the triangle count of every cube.
  void count_piece(chunk_state& c, long pc) const {
    mtcube cube;
    long sum = 0;
    const long ta = c.t0 + pc * mesh_piece, tb = std::min(c.t1, ta + mesh_piece);
    for (long t = ta; t < tb; t++)
      for (long j = 0; j < nruns_; j++) {
        const long I = t + j * T_;
        if (I >= N_) break;
        cube_values(c, j, I, cube.fvals);
        if (no_crossing(cube.fvals)) continue;
        const int n = cube.count_triangles();
        c.cubecounts[(t - c.t0) * nruns_ + j] = static_cast<unsigned char>(n);
        sum += n;
      }
    c.piececounts[pc + 1] = sum;
  }

  // Piece pc of chunk c: its triangles, in output order, at their place.
  void fill_piece(const chunk_state& c, long pc) {
    mtcube cube;
    long position = mt_floats_per_triangle * c.piececounts[pc];
    const long ta = c.t0 + pc * mesh_piece, tb = std::min(c.t1, ta + mesh_piece);
    for (long t = ta; t < tb; t++)
      for (long j = 0; j < nruns_; j++) {
        const long I = t + j * T_;
        if (I >= N_) break;
        if (c.cubecounts[(t - c.t0) * nruns_ + j] == 0) continue;
        mtgetcube(pars_, I, cube);
        cube_values(c, j, I, cube.fvals);
        cube.fill_trianglebuffer(triangles_[c_index(c) % 2].data(), position);
      }
  }

  // Piece pc of chunk c: areas_[t - t0] = the sum over thread t's cubes.
  void area_piece(const chunk_state& c, long pc) {
    mtcube cube;
    const long ta = c.t0 + pc * mesh_piece, tb = std::min(c.t1, ta + mesh_piece);
    for (long t = ta; t < tb; t++) {
      float a = 0.0f;
      for (long j = 0; j < nruns_; j++) {
        const long I = t + j * T_;
        if (I >= N_) break;
        cube_values(c, j, I, cube.fvals);
        // Such a cube's area is +0, and a + 0 is a for the sums here.
        if (no_crossing(cube.fvals)) continue;
        mtgetcube(pars_, I, cube);
        a = cube.count_triarea() + a;
      }
      areas_[t - c.t0] = a;
    }
  }

  // One parallel pass: builds chunk k, samples chunk k - 1, counts (or
  // measures) chunk k - 2 and, when meshing, fills chunk k - 3 and does the
  // sink's pieces of chunk k - 4's put. These touch different memory: a ring
  // slot is reused only after the chunks in flight are done with it,
  // sampling writes only points no chunk has read, and the fill and the put
  // have a triangle buffer each.
  void step(long k, bool meshing) {
    const long cb = k, cs = k - 1, cc = k - 2, cf = meshing ? k - 3 : -1;
    auto valid = [&](long c) { return c >= 0 && c < nchunks_; };
    long nb = 0, nf = 0, nc = 0, ns = 0;
    if (valid(cb)) {
      chunk_state& c = state(cb);
      c.index = cb;
      c.t0 = chunks_[static_cast<size_t>(cb)].t0;
      c.t1 = chunks_[static_cast<size_t>(cb)].t1;
      nb = nruns_;
    }
    if (valid(cf) && state(cf).ntriangles > 0) nf = npieces(state(cf));
    if (valid(cc)) {
      chunk_state& c = state(cc);
      nc = npieces(c);
      if (meshing) {
        c.cubecounts.assign(static_cast<size_t>((c.t1 - c.t0) * nruns_), 0);
        c.piececounts.assign(static_cast<size_t>(nc) + 1, 0);
      } else {
        areas_.assign(static_cast<size_t>(c.t1 - c.t0), 0.0f);
      }
    }
    if (valid(cs)) ns = sample_groups(state(cs));

    const long np = meshing ? put_pieces_ : 0;
    const long total = np + nb + nf + nc + ns;
    if (total > 0) {
      std::atomic<long> next(0);
      pool_.run([&](int) {
        for (;;) {
          long u = next.fetch_add(1, std::memory_order_relaxed);
          if (u >= total) break;
          if (u < np) {
            sink_->put_piece(u);
            continue;
          }
          u -= np;
          if (u < nb) {
            build(state(cb), u);
            continue;
          }
          u -= nb;
          if (u < nf) {
            fill_piece(state(cf), u);
            continue;
          }
          u -= nf;
          if (u < nc) {
            if (meshing)
              count_piece(state(cc), u);
            else
              area_piece(state(cc), u);
            continue;
          }
          u -= nc;
          sample(state(cs), u);
        }
      });
    }
    if (nb > 0) {
      chunk_state& c = state(cb);
      c.task_list.clear();
      c.point_offsets.assign(1, 0);
      for (long j = 0; j < nruns_; j++)
        for (const sample_task& tk : c.tasks[j]) {
          c.task_list.push_back(&tk);
          c.point_offsets.push_back(c.point_offsets.back() + tk.n);
        }
    }
  }

 public:
  long total_evaluations() const {
    long e = 0;
    for (long v : run_evaluations_) e += v;
    return e;
  }

 private:
  marchingtet_pars pars_;
  mt_launchshape shape_;
  util::workerpool& pool_;
  long N_ = 0, T_ = 0, nx_ = 0, ny_ = 0, nz_ = 0, chunk_ = 0, nruns_ = 0;
  long tb_ = 0, te_ = 0, twork_ = 0, nchunks_ = 0;
  float stepx_ = 0, stepy_ = 0, stepz_ = 0;
  mt_cpu_sample_layout samples_ = mt_cpu_samples_auto;
  bool plane_ = true;
  long window_ = LONG_MAX;  // x extent a line holds
  long mask_ = LONG_MAX;    // x index to place in a line
  int slot_ring_[row_nlines] = {};
  std::vector<std::vector<line_ring>> rings_;  // [run][ring]
  chunk_state states_[chunks_in_flight];
  std::vector<long> run_evaluations_;
  std::vector<float> triangles_[2];  // [chunk % 2]: one being filled, one with the sink
  std::vector<float> areas_;
  trianglesink* sink_ = nullptr;
  long put_pieces_ = 0;  // pieces of the sink's put in the next pass
  long put_done_ = 0;    // the threads done once that put is
  struct chunk_range {
    long t0, t1;
    long done;  // threads of the work up to the chunk's end
  };
  bool several_ = false;                       // ranges given
  std::vector<std::pair<long, long>> work_;    // the ranges worked, in order
  std::vector<chunk_range> chunks_;
  long total_work_ = 0;
  long sample_floats_ = 0;
};

void fill_stats(mt_cpu_stats* stats, const cpu_mesher& m, long ntriangles) {
  if (stats == nullptr) return;
  stats->ncubes = m.ncubes();
  stats->evaluations = m.total_evaluations();
  stats->ntriangles = ntriangles;
  stats->sample_floats = m.sample_floats();
}

// The options' pool, or one of their thread count for the call.
class pool_for {
 public:
  explicit pool_for(const mt_cpu_options& o) {
    if (o.pool == nullptr) own_.reset(new util::workerpool(o.nthreads));
    pool_ = o.pool != nullptr ? o.pool : own_.get();
  }
  util::workerpool& get() { return *pool_; }

 private:
  std::unique_ptr<util::workerpool> own_;
  util::workerpool* pool_;
};

}  // namespace

mt_error marchingtets_cpu_slice(const marchingtet_pars& pars, trianglesink& sink, const mt_cpu_options& options,
                                long* ntriangles) {
  *ntriangles = 0;
  const mt_error refused = mt_grid_error(pars, "marchingtets_cpu");
  if (!refused.ok()) return refused;
  pool_for pool(options);
  cpu_mesher m(pars, options, pool.get());
  const int status = m.mesh(sink, *ntriangles);
  fill_stats(options.stats, m, *ntriangles);
  return mt_error::of(status);
}

mt_error marchingtets_cpu(const marchingtet_pars& pars, trianglesink& sink, const mt_cpu_options& options) {
  long ntriangles = 0;
  const mt_error sliced = marchingtets_cpu_slice(pars, sink, options, &ntriangles);
  if (sliced.code == mt_status_badcounts) return sliced;
  const int status = sliced.ok() ? sink.finish() : sliced.code;
  if (status == mt_status_toolarge)
    return mt_stdout_error(status,
                           "more than " + std::to_string(static_cast<int>(INT_MAX / mt_floats_per_triangle)) +
                               " triangles, the limit a bag can hold",
                           "marchingtets_cpu");
  if (status == mt_status_nomemory)
    return mt_stdout_error(status, "failed to allocate the triangle bag", "marchingtets_cpu");
  if (status < 0) return mt_error::of(status);
  mt_notef(mt_note_out, "marchingtets_cpu: triangle count = %ld\n", ntriangles);
  return mt_ok();
}

mt_error marchingtets_cpu(marchingtet_pars pars, bagoftriangles* bag, int nthreads) {
  bag_trianglesink sink(bag);
  mt_cpu_options options;
  options.nthreads = nthreads;
  return marchingtets_cpu(pars, sink, options);
}

mt_error marchingtets_area_cpu_partials(const marchingtet_pars& pars, const mt_cpu_options& options,
                                        float* per_thread) {
  const mt_error refused = mt_grid_error(pars, "marchingtets_area_cpu");
  if (!refused.ok()) return refused;
  pool_for pool(options);
  cpu_mesher m(pars, options, pool.get());
  const long tb = m.tbegin();
  m.area([&](long t0, long t1, const float* a) { std::copy(a, a + (t1 - t0), per_thread + (t0 - tb)); });
  std::fill(per_thread + (m.twork() - tb), per_thread + (m.tend() - tb), 0.0f);
  fill_stats(options.stats, m, 0);
  return mt_ok();
}

mt_area_result marchingtets_area_cpu(const marchingtet_pars& pars, const mt_cpu_options& options) {
  mt_area_result r;
  r.error = mt_grid_error(pars, "marchingtets_area_cpu");
  if (!r.error.ok()) return r;
  pool_for pool(options);
  cpu_mesher m(pars, options, pool.get());
  float A = 0.0f;
  m.area([&](long t0, long t1, const float* a) {
    for (long t = t0; t < t1; t++) A = A + a[t - t0];
  });
  // Threads without a cube contribute their 0, as their slots do.
  for (long t = m.twork(); t < m.tend(); t++) A = A + 0.0f;
  fill_stats(options.stats, m, 0);
  r.area = A;
  return r;
}

mt_area_result marchingtets_area_cpu(marchingtet_pars pars, int nthreads) {
  mt_cpu_options options;
  options.nthreads = nthreads;
  return marchingtets_area_cpu(pars, options);
}

long marchingtets_cpu_memory_estimate(const marchingtet_pars& pars, const mt_cpu_options& options) {
  if (!mt_counts_valid(pars) || !mt_grid_launchable(pars)) return 0;
  const mt_launchshape shape = mt_get_launchshape(pars);
  const long N = shape.ncubes, T = shape.T;
  if (N <= 0) return 0;
  const long chunk = options.chunk > 0 ? options.chunk : mt_cpu_default_chunk;
  const long nruns = (N + T - 1) / T;
  // The samples as the mesher will hold them: the first layout within its
  // budget, else a window whose size does not depend on the grid.
  const sample_plan p = plan_samples(pars.Nx, pars.Ny, nruns, chunk);
  const double floats = p.plane_floats <= plane_budget_floats  ? p.plane_floats
                        : p.line_floats <= line_budget_floats ? p.line_floats
                                                              : line_budget_floats;
  double bytes = floats * sizeof(float);
  bytes += 8.0 * static_cast<double>(pars.Nx + pars.Ny + pars.Nz + 3);  // lattice coordinates
  // The chunks in flight: counts and about two triangles a cube.
  const double cubes = static_cast<double>(chunks_in_flight * std::min(chunk, T)) * nruns;
  bytes += cubes * (1 + 2 * mt_floats_per_triangle * sizeof(float));
  const double cap = static_cast<double>(LONG_MAX / 2);
  return bytes > cap ? static_cast<long>(cap) : static_cast<long>(bytes);
}

void marchingtets_cpu_tricount(int tbegin, int tend, marchingtet_pars pars, int* counts) {
  const mt_launchshape s = mt_get_launchshape(pars);
  for (long t = tbegin; t < tend; t++) counts[t] = mt_thread_tricount(pars, t, s.T);
}

void marchingtets_cpu_meshfill(int tbegin, int tend, marchingtet_pars pars, float* triangles) {
  const mt_launchshape s = mt_get_launchshape(pars);
  long position = 0;
  for (long t = tbegin; t < tend; t++) mt_thread_meshfill(pars, t, s.T, triangles, position);
}

void marchingtets_cpu_areacount(int tbegin, int tend, marchingtet_pars pars, float* areas) {
  const mt_launchshape s = mt_get_launchshape(pars);
  for (long t = tbegin; t < tend; t++) areas[t] = mt_thread_areacount(pars, t, s.T);
}

}  // namespace fractallevelset
}  // namespace vyncuda
