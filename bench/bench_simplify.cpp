// What --simplify and --simplify-error give at n^3 cubes of the default
// field (128 and 200 unless grids are given): faces kept, the two-way
// deviation from the unsimplified mesh, the volume change, wall time and
// peak resident memory of the whole run, for this tool and, when given, a
// previous build side by side (same options, same machine; the two builds'
// runs of each option one right after the other, so that a change in the
// machine's load falls on both alike).
//
//   bench_simplify <tool> [previous tool or -] [work folder] [n ...]
//
// Deviation: the largest distance, in cells (the box's side / n), from
// points on either mesh (every vertex, every face's centre and one random
// point per face) to the other mesh's surface, exact point-to-triangle
// distances found on a grid. Runs use --threads of the environment's
// BENCH_THREADS (default 8); pin the process with taskset on a shared
// machine. BENCH_REPEAT=k runs each k times and gives the median time.
// BENCH_ONLY=text runs only the options whose label holds that text (and
// the unsimplified run they are timed against), e.g. BENCH_ONLY=error.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "bench_process.hpp"
#include "vyncufracls_pointtriangle.hpp"
namespace {


struct mesh {
  std::vector<float> v;
  std::vector<uint32_t> f;
  size_t nf() const { return f.size() / 3; }
};

// The tool's binary little-endian PLY (x, y, z floats; uchar-counted int lists).
bool read_ply(const std::string& path, mesh& m) {
  FILE* fp = fopen(path.c_str(), "rb");
  if (!fp) return false;
  char line[256];
  long nv = -1, nf = -1;
  while (fgets(line, sizeof line, fp)) {
    if (sscanf(line, "element vertex %ld", &nv) == 1) continue;
    if (sscanf(line, "element face %ld", &nf) == 1) continue;
    if (strcmp(line, "end_header\n") == 0) break;
  }
  if (nv < 0 || nf < 0) {
    fclose(fp);
    return false;
  }
  m.v.resize(3 * static_cast<size_t>(nv));
  m.f.resize(3 * static_cast<size_t>(nf));
  bool ok = fread(m.v.data(), 4, m.v.size(), fp) == m.v.size();
  for (long i = 0; ok && i < nf; i++) {
    unsigned char c;
    int32_t t[3];
    ok = fread(&c, 1, 1, fp) == 1 && c == 3 && fread(t, 4, 3, fp) == 3;
    for (int k = 0; k < 3; k++) m.f[3 * i + k] = static_cast<uint32_t>(t[k]);
  }
  fclose(fp);
  return ok;
}

double volume(const mesh& m) {
  double s = 0.0;
  for (size_t i = 0; i < m.nf(); i++) {
    const float* a = &m.v[3 * size_t{m.f[3 * i]}];
    const float* b = &m.v[3 * size_t{m.f[3 * i + 1]}];
    const float* c = &m.v[3 * size_t{m.f[3 * i + 2]}];
    s += (double{a[0]} * (double{b[1]} * c[2] - double{b[2]} * c[1]) -
          double{a[1]} * (double{b[0]} * c[2] - double{b[2]} * c[0]) +
          double{a[2]} * (double{b[0]} * c[1] - double{b[1]} * c[0])) /
         6.0;
  }
  return s;
}

using p3 = vyncuda::fractallevelset::mt_point3d;

// Triangles of a mesh on a uniform grid, each listed in the cells its box touches.
struct grid {
  const mesh* m;
  double h;
  p3 lo;
  long nx, ny, nz;
  std::vector<uint32_t> start, items;
  p3 at(uint32_t v) const { return {m->v[3 * size_t{v}], m->v[3 * size_t{v} + 1], m->v[3 * size_t{v} + 2]}; }
  long cell(double x, double o, long n) const { return std::min(n - 1, std::max(0L, static_cast<long>((x - o) / h))); }
  explicit grid(const mesh& mm) : m(&mm) {
    p3 hi = {-1e300, -1e300, -1e300};
    lo = {1e300, 1e300, 1e300};
    for (size_t i = 0; i < m->v.size(); i += 3) {
      lo = {std::min(lo.x, double{m->v[i]}), std::min(lo.y, double{m->v[i + 1]}), std::min(lo.z, double{m->v[i + 2]})};
      hi = {std::max(hi.x, double{m->v[i]}), std::max(hi.y, double{m->v[i + 1]}), std::max(hi.z, double{m->v[i + 2]})};
    }
    const double ext = std::max({hi.x - lo.x, hi.y - lo.y, hi.z - lo.z, 1e-30});
    const double cells = std::max(1.0, std::cbrt(static_cast<double>(m->nf()) / 2.0));
    h = ext / cells;
    nx = cell(hi.x, lo.x, 1L << 20) + 1, ny = cell(hi.y, lo.y, 1L << 20) + 1, nz = cell(hi.z, lo.z, 1L << 20) + 1;
    std::vector<uint32_t> count(static_cast<size_t>(nx * ny * nz) + 1, 0);
    auto each = [&](size_t t, auto&& fn) {
      p3 a = at(m->f[3 * t]), b = at(m->f[3 * t + 1]), c = at(m->f[3 * t + 2]);
      const long x0 = cell(std::min({a.x, b.x, c.x}), lo.x, nx), x1 = cell(std::max({a.x, b.x, c.x}), lo.x, nx);
      const long y0 = cell(std::min({a.y, b.y, c.y}), lo.y, ny), y1 = cell(std::max({a.y, b.y, c.y}), lo.y, ny);
      const long z0 = cell(std::min({a.z, b.z, c.z}), lo.z, nz), z1 = cell(std::max({a.z, b.z, c.z}), lo.z, nz);
      for (long z = z0; z <= z1; z++)
        for (long y = y0; y <= y1; y++)
          for (long x = x0; x <= x1; x++) fn(static_cast<size_t>((z * ny + y) * nx + x));
    };
    for (size_t t = 0; t < m->nf(); t++) each(t, [&](size_t c) { count[c + 1]++; });
    for (size_t c = 1; c < count.size(); c++) count[c] += count[c - 1];
    start = count;
    items.resize(count.back());
    for (size_t t = 0; t < m->nf(); t++) each(t, [&](size_t c) { items[count[c]++] = static_cast<uint32_t>(t); });
  }
  // Distance from p to the nearest triangle: rings of cells outward until
  // the ring is farther than the best found.
  double distance(p3 p) const {
    const long cx = cell(p.x, lo.x, nx), cy = cell(p.y, lo.y, ny), cz = cell(p.z, lo.z, nz);
    double best = 1e300;
    for (long r = 0;; r++) {
      for (long z = cz - r; z <= cz + r; z++)
        for (long y = cy - r; y <= cy + r; y++)
          for (long x = cx - r; x <= cx + r; x++) {
            if (std::max({std::labs(x - cx), std::labs(y - cy), std::labs(z - cz)}) != r) continue;
            if (x < 0 || y < 0 || z < 0 || x >= nx || y >= ny || z >= nz) continue;
            const size_t c = static_cast<size_t>((z * ny + y) * nx + x);
            for (uint32_t i = start[c]; i < start[c + 1]; i++) {
              const uint32_t t = items[i];
              best = std::min(best, vyncuda::fractallevelset::mt_point_triangle_distance2(p, at(m->f[3 * t]), at(m->f[3 * t + 1]), at(m->f[3 * t + 2])));
            }
          }
      // Every point within r * h of p (inside the grid) is covered.
      if (best < 1e300 && std::sqrt(best) <= r * h) return std::sqrt(best);
      if (r > nx + ny + nz) return std::sqrt(best);
    }
  }
};

// Largest distance from points on a to the surface of b.
double one_way(const mesh& a, const grid& b, int nthreads) {
  std::atomic<size_t> next(0);
  std::vector<double> worst(static_cast<size_t>(nthreads), 0.0);
  auto work = [&](int w) {
    std::mt19937 rng(1234 + w);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    for (;;) {
      const size_t t0 = next.fetch_add(4096);
      if (t0 >= a.nf()) break;
      for (size_t t = t0; t < std::min(a.nf(), t0 + 4096); t++) {
        const float* p[3] = {&a.v[3 * size_t{a.f[3 * t]}], &a.v[3 * size_t{a.f[3 * t + 1]}],
                             &a.v[3 * size_t{a.f[3 * t + 2]}]};
        double r1 = u(rng), r2 = u(rng);
        if (r1 + r2 > 1.0) r1 = 1.0 - r1, r2 = 1.0 - r2;
        const double ws[3][3] = {{1, 0, 0}, {1.0 / 3, 1.0 / 3, 1.0 / 3}, {1 - r1 - r2, r1, r2}};
        for (const auto& wt : ws) {
          const p3 q = {wt[0] * p[0][0] + wt[1] * p[1][0] + wt[2] * p[2][0],
                        wt[0] * p[0][1] + wt[1] * p[1][1] + wt[2] * p[2][1],
                        wt[0] * p[0][2] + wt[1] * p[1][2] + wt[2] * p[2][2]};
          worst[static_cast<size_t>(w)] = std::max(worst[static_cast<size_t>(w)], b.distance(q));
        }
      }
    }
  };
  std::vector<std::thread> th;
  for (int w = 1; w < nthreads; w++) th.emplace_back(work, w);
  work(0);
  for (std::thread& t : th) t.join();
  return *std::max_element(worst.begin(), worst.end());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: bench_simplify <tool> [previous tool or -] [work folder] [n ...]\n");
    return 2;
  }
  const std::string tool = argv[1];
  const std::string prev = argc > 2 && std::string(argv[2]) != "-" ? argv[2] : "";
  const std::string dir = argc > 3 ? argv[3] : "/tmp";
  std::vector<int> grids;
  for (int i = 4; i < argc; i++) grids.push_back(atoi(argv[i]));
  if (grids.empty()) grids = {128, 200};
  const char* bt = getenv("BENCH_THREADS");
  const std::string threads = bt != nullptr ? bt : "8";
  const int nthreads = std::max(1, atoi(threads.c_str()));
  const char* br = getenv("BENCH_REPEAT");
  const int repeats = std::max(1, br != nullptr ? atoi(br) : 1);
  const char* bo = getenv("BENCH_ONLY");
  const std::string only = bo != nullptr ? bo : "";

