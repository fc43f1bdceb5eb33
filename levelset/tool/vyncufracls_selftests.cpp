#include "vyncufracls_selftests.hpp"

#include <cstdio>

#include "vyncu_util.hpp"
#include "vynculib3.hpp"
#include "vyncufracls_backend.hpp"
#include "vyncufracls_bagoftriangles.hpp"
#include "vyncufracls_console.hpp"
#include "vyncufracls_marchingtets.hpp"
#include "vyncufracls_marchingtets_area.hpp"
#include "vyncufracls_mtcube.hpp"
#if defined(VYN_MPI)
#include "vyncufracls_mpi.hpp"
#endif

namespace vyncuda {
namespace fractallevelset {

void test_tetorientation() {
  mtcube cube;
  cube.corner_min = cuvec3f(0.0f, 0.0f, 0.0f);
  cube.corner_max = cuvec3f(1.0f, 1.0f, 1.0f);
  for (int i = 0; i < mtcube_npoints; i++) {
    const cuvec3f p = cube.get_point(i);
    printf("vertex %d: (%1.3f %1.3f %1.3f)\n", i, static_cast<double>(p.x), static_cast<double>(p.y),
           static_cast<double>(p.z));
  }
  // The cube has volume 1, so tetrahedra that fill it without gaps or overlaps have volumes whose
  // magnitudes add up to 1.000.
  float total = 0.0f;
  for (int t = 0; t < mtcube_ntetrahedra; t++) {
    tetrahedron tet = cube.get_tetrahedron(t);
    const float v = tet.volume();
    total = total + v;
    printf("tet %d: volume: %1.3f, vsign %d\n", t, static_cast<double>(v), tet.volume_sign());
  }
  printf("total volume = %1.3f\n", static_cast<double>(total));
}

void test_mtcube_triangulation() {
  // Corner value a, face-centre value b, centre value c.
  static const float rows[][3] = {{0.0f, 0.0f, 0.0f},  {1.0f, 1.0f, -1.0f},  {-1.0f, -1.0f, 1.0f},
                                  {1.0f, 1.0f, 0.1f},  {1.0f, 1.0f, -0.1f},  {1.0f, 1.0f, -0.25f},
                                  {1.0f, 1.0f, -0.5f}, {0.0f, 0.0f, 1.0f},   {1.0f, -1.0f, -1.0f}};
  mtcube cube;
  cube.corner_min = cuvec3f(-0.5f, -0.5f, -0.5f);
  cube.corner_max = cuvec3f(0.5f, 0.5f, 0.5f);
  for (const auto& r : rows) {
    const float a = r[0], b = r[1], c = r[2];
    // Points 0 to 7 take a, point 8 takes c and the points from 9 up take b. The row (1, 1, -0.25)
    // thus puts the centre alone below zero.
    for (int i = 0; i < 8; i++) cube.fvals[i] = a;
    for (int i = 9; i < mtcube_npoints; i++) cube.fvals[i] = b;
    cube.fvals[8] = c;
    const int n = cube.count_triangles();
    const float area = cube.count_triarea();
    printf("Cube (%1.3f, %1.3f, %1.3f): %d tris, %1.3f area\n", static_cast<double>(a), static_cast<double>(b),
           static_cast<double>(c), n, static_cast<double>(area));
  }
}

float mt_selftest_area(const marchingtet_pars& pars) {
#if defined(VYN_MPI)
  if (mt_mpi_size() > 1) {
    const mt_backend_choice c = mt_get_backend_choice();
    const mt_area_result a = mt_mpi_area(pars, mt_resolve_backend(c.backend), c.nthreads);
    if (!a.error.message.empty()) mt_print_error(a.error, "selftest");
    return a.area;
  }
#endif
  const mt_area_result a = mt_backend_area(pars);
  mt_print_error(a.error, "selftest");
  return a.area;
}

void test_marchingtets() {
  bagoftriangles bag;
  marchingtet_pars pars = make_default_box_pars(125, 64);
  const int psize = pars.Nx * pars.Ny * pars.Nz;

  const float t0 = static_cast<float>(util::time_msec());
  mt_print_error(mt_backend_mesh(pars, &bag), "selftest");
  const float t1 = static_cast<float>(util::time_msec());
  printf("%s: %1.3f msec runtime %d psize\n", mt_backend_mesher_name(), static_cast<double>(t1 - t0), psize);

  const float t2 = static_cast<float>(util::time_msec());
  const float A = mt_selftest_area(pars);
  const float t3 = static_cast<float>(util::time_msec());
  printf("%s: %1.3f msec runtime %d psize\n", mt_backend_area_name(), static_cast<double>(t3 - t2), psize);

  printf("area=%1.3f, area/4pi=%1.3f\n", static_cast<double>(A), static_cast<double>((0.25f * A) / pif));
  bag.save_stl("./testout2.stl");
}

}  // namespace fractallevelset
}  // namespace vyncuda
