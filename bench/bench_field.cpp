// Field nanoseconds per evaluation on one thread, for every choice of code
// this machine can run, on the same samples: the corner points of the
// default box's n^3 grid, fed row by row (rows of n points, or of the given
// length: the host mesher's calls take 512), with the default record (64
// iterations, level 2.0, escape radius 10.0). Also checks that every choice
// returned the scalar field's bits, and counts the map's updates per
// evaluation with the cycle shortcut (what the field makes) and without it
// (the plain loop).
//
//   bench_field [n=64] [repeats=3] [row=n] [iterations=64] [power=8] [escape|distance]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "vyncufracls_function.hpp"
#include "vyncufracls_function_simd.hpp"
#include "vynculib3.hpp"

using namespace vyncuda;
using namespace vyncuda::fractallevelset;

int main(int argc, char** argv) {
  const int n = argc > 1 ? std::atoi(argv[1]) : 64;
  const int repeats = argc > 2 ? std::atoi(argv[2]) : 3;
  const int row_length = argc > 3 ? std::atoi(argv[3]) : n;
  const int iterations = argc > 4 ? std::atoi(argv[4]) : 64;
  const float power = argc > 5 ? static_cast<float>(std::atof(argv[5])) : 8.0f;
  const bool distance = argc > 6 && std::strcmp(argv[6], "distance") == 0;
  if (n < 1 || repeats < 1 || row_length < 1 || iterations < 0) {
    std::printf("usage: bench_field [n>=1] [repeats>=1] [row>=1] [iterations>=0]\n");
    return 0;
  }

  // Corner points as the cube grid forms them: lo + i * (hi - lo) / n.
  const float lo = -1.2f, hi = 1.2f;
  const float d = (hi - lo) / static_cast<float>(n);
  std::vector<float> coord(n);
  for (int i = 0; i < n; i++) coord[i] = lo + static_cast<float>(i) * d;
  const long count = static_cast<long>(n) * n * n;
  std::vector<float> x(count), y(count), z(count);
  for (long s = 0; s < count; s++) {
    x[s] = coord[s % n];
    y[s] = coord[(s / n) % n];
    z[s] = coord[s / (static_cast<long>(n) * n)];
  }

  main_functionpars fp;
  fp.fractaliter = iterations;
  fp.threshold = 2.0f;
  fp.freezethresh = 10.0f;
  fp.exponent = 8.0f;
  fp.isjulia = false;
  fp.juliac = cuvec3f();
  fp.power = power;
  fp.kind = distance ? mt_field_distance : mt_field_escape;
  fp.de_epsilon = 0.5f * d;

  std::printf("bench_field: %d^3 = %ld corner points of the default box, %d iterations, power %g, %s field, rows of "
              "%d, one thread\n",
              n, count, iterations, static_cast<double>(power), distance ? "distance" : "escape-time", row_length);
  {
    long with = 0, without = 0;
    for (long s = 0; s < count; s++) {
      const cuvec3f p(x[s], y[s], z[s]);
      with += field_orbit_of(p, fp, true).updates;
      without += field_orbit_of(p, fp, false).updates;
    }
    const double c = static_cast<double>(count);
    std::printf("  updates per evaluation: %.2f with the cycle shortcut, %.2f without (%.0f%% saved)\n", with / c,
                without / c, without > 0 ? 100.0 * (1.0 - static_cast<double>(with) / without) : 0.0);
  }
  const field_isa saved = get_field_isa();
  std::vector<float> reference;
  double scalar_ns = 0.0;
  for (field_isa isa : {field_isa_nofma, field_isa_scalar, field_isa_avx2, field_isa_avx512}) {
    if (set_field_isa(isa) != vyncu_success) {
      std::printf("  %-7s not available on this machine or build\n", field_isa_name(isa));
      continue;
    }
    std::vector<float> out(count);
    double best = 0.0;
    for (int r = 0; r < repeats; r++) {
      const auto t0 = std::chrono::steady_clock::now();
      for (long row = 0; row < count; row += row_length)
        main_function_batch(x.data() + row, y.data() + row, z.data() + row,
                            static_cast<int>(std::min<long>(row_length, count - row)), fp, out.data() + row);
      const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      if (r == 0 || t < best) best = t;
    }
    const double ns = best * 1e9 / static_cast<double>(count);
    if (isa == field_isa_scalar) scalar_ns = ns;
    const char* check = "";
    if (isa == field_isa_nofma) {
      check = "(its own family: not compared)";
    } else if (reference.empty()) {
      reference = out;
    } else {
      check = std::memcmp(reference.data(), out.data(), count * sizeof(float)) == 0 ? "same bits as scalar"
                                                                                     : "DIFFERENT BITS FROM SCALAR";
    }
    std::printf("  %-7s %8.1f ns/evaluation", field_isa_name(isa), ns);
    if (scalar_ns > 0.0 && isa != field_isa_scalar && isa != field_isa_nofma)
      std::printf("  %5.2fx scalar", scalar_ns / ns);
    std::printf("  %s\n", check);
  }
  set_field_isa(saved);
  return 0;
}