  printf("| grid | build | options | faces | kept | deviation (cells) | volume | time | vs unsimplified | peak memory |\n");
  printf("|---|---|---|---|---|---|---|---|---|---|\n");
  for (int n : grids) {
    const std::string inp = dir + "/bench_simplify_" + std::to_string(n) + ".inp";
    if (FILE* f = fopen(inp.c_str(), "w")) {
      fprintf(f, "Nx = %d\nNy = %d\nNz = %d\n", n, n, n);
      fclose(f);
    }
    const double cell = 2.4 / n;  // the default box's side over n
    const std::string ref_path = dir + "/bench_simplify_ref.ply";
    struct build {
      std::string name, path;
    };
    std::vector<build> builds = {{"this", tool}};
    if (!prev.empty()) builds.push_back({"previous", prev});
    char e[64];
    snprintf(e, sizeof e, "%.9g", 0.5 / n);
    const std::vector<std::vector<std::string>> options = {
        {}, {"--simplify", "0.25"}, {"--simplify", "0.1"}, {"--simplify", "0.05"}, {"--simplify-error", e}};
    mesh ref;
    std::vector<double> base_secs(builds.size(), 0.0);
    for (const std::vector<std::string>& opt : options) {
      const std::string label =
          opt.empty() ? "unsimplified" : opt[0] + " " + (opt[0] == "--simplify-error" ? "half a cell" : opt[1]);
      if (!opt.empty() && label.find(only) == std::string::npos) continue;
      for (size_t bi = 0; bi < builds.size(); bi++) {
        const build& b = builds[bi];
        std::vector<std::string> a = {b.path, inp, opt.empty() ? ref_path : dir + "/bench_simplify_out.ply",
                                      "--threads", threads, "--quiet"};
        a.insert(a.end(), opt.begin(), opt.end());
        // The median of the repeats' times, and their largest peak.
        vynbench::process_run r = vynbench::run_process(a);
        std::vector<double> walls = {r.wall};
        long kb = r.peak_kb;
        for (int k = 1; k < repeats && r.ok; k++) {
          const vynbench::process_run again = vynbench::run_process(a);
          r.ok = again.ok;
          walls.push_back(again.wall);
          kb = std::max(kb, again.peak_kb);
        }
        std::sort(walls.begin(), walls.end());
        const double secs = walls[walls.size() / 2];
        if (!r.ok) {
          printf("| %d^3 | %s | %s | failed | | | | | | |\n", n, b.name.c_str(), label.c_str());
          continue;
        }
        if (opt.empty()) {
          base_secs[bi] = secs;
          if (bi == 0 && !read_ply(ref_path, ref)) {
            fprintf(stderr, "bench_simplify: cannot read %s\n", ref_path.c_str());
            return 1;
          }
          printf("| %d^3 | %s | %s | %zu | 100%% | 0 | 0 | %.2f s | 1.00 | %.0f MB |\n", n, b.name.c_str(),
                 label.c_str(), ref.nf(), secs, kb / 1024.0);
          fflush(stdout);
          continue;
        }
        mesh out;
        if (!read_ply(dir + "/bench_simplify_out.ply", out)) {
          printf("| %d^3 | %s | %s | unreadable | | | | | | |\n", n, b.name.c_str(), label.c_str());
          continue;
        }
        const grid gr(ref), go(out);
        const double dev = std::max(one_way(ref, go, nthreads), one_way(out, gr, nthreads)) / cell;
        const double vol = 100.0 * (volume(out) / volume(ref) - 1.0);
        printf("| %d^3 | %s | %s | %zu | %.2f%% | %.2f | %+.2f%% | %.2f s | %.2f | %.0f MB |\n", n, b.name.c_str(),
               label.c_str(), out.nf(), 100.0 * static_cast<double>(out.nf()) / static_cast<double>(ref.nf()), dev,
               vol, secs, base_secs[bi] > 0.0 ? secs / base_secs[bi] : 0.0, kb / 1024.0);
        fflush(stdout);
      }
    }
    unlink((dir + "/bench_simplify_out.ply").c_str());
    unlink(ref_path.c_str());
    unlink(inp.c_str());
  }
  return 0;
}
