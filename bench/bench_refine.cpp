// Quality against time of the indexed mesher's refinement: for K = 0, 4, 8,
// 16 bisection steps (or the counts given after the grid), the default field
// meshed closed at n^3 cubes, and of the mesh: float32 zero-area faces,
// vertices at the same position, the histogram of each face's smallest
// angle, the time and the field evaluations (grid samples and the extra
// ones of the bisection).
//
//   bench_refine [n = 125] [K ...]
//
// Wall times, all host threads.
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "vyncufracls_indexedmesher.hpp"

using namespace vyncuda;
using namespace vyncuda::fractallevelset;

namespace {

// Smallest angle of a face, degrees, in double from the float vertices.
double min_angle(const float* a, const float* b, const float* c) {
  const float* p[3] = {a, b, c};
  double best = 180.0;
  for (int k = 0; k < 3; k++) {
    const float* o = p[k];
    const float* u = p[(k + 1) % 3];
    const float* w = p[(k + 2) % 3];
    double du[3], dw[3];
    for (int i = 0; i < 3; i++) {
      du[i] = double{u[i]} - o[i];
      dw[i] = double{w[i]} - o[i];
    }
    const double nu = std::sqrt(du[0] * du[0] + du[1] * du[1] + du[2] * du[2]);
    const double nw = std::sqrt(dw[0] * dw[0] + dw[1] * dw[1] + dw[2] * dw[2]);
    if (nu == 0.0 || nw == 0.0) return 0.0;
    const double cs = (du[0] * dw[0] + du[1] * dw[1] + du[2] * dw[2]) / (nu * nw);
    best = std::min(best, std::acos(std::max(-1.0, std::min(1.0, cs))) * 180.0 / M_PI);
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  const int n = argc > 1 ? std::atoi(argv[1]) : 125;
  std::vector<int> ks;
  for (int i = 2; i < argc; i++) ks.push_back(std::atoi(argv[i]));
  if (ks.empty()) ks = {0, 4, 8, 16};
  const marchingtet_pars p = make_default_box_pars(n, 64);
  const double edges[] = {0, 1, 5, 10, 20, 30, 61};
  printf("default field, %d^3 cubes, closed\n", n);
  printf("%3s %9s %9s %12s %12s %9s %9s  min-angle histogram [0,1) [1,5) [5,10) [10,20) [20,30) [30,60] deg\n", "K",
         "time s", "faces", "grid evals", "extra evals", "zero-area", "dup-pos");
  for (int K : ks) {
    bag_meshsink bag;
    mt_indexed_stats st;
    mt_indexed_options o;
    o.refine = K;
    o.stats = &st;
    const auto t0 = std::chrono::steady_clock::now();
    if (mt_mesh_indexed(p, o, bag).code < 0) return 1;
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    long zero = 0;
    long hist[6] = {0, 0, 0, 0, 0, 0};
    const std::vector<float>& v = bag.vertices;
    for (size_t f = 0; f < bag.faces.size(); f += 3) {
      const float* a = &v[3 * size_t{bag.faces[f]}];
      const float* b = &v[3 * size_t{bag.faces[f + 1]}];
      const float* c = &v[3 * size_t{bag.faces[f + 2]}];
      const float ux = b[0] - a[0], uy = b[1] - a[1], uz = b[2] - a[2];
      const float wx = c[0] - a[0], wy = c[1] - a[1], wz = c[2] - a[2];
      if (uy * wz - uz * wy == 0.0f && uz * wx - ux * wz == 0.0f && ux * wy - uy * wx == 0.0f) zero++;
      const double m = min_angle(a, b, c);
      for (int h = 0; h < 6; h++)
        if (m >= edges[h] && m < edges[h + 1]) hist[h]++;
    }
    std::vector<std::array<float, 3>> pos(v.size() / 3);
    for (size_t i = 0; i < pos.size(); i++) pos[i] = {v[3 * i], v[3 * i + 1], v[3 * i + 2]};
    std::sort(pos.begin(), pos.end());
    long dup = 0;
    for (size_t i = 1; i < pos.size(); i++) dup += pos[i] == pos[i - 1];
    const double nf = static_cast<double>(bag.nfaces());
    printf("%3d %9.2f %9ld %12ld %12ld %9ld %9ld  ", K, s, bag.nfaces(), st.evaluations, st.refine_evaluations, zero,
           dup);
    for (int h = 0; h < 6; h++) printf(" %5.1f%%", 100.0 * hist[h] / nf);
    printf("\n");
    fflush(stdout);
  }
  return 0;
}
