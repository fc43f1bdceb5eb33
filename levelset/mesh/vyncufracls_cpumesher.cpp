#include "vyncufracls_cpumesher.hpp"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdio>
#include <vector>

#include "vyncufracls_function_simd.hpp"
#include "vyncufracls_launchshape.hpp"
#include "vyncufracls_status.hpp"
#include "vyncufracls_mtcube.hpp"
#include "vyncufracls_threadwork.hpp"
#include "vyncu_workerpool.hpp"

namespace vyncuda {
namespace fractallevelset {

namespace {

// Samples handed to a worker at a time, a few vectors' worth. Points near
// the surface iterate up to the full count while others escape at once, so
// small pieces keep every worker busy to the end of a pass.
constexpr int sample_piece = 64;
// Virtual threads per piece of the meshing passes.
constexpr long mesh_piece = 32;


// The four point lattices of the grid, by whether each coordinate is a grid
// node (a cube corner coordinate) or a cube centre coordinate. A cube's 15
// points are 8 node-node-node points, its centre, and its face centres on
// three face lattices.
enum lattice { lat_nnn, lat_ccc, lat_cnc, lat_ncc, lat_ccn, lat_count };
constexpr bool lat_xnode[lat_count] = {true, false, false, true, false};
constexpr bool lat_ynode[lat_count] = {true, false, true, false, false};
constexpr bool lat_znode[lat_count] = {true, false, false, false, true};

// The lines of the lattices one row of cubes (fixed y and z cell, all x)
// reads, as (lattice, y offset, z offset); the position in this table is the
// line's slot in a row record.
struct line_need {
  lattice lat;
  int dy, dz;
};
constexpr int row_nlines = 10;
constexpr line_need row_lines[row_nlines] = {
    {lat_nnn, 0, 0}, {lat_nnn, 1, 0}, {lat_nnn, 0, 1}, {lat_nnn, 1, 1},  // corners
    {lat_ccc, 0, 0},                                                  // centre
    {lat_cnc, 0, 0}, {lat_cnc, 1, 0},                                 // faces y = L.y, H.y
    {lat_ncc, 0, 0},                                                  // faces x = L.x, H.x
    {lat_ccn, 0, 0}, {lat_ccn, 0, 1}};                                // faces z = L.z, H.z

// The 15 values of cube i of a row, in point order, from the row's lines.
struct row_record {
  const float* line[row_nlines];
};

inline void row_cube_values(const row_record& rr, long i, float* f) {
  const float* const* L = rr.line;
  f[0] = L[0][i];
  f[1] = L[0][i + 1];
  f[2] = L[1][i + 1];
  f[3] = L[1][i];
  f[4] = L[2][i];
  f[5] = L[2][i + 1];
  f[6] = L[3][i + 1];
  f[7] = L[3][i];
  f[8] = L[4][i];
  f[9] = L[5][i];
  f[10] = L[6][i];
  f[11] = L[7][i];
  f[12] = L[7][i + 1];
  f[13] = L[8][i];
  f[14] = L[9][i];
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

// A full-width line of one lattice and the part of it evaluated so far.
struct line_slot {
  long key = -1;
  long lo = 0, hi = 0;  // evaluated x range [lo, hi); empty when lo == hi
  float* data = nullptr;
};

// The lines of one lattice a run holds, indexed by key mod capacity. Keys
// number the lines in the order the run's rows come to need them, and the
// capacity covers every key still needed at once, so a slot is reused only
// once its line is no longer needed.
struct line_ring {
  long cap = 0;
  std::vector<float> store;
  std::vector<line_slot> slots;

  void init(long capacity, long linelen) {
    cap = capacity;
    store.assign(static_cast<size_t>(cap * linelen), 0.0f);
    slots.assign(static_cast<size_t>(cap), line_slot());
    for (long s = 0; s < cap; s++) slots[s].data = store.data() + s * linelen;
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

// A contiguous range of one line to evaluate.
struct sample_task {
  float* dst;
  const float* x;
  float y, z;
  int n;
};

class cpu_mesher {
 public:
  cpu_mesher(const marchingtet_pars& pars, const mt_cpu_options& opt)
      : pars_(pars), shape_(mt_get_launchshape(pars)), pool_(opt.nthreads) {
    N_ = shape_.ncubes;
    T_ = shape_.T;
    nx_ = pars.Nx;
    ny_ = pars.Ny;
    nz_ = pars.Nz;
    chunk_ = opt.chunk > 0 ? opt.chunk : mt_cpu_default_chunk;
    nruns_ = N_ > 0 ? (N_ + T_ - 1) / T_ : 0;
    if (N_ > 0) setup();
  }

  long ncubes() const { return N_; }
  long evaluations() const { return evaluations_; }
  long sample_floats() const { return sample_floats_; }

  // Meshes chunk by chunk into sink; a negative status from it stops.
  int mesh(trianglesink& sink, long& ntriangles) {
    ntriangles = 0;
    const long tend = std::min(T_, N_);
    for (long t0 = 0; t0 < tend; t0 += chunk_) {
      const long t1 = std::min(t0 + chunk_, tend);
      sample_chunk(t0, t1);
      const long n = triangulate_chunk(t0, t1);
      if (n > 0) {
        const int st = sink.put(triangles_.data(), n);
        if (st < 0) return st;
      }
      ntriangles += n;
      const int pr = sink.progress(t1, tend);
      if (pr < 0) return pr;
    }
    if (tend <= 0) {
      const int pr = sink.progress(0, 0);
      if (pr < 0) return pr;
    }
    return mt_status_success;
  }

  // Per-thread sums in increasing cube index, then the threads in order.
  float area() {
    float A = 0.0f;
    const long tend = std::min(T_, N_);
    for (long t0 = 0; t0 < tend; t0 += chunk_) {
      const long t1 = std::min(t0 + chunk_, tend);
      sample_chunk(t0, t1);
      area_chunk(t0, t1);
      for (long t = t0; t < t1; t++) A = A + areas_[t - t0];
    }
    // Threads without a cube contribute their 0, as their slots do.
    for (long t = tend; t < T_; t++) A = A + 0.0f;
    return A;
  }

 private:
  void setup() {
    // Coordinates of the lattices along each axis, taken from the cubes
    // themselves so that they are the bits mtcube_point gives.
    mtcube c;
    xs_[1].resize(nx_ + 1);
    xs_[0].resize(nx_);
    for (long i = 0; i < nx_; i++) {
      mtgetcube(pars_, i, c);
      xs_[1][i] = c.corner_min.x;
      xs_[1][i + 1] = c.corner_max.x;
      xs_[0][i] = c.get_point(8).x;
    }
    ys_[1].resize(ny_ + 1);
    ys_[0].resize(ny_);
    for (long j = 0; j < ny_; j++) {
      mtgetcube(pars_, nx_ * j, c);
      ys_[1][j] = c.corner_min.y;
      ys_[1][j + 1] = c.corner_max.y;
      ys_[0][j] = c.get_point(8).y;
    }
    zs_[1].resize(nz_ + 1);
    zs_[0].resize(nz_);
    for (long k = 0; k < nz_; k++) {
      mtgetcube(pars_, nx_ * ny_ * k, c);
      zs_[1][k] = c.corner_min.z;
      zs_[1][k + 1] = c.corner_max.z;
      zs_[0][k] = c.get_point(8).z;
    }

    // Rows one run's range in one chunk can touch.
    const long rows = std::min(chunk_, T_) / nx_ + 3;
    rings_.resize(static_cast<size_t>(nruns_));
    for (long j = 0; j < nruns_; j++) {
      rings_[j].resize(lat_count);
      for (int l = 0; l < lat_count; l++) {
        const long nylines = lat_ynode[l] ? ny_ + 1 : ny_;
        const long cap = 2 * rows + 4 + (lat_znode[l] ? nylines : 0);
        const long linelen = lat_xnode[l] ? nx_ + 1 : nx_;
        rings_[j][l].init(cap, linelen);
        sample_floats_ += cap * linelen;
      }
    }
    rows_.resize(static_cast<size_t>(nruns_));
    firstrow_.assign(static_cast<size_t>(nruns_), 0);
  }

  void add_task(line_slot& s, long p, long q, const float* x, float y, float z) {
    for (long a = p; a < q; a += sample_piece) {
      const int n = static_cast<int>(std::min<long>(sample_piece, q - a));
      tasks_.push_back(sample_task{s.data + a, x + a, y, z, n});
      evaluations_ += n;
    }
  }

  // Evaluates [p, q) of the line where it is not yet evaluated. The range
  // needed always overlaps or touches what is there, or the line is new.
  void need(line_slot& s, long p, long q, const float* x, float y, float z) {
    if (s.lo == s.hi) {
      add_task(s, p, q, x, y, z);
      s.lo = p;
      s.hi = q;
      return;
    }
    if (p < s.lo) {
      add_task(s, p, s.lo, x, y, z);
      s.lo = p;
    }
    if (q > s.hi) {
      add_task(s, s.hi, q, x, y, z);
      s.hi = q;
    }
  }

  // Makes sure every sample the chunk's cubes read is in its run's rings,
  // evaluating the missing ones in parallel, and records each row's lines.
  void sample_chunk(long t0, long t1) {
    tasks_.clear();
    for (long j = 0; j < nruns_; j++) {
      std::vector<row_record>& rows = rows_[j];
      rows.clear();
      const long a = t0 + j * T_;
      const long b = std::min(t1 + j * T_, N_);
      if (a >= b) continue;
      firstrow_[j] = a / nx_;
      for (long r = a / nx_; r <= (b - 1) / nx_; r++) {
        const long ia = std::max(a, r * nx_) - r * nx_;
        const long ib = std::min(b, (r + 1) * nx_) - r * nx_;
        const long jy = r % ny_;
        const long k = r / ny_;
        row_record rr;
        for (int s = 0; s < row_nlines; s++) {
          const line_need& ln = row_lines[s];
          const int l = ln.lat;
          const long yi = jy + ln.dy;
          const long zi = k + ln.dz;
          const long nylines = lat_ynode[l] ? ny_ + 1 : ny_;
          line_slot& slot = rings_[j][l].get(yi + nylines * zi);
          const long q = lat_xnode[l] ? ib + 1 : ib;
          need(slot, ia, q, xs_[lat_xnode[l]].data(), ys_[lat_ynode[l]][yi], zs_[lat_znode[l]][zi]);
          rr.line[s] = slot.data;
        }
        rows.push_back(rr);
      }
    }

    std::atomic<size_t> next(0);
    const size_t ntasks = tasks_.size();
    pool_.run([&](int) {
      float y[sample_piece], z[sample_piece];
      for (;;) {
        const size_t k = next.fetch_add(1, std::memory_order_relaxed);
        if (k >= ntasks) break;
        const sample_task& tk = tasks_[k];
        for (int i = 0; i < tk.n; i++) {
          y[i] = tk.y;
          z[i] = tk.z;
        }
        main_function_batch(tk.x, y, z, tk.n, pars_.functionpars, tk.dst);
      }
    });
  }

  // The values of cube I of run j (in the chunk just sampled).
  void cube_values(long j, long I, float* f) const {
    const long r = I / nx_;
    row_cube_values(rows_[j][r - firstrow_[j]], I - r * nx_, f);
  }

  // Counts the chunk's triangles per cube, lays out the chunk's output in
  // order (thread by thread, cube by cube) and fills it. Returns the count.
  long triangulate_chunk(long t0, long t1) {
    const long nt = t1 - t0;
    const long J = nruns_;
    cubecounts_.assign(static_cast<size_t>(nt * J), 0);
    const long npieces = (nt + mesh_piece - 1) / mesh_piece;
    piececounts_.assign(static_cast<size_t>(npieces) + 1, 0);

    std::atomic<long> next(0);
    pool_.run([&](int) {
      mtcube cube;
      for (;;) {
        const long pc = next.fetch_add(1, std::memory_order_relaxed);
        if (pc >= npieces) break;
        long sum = 0;
        const long ta = t0 + pc * mesh_piece, tb = std::min(t1, ta + mesh_piece);
        for (long t = ta; t < tb; t++)
          for (long j = 0; j < J; j++) {
            const long I = t + j * T_;
            if (I >= N_) break;
            cube_values(j, I, cube.fvals);
            if (no_crossing(cube.fvals)) continue;
            const int n = cube.count_triangles();
            cubecounts_[(t - t0) * J + j] = static_cast<unsigned char>(n);
            sum += n;
          }
        piececounts_[pc + 1] = sum;
      }
    });
    for (long pc = 0; pc < npieces; pc++) piececounts_[pc + 1] += piececounts_[pc];
    const long total = piececounts_[npieces];
    if (total == 0) return 0;
    triangles_.resize(static_cast<size_t>(9 * total));

    next.store(0);
    pool_.run([&](int) {
      mtcube cube;
      for (;;) {
        const long pc = next.fetch_add(1, std::memory_order_relaxed);
        if (pc >= npieces) break;
        long position = 9 * piececounts_[pc];
        const long ta = t0 + pc * mesh_piece, tb = std::min(t1, ta + mesh_piece);
        for (long t = ta; t < tb; t++)
          for (long j = 0; j < J; j++) {
            const long I = t + j * T_;
            if (I >= N_) break;
            if (cubecounts_[(t - t0) * J + j] == 0) continue;
            mtgetcube(pars_, I, cube);
            cube_values(j, I, cube.fvals);
            cube.fill_trianglebuffer(triangles_.data(), position);
          }
      }
    });
    return total;
  }

  // areas_[t - t0] = the sum over thread t's cubes, in increasing index.
  void area_chunk(long t0, long t1) {
    const long nt = t1 - t0;
    areas_.assign(static_cast<size_t>(nt), 0.0f);
    const long npieces = (nt + mesh_piece - 1) / mesh_piece;
    std::atomic<long> next(0);
    pool_.run([&](int) {
      mtcube cube;
      for (;;) {
        const long pc = next.fetch_add(1, std::memory_order_relaxed);
        if (pc >= npieces) break;
        const long ta = t0 + pc * mesh_piece, tb = std::min(t1, ta + mesh_piece);
        for (long t = ta; t < tb; t++) {
          float a = 0.0f;
          for (long j = 0; j < nruns_; j++) {
            const long I = t + j * T_;
            if (I >= N_) break;
            cube_values(j, I, cube.fvals);
            // Such a cube's area is +0, and a + 0 is a for the sums here.
            if (no_crossing(cube.fvals)) continue;
            mtgetcube(pars_, I, cube);
            a = cube.count_triarea() + a;
          }
          areas_[t - t0] = a;
        }
      }
    });
  }

  marchingtet_pars pars_;
  mt_launchshape shape_;
  util::workerpool pool_;
  long N_ = 0, T_ = 0, nx_ = 0, ny_ = 0, nz_ = 0, chunk_ = 0, nruns_ = 0;
  std::vector<float> xs_[2], ys_[2], zs_[2];  // [0] centre, [1] node coordinates
  std::vector<std::vector<line_ring>> rings_;  // [run][lattice]
  std::vector<std::vector<row_record>> rows_;  // [run]: the chunk's rows
  std::vector<long> firstrow_;                 // [run]: row of rows_[run][0]
  std::vector<sample_task> tasks_;
  std::vector<unsigned char> cubecounts_;
  std::vector<long> piececounts_;
  std::vector<float> triangles_;
  std::vector<float> areas_;
  long evaluations_ = 0;
  long sample_floats_ = 0;
};

void fill_stats(mt_cpu_stats* stats, const cpu_mesher& m, long ntriangles) {
  if (stats == nullptr) return;
  stats->ncubes = m.ncubes();
  stats->evaluations = m.evaluations();
  stats->ntriangles = ntriangles;
  stats->sample_floats = m.sample_floats();
}

}  // namespace

int marchingtets_cpu(const marchingtet_pars& pars, trianglesink& sink, const mt_cpu_options& options) {
  if (!mt_check_grid(pars, "marchingtets_cpu")) return mt_status_badcounts;
  cpu_mesher m(pars, options);
  long ntriangles = 0;
  int status = m.mesh(sink, ntriangles);
  if (status >= 0) status = sink.finish();
  fill_stats(options.stats, m, ntriangles);
  if (status == mt_status_toolarge) {
    printf("marchingtets_cpu error: more than %d triangles, the limit a bag can hold\n", INT_MAX / 9);
    return status;
  }
  if (status == mt_status_nomemory) {
    puts("marchingtets_cpu error: failed to allocate the triangle bag");
    return status;
  }
  if (status < 0) return status;
  printf("marchingtets_cpu: triangle count = %ld\n", ntriangles);
  return mt_status_success;
}

int marchingtets_cpu(marchingtet_pars pars, bagoftriangles* bag, int nthreads) {
  bag_trianglesink sink(bag);
  mt_cpu_options options;
  options.nthreads = nthreads;
  return marchingtets_cpu(pars, sink, options);
}

float marchingtets_area_cpu(const marchingtet_pars& pars, const mt_cpu_options& options) {
  if (!mt_check_grid(pars, "marchingtets_area_cpu")) return 0.0f;
  cpu_mesher m(pars, options);
  const float A = m.area();
  fill_stats(options.stats, m, 0);
  return A;
}

float marchingtets_area_cpu(marchingtet_pars pars, int nthreads) {
  mt_cpu_options options;
  options.nthreads = nthreads;
  return marchingtets_area_cpu(pars, options);
}

long marchingtets_cpu_memory_estimate(const marchingtet_pars& pars, const mt_cpu_options& options) {
  if (!mt_counts_valid(pars) || !mt_grid_launchable(pars)) return 0;
  const mt_launchshape shape = mt_get_launchshape(pars);
  const long N = shape.ncubes, T = shape.T;
  if (N <= 0) return 0;
  const long nx = pars.Nx, ny = pars.Ny, nz = pars.Nz;
  const long chunk = options.chunk > 0 ? options.chunk : mt_cpu_default_chunk;
  const long nruns = (N + T - 1) / T;
  // The sample rings, as cpu_mesher::setup sizes them, in doubles so that a
  // grid far too large does not overflow the estimate.
  const double rows = static_cast<double>(std::min(chunk, T) / nx + 3);
  double floats = 0;
  for (int l = 0; l < lat_count; l++) {
    const double nylines = lat_ynode[l] ? ny + 1 : ny;
    const double cap = 2 * rows + 4 + (lat_znode[l] ? nylines : 0);
    const double linelen = lat_xnode[l] ? nx + 1 : nx;
    floats += cap * linelen;
  }
  double bytes = static_cast<double>(nruns) * floats * sizeof(float);
  bytes += 8.0 * static_cast<double>(nx + ny + nz + 3);                    // lattice coordinates
  const double cubes = static_cast<double>(std::min(chunk, T) * nruns);  // of one chunk
  bytes += cubes * (1 + 2 * 9 * sizeof(float));  // counts, and about two triangles a cube
  bytes += floats * nruns / sample_piece * sizeof(sample_task);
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
