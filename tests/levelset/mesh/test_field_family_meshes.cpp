// Meshes of the bulb family: for other powers, Julia constants and the
// distance field, the welded mesh is a closed manifold and the same on every
// choice of field code (the FMA family's scalar, AVX2 and AVX-512 code), and
// the soup meshers (the GPU pipeline on the host runtime and the host
// mesher) give the same triangles; the area pass agrees with both.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "support/host_runtime_only.hpp"
#include "support/meshcheck.hpp"
#include "vyncufracls_backend.hpp"
#include "vyncufracls_bagoftriangles.hpp"
#include "vyncufracls_fieldisa.hpp"
#include "vyncufracls_indexedmesher.hpp"
#include "vyncufracls_trianglesink.hpp"

using namespace vyncuda;
using namespace vyncuda::fractallevelset;

namespace {

struct family_mesh {
  const char* name;
  float power;
  bool julia;
  cuvec3f c;
  int kind;
  float half;  // the box, -half to half on every axis
};

void PrintTo(const family_mesh& c, std::ostream* os) { *os << c.name; }

const family_mesh cases[] = {
    {"power2", 2.0f, false, cuvec3f(), mt_field_escape, 2.0f},
    {"power3", 3.0f, false, cuvec3f(), mt_field_escape, 1.5f},
    {"power5_5", 5.5f, false, cuvec3f(), mt_field_escape, 1.3f},
    {"power12", 12.0f, false, cuvec3f(), mt_field_escape, 1.2f},
    {"julia8", 8.0f, true, cuvec3f(0.35f, -0.2f, 0.45f), mt_field_escape, 1.3f},
    {"distance8", 8.0f, false, cuvec3f(), mt_field_distance, 1.2f},
    {"distance_julia3", 3.0f, true, cuvec3f(-0.4f, 0.3f, 0.2f), mt_field_distance, 1.5f},
};

marchingtet_pars pars_of(const family_mesh& c, int n) {
  marchingtet_pars p =
      make_marchingtet_pars(cuvec3f(-c.half, -c.half, -c.half), cuvec3f(c.half, c.half, c.half), n, n, n, 64, 2.0f,
                            10.0f);
  p.functionpars.power = c.power;
  p.functionpars.julia = c.julia;
  p.functionpars.juliaconst = c.c;
  p.functionpars.kind = c.kind;
  p.functionpars.de_epsilon = mt_half_cell_edge(p);
  return p;
}

bag_meshsink welded(const marchingtet_pars& p) {
  bag_meshsink bag;
  mt_indexed_options o;
  o.closed = true;
  o.refine = 4;
  o.nthreads = 2;
  EXPECT_EQ(mt_mesh_indexed(p, o, bag).code, mt_status_success);
  return bag;
}

std::vector<float> soup(const marchingtet_pars& p, mt_backend b) {
  bagoftriangles bag;
  bag_trianglesink sink(&bag);
  EXPECT_EQ(mt_mesh(p, b, sink, 2).code, mt_status_success);
  const float* d = bag.trianglebuffer.data;
  return std::vector<float>(d, d + 9 * bag.ntriangles());
}

class FamilyMeshes : public ::testing::TestWithParam<family_mesh> {
 protected:
  void SetUp() override { saved_ = get_field_isa(); }
  void TearDown() override { set_field_isa(saved_); }
  field_isa saved_ = field_isa_scalar;
};

TEST_P(FamilyMeshes, ClosedManifoldTheSameOnEveryChoiceOfCode) {
  const marchingtet_pars p = pars_of(GetParam(), 40);
  ASSERT_EQ(set_field_isa(field_isa_scalar), vyncu_success);
  const bag_meshsink ref = welded(p);
  const vyntest::manifold_report r = vyntest::check_manifold(ref.vertices, ref.faces);
  ASSERT_GT(r.nfaces, 1000) << r.str();
  EXPECT_TRUE(r.closed_manifold()) << r.str();
  EXPECT_GT(r.volume, 0.0) << r.str();
  for (field_isa isa : {field_isa_avx2, field_isa_avx512}) {
    if (!field_isa_available(isa)) {
      std::printf("%s: not available on this machine\n", field_isa_name(isa));
      continue;
    }
    ASSERT_EQ(set_field_isa(isa), vyncu_success);
    const bag_meshsink m = welded(p);
    EXPECT_TRUE(m.vertices.size() == ref.vertices.size() &&
                std::memcmp(m.vertices.data(), ref.vertices.data(), m.vertices.size() * sizeof(float)) == 0)
        << field_isa_name(isa) << ": other vertices";
    EXPECT_EQ(m.faces, ref.faces) << field_isa_name(isa);
  }
}

TEST_P(FamilyMeshes, BothSoupMeshersAndTheAreaPassAgree) {
  const marchingtet_pars p = pars_of(GetParam(), 24);
  const std::vector<float> cpu = soup(p, mt_backend_cpu);
  const std::vector<float> gpu = soup(p, mt_backend_gpu);
  ASSERT_GT(cpu.size(), 0u);
  EXPECT_TRUE(cpu.size() == gpu.size() && std::memcmp(cpu.data(), gpu.data(), cpu.size() * sizeof(float)) == 0);
  const float a = mt_area(p, mt_backend_cpu, 2).area, b = mt_area(p, mt_backend_gpu, 2).area;
  EXPECT_EQ(a, b);
  EXPECT_GT(a, 0.0f);
}

INSTANTIATE_TEST_SUITE_P(Maps, FamilyMeshes, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<family_mesh>& i) { return std::string(i.param.name); });

}  // namespace
