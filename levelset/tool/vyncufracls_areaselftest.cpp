#include "vyncufracls_areaselftest.hpp"

#include <cstdio>

#include "vyncu_util.hpp"
#include "vyncufracls_backend.hpp"
#include "vyncufracls_pars.hpp"
#include "vyncufracls_selftests.hpp"

namespace vyncuda {
namespace fractallevelset {

void hausdorff_test1a(int iterations, int n, float& runtime, float& area, float& scaledarea) {
  marchingtet_pars pars = make_default_box_pars(n, iterations);

  const float d = (pars.xyz_max.x - pars.xyz_min.x) / static_cast<float>(n);
  const float t0 = static_cast<float>(util::time_msec());
  area = mt_selftest_area(pars);
  runtime = static_cast<float>(util::time_msec()) - t0;
  scaledarea = area / d / d;
}

void hausdorff_scan(const int* iterations, int niterations, int nfirst, int nruns) {
  for (int i = 0; i < niterations; i++) {
    int n = nfirst;
    for (int r = 0; r < nruns; r++, n *= 2) {
      float runtime = 0.0f, area = 0.0f, scaledarea = 0.0f;
      hausdorff_test1a(iterations[i], n, runtime, area, scaledarea);
      printf("%d,%d,%1.6g,%1.6g,%1.6g\n", iterations[i], n, static_cast<double>(runtime),
             static_cast<double>(area), static_cast<double>(scaledarea));
      fflush(stdout);
    }
    printf("\n");
  }
}

void hausdorff_test() {
  static const int iterations[] = {32, 64, 128, 256};
  hausdorff_scan(iterations, 4, 32, 5);
}

}  // namespace fractallevelset
}  // namespace vyncuda
