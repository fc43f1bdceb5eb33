// The tool's output formats as a user meets them: chosen by --format or the
// output name, read back by our own readers and lib3mf, the same welded
// mesh in every indexed format, binary STL equal to the ASCII file, the
// host mesher standing in for --backend gpu, --size-mm and --scale, and
// admesh on a refined binary STL.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "support/files.hpp"
#include "support/meshcheck.hpp"
#include "support/meshreaders.hpp"
#include "support/process.hpp"
#include "support/read3mf.hpp"
#include "support/text.hpp"
#include "vyncufracls_stlwriter.hpp"

using vyntest::exists;
using vyntest::slurp;

namespace {

// Each TEST_F gets a new fixture object and so its own temporary directory. The tool runs in that
// directory, so arguments use bare file names, while the test process must go through in_dir() to
// reach the same files.
class MeshFormats : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here makes gtest skip the test body, so no test runs with an empty directory
    // path.
    ASSERT_FALSE(dir_.path().empty());
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before the tool reads it.
    std::ofstream(in_dir("grid.inp")) << "Nx = 24\nNy = 21\nNz = 27\n";
    // A box that cuts the solid.
    std::ofstream(in_dir("cut.inp")) << "xyz_min = -0.7 -0.6 -0.8\nxyz_max = 0.7 0.8 0.6\nNx = 20\nNy = 20\nNz = 20\n";
  }
  std::string in_dir(const std::string& name) const { return dir_.path() + "/" + name; }
  vyntest::run_result run(const std::string& args) {
    return vyntest::run_program(vyntest::tool_path(), vyntest::words(args), dir_.path());
  }
  // The reader is picked from the name, not the content, and a name without .obj or .3mf goes to
  // the PLY reader. A failed read is a non-fatal failure, and the caller still gets f as it
  // stands, so tests check sizes before they index into it.
  vyntest::indexed_file read(const std::string& name) {
    vyntest::indexed_file f;
    std::string why;
    const std::string p = in_dir(name);
    bool ok;
    if (name.find(".obj") != std::string::npos) {
      ok = vyntest::read_obj(p, f, &why);
    } else if (name.find(".3mf") != std::string::npos) {
      vyntest::threemf_file t;
      ok = vyntest::read_3mf(p, t, &why);
      EXPECT_TRUE(t.manifold_and_oriented);
      f = t.mesh;
    } else {
      ok = vyntest::read_ply(p, f, &why);
    }
    EXPECT_TRUE(ok) << name << ": " << why;
    return f;
  }
  vyntest::temp_dir dir_{"vyn_formats_"};
};

TEST_F(MeshFormats, IndexedFormatsHoldOneClosedOutwardMesh) {
  for (const char* out : {"m.ply", "m.obj", "m.3mf", "mt.ply"}) {
    // mt.ply is the same grid written as text, to set against the binary m.ply.
    const std::string extra = std::string(out) == "mt.ply" ? " --ascii" : "";
    const vyntest::run_result r = run("grid.inp " + std::string(out) + extra);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // This stderr line shows that the welded mesher ran; the last test relies on its absence for
    // the soup mesher.
    EXPECT_NE(r.err.find("marchingtets_indexed: "), std::string::npos) << r.err;
  }
  const vyntest::indexed_file ply = read("m.ply"), obj = read("m.obj"), tmf = read("m.3mf"), text = read("mt.ply");
  EXPECT_EQ(ply.format, "binary_little_endian");
  EXPECT_EQ(text.format, "ascii");
  const vyntest::manifold_report r = vyntest::check_manifold(ply.vertices, ply.faces);
  EXPECT_TRUE(r.closed_manifold()) << r.str();
  // The sign of the volume shows the winding: a closed mesh with its faces turned inward would
  // come out negative.
  EXPECT_GT(r.volume, 0.0);
  EXPECT_EQ(r.zero_area_faces, 0) << r.str();  // refined by default
  // Two vertices at one position would mean that the weld missed a pair.
  EXPECT_EQ(r.duplicate_positions, 0) << r.str();
  // The same mesh, to the bit in PLY and OBJ, to lib3mf's six decimals (cut, not rounded) in 3MF.
  EXPECT_EQ(obj.vertices, ply.vertices);
  EXPECT_EQ(text.vertices, ply.vertices);
  // Faces are compared index by index, so the formats must agree on the order of vertices and
  // triangles, not just on the shape.
  EXPECT_EQ(obj.faces, ply.faces);
  EXPECT_EQ(text.faces, ply.faces);
  EXPECT_EQ(tmf.faces, ply.faces);
  ASSERT_EQ(tmf.vertices.size(), ply.vertices.size());
  // Cutting after six decimals loses just under 1e-6 at worst (0.1234569 becomes 0.123456, off by
  // 0.9e-6), where rounding would lose at most half of that. The extra 0.1e-6 leaves room for
  // float error.
  for (size_t i = 0; i < ply.vertices.size(); i++) ASSERT_NEAR(tmf.vertices[i], ply.vertices[i], 1.1e-6);
}

TEST_F(MeshFormats, FormatOptionOverridesTheName) {
  ASSERT_EQ(run("grid.inp a.stl --format ply").status, 0);
  vyntest::indexed_file f;
  EXPECT_TRUE(vyntest::read_ply(in_dir("a.stl"), f));
  ASSERT_EQ(run("grid.inp b.ply --format=obj").status, 0);
  EXPECT_TRUE(vyntest::read_obj(in_dir("b.ply"), f));
  const vyntest::run_result bad = run("grid.inp c.ply --format stl");
  EXPECT_EQ(bad.status, 2);
  EXPECT_NE(bad.err.find("inputmain error: --format takes ascii-stl, binary-stl, ply, obj, 3mf, glb or html, not 'stl'"),
            std::string::npos)
      << bad.err;
  EXPECT_FALSE(exists(in_dir("c.ply")));
  for (const char* args : {"--refine 25", "--refine x", "--boundary shut", "--simplify 0", "--simplify 1.5",
                           "--size-mm -3", "--scale 0", "--simplify-error 2"}) {
    const vyntest::run_result r = run(std::string("grid.inp d.ply ") + args);
    EXPECT_EQ(r.status, 2) << args;
    EXPECT_NE(r.err.find("inputmain error: "), std::string::npos) << args << r.err;
  }
}

// Binary STL carries the ASCII file's triangles: formatting its floats as
// the ASCII writer does gives that file's bytes, whichever mesher ran.
TEST_F(MeshFormats, BinaryStlHoldsTheAsciiFilesTriangles) {
  for (const char* backend : {"cpu", "gpu"}) {
    const std::string b = std::string(backend);
    ASSERT_EQ(run("grid.inp a" + b + ".stl --backend " + b).status, 0);
    ASSERT_EQ(run("grid.inp b" + b + ".stl --format binary-stl --backend " + b).status, 0);
    vyntest::soup_file s;
    std::string why;
    ASSERT_TRUE(vyntest::read_binary_stl(in_dir("b" + b + ".stl"), s, &why)) << why;
    // A triangle is nine floats, three corners of x, y and z.
    const long n = static_cast<long>(s.triangles.size() / 9);
    // Without triangles the comparison below would hold for two empty solids and prove nothing.
    ASSERT_GT(n, 0);
    // The buffer has room for the longest possible text of each facet. The formatter returns the
    // end of what it wrote, and only that part is compared.
    std::vector<char> text(static_cast<size_t>(n * vyncuda::fractallevelset::stl_facet_maxchars));
    char* end = vyncuda::fractallevelset::stl_format_facets(text.data(), s.triangles.data(), n);
    // The formatter yields facets alone, so the solid and endsolid lines are added here. On a
    // mismatch only the backend is printed, not two whole files.
    EXPECT_TRUE("solid levelset\n" + std::string(text.data(), end) + "endsolid levelset\n" ==
                slurp(in_dir("a" + b + ".stl")))
        << backend;
  }
}

TEST_F(MeshFormats, GpuBackendWeldsOnTheHostMesherAndSaysSo) {
  const vyntest::run_result g = run("grid.inp g.ply --backend gpu");
  ASSERT_EQ(g.status, 0) << g.err;
  EXPECT_NE(g.err.find("inputmain: ply is welded on the host mesher; --backend gpu does not apply to it\n"),
            std::string::npos)
      << g.err;
  const vyntest::run_result c = run("grid.inp c.ply --backend cpu");
  ASSERT_EQ(c.status, 0);
  // The search leaves out the format name and the prefix, so the note would be found for another
  // format too.
  EXPECT_EQ(c.err.find("welded on the host mesher"), std::string::npos);
  EXPECT_EQ(slurp(in_dir("g.ply")), slurp(in_dir("c.ply")));
}

TEST_F(MeshFormats, BoundaryClosedCapsACutSolidOpenDoesNot) {
  // No --boundary is given here, so this also pins closed as the default for PLY.
  ASSERT_EQ(run("cut.inp closed.ply").status, 0);
  ASSERT_EQ(run("cut.inp open.ply --boundary open").status, 0);
  const vyntest::indexed_file c = read("closed.ply"), o = read("open.ply");
  const vyntest::manifold_report rc = vyntest::check_manifold(c.vertices, c.faces);
  const vyntest::manifold_report ro = vyntest::check_manifold(o.vertices, o.faces);
  EXPECT_TRUE(rc.closed_manifold()) << rc.str();
  EXPECT_GT(rc.volume, 0.0);
  // The rims where the box cuts the solid have a face on one side only; elsewhere no edge may have
  // more than two.
  EXPECT_GT(ro.boundary_edges, 0);
  EXPECT_EQ(ro.nonmanifold_edges, 0);
}

// The extent of the mesh's vertices along each axis.
std::vector<float> extent(const std::vector<float>& v) {
  // The start values lie beyond any real coordinate, so the first vertex replaces them. An empty
  // mesh gives -2e30 on each axis, which fails the lower bound in the size test.
  std::vector<float> lo(3, 1e30f), hi(3, -1e30f), e(3);
  for (size_t i = 0; i < v.size(); i++) {
    // The vertices are one flat x, y, z list, so i % 3 is the axis.
    lo[i % 3] = std::min(lo[i % 3], v[i]);
    hi[i % 3] = std::max(hi[i % 3], v[i]);
  }
  for (int k = 0; k < 3; k++) e[k] = hi[k] - lo[k];
  return e;
}

TEST_F(MeshFormats, SizeMmAndScale) {
  // The cut solid fills its box, whose largest side (1.4) becomes 60 mm;
  // the caps lie within half a cell (1/40 of the side) beyond it.
  ASSERT_EQ(run("cut.inp s.3mf --size-mm 60").status, 0);
  const std::vector<float> e = extent(read("s.3mf").vertices);
  const float largest = *std::max_element(e.begin(), e.end());
  // A cell is 1/20 of the side, 3 mm at this scale. Caps half a cell out at both ends add 1.5 mm
  // twice, giving 63 mm, the upper bound; the lower bound is 57 mm. The 1e-3 allows for rounding.
  EXPECT_GT(largest, 60.0f * (1.0f - 1.0f / 20.0f));
  EXPECT_LE(largest, 60.0f * (1.0f + 1.0f / 20.0f) + 1e-3f);
  ASSERT_EQ(run("cut.inp one.ply").status, 0);
  ASSERT_EQ(run("cut.inp two.ply --scale 2").status, 0);
  const vyntest::indexed_file one = read("one.ply"), two = read("two.ply");
  ASSERT_EQ(one.vertices.size(), two.vertices.size());
  // Equality can be exact because doubling a binary float changes only its exponent, and binary
  // PLY stores the floats without a detour through text.
  for (size_t i = 0; i < one.vertices.size(); i++) ASSERT_EQ(two.vertices[i], 2.0f * one.vertices[i]);
  EXPECT_EQ(one.faces, two.faces);
}

TEST_F(MeshFormats, SimplifiedMeshStaysClosedAndSaysHowMuch) {
  const vyntest::run_result r = run("grid.inp s.ply --simplify 0.3");
  ASSERT_EQ(r.status, 0) << r.err;
  const vyntest::indexed_file f = read("s.ply");
  const vyntest::manifold_report m = vyntest::check_manifold(f.vertices, f.faces);
  EXPECT_TRUE(m.closed_manifold()) << m.str();
  EXPECT_GT(m.volume, 0.0);
  EXPECT_NE(r.err.find("inputmain: simplified "), std::string::npos) << r.err;
  // The count reported must be that of the file read back. The line end closes the number, so 120
  // cannot pass for 1200.
  EXPECT_NE(r.err.find(" triangles to " + std::to_string(m.nfaces) + "\n"), std::string::npos) << r.err;
}

// A refined, closed binary STL: admesh finds no degenerate facets, and
// merging equal vertices (what STL readers do) gives a closed manifold.
TEST_F(MeshFormats, RefinedBinaryStlWeldsBackClosedWithoutDegenerateFacets) {
  ASSERT_EQ(run("grid.inp r.stl --format binary-stl --refine 8 --boundary closed").status, 0);
  vyntest::soup_file s;
  ASSERT_TRUE(vyntest::read_binary_stl(in_dir("r.stl"), s));
  // Merge by exact position.
  std::vector<std::array<float, 3>> pts;
  // STL has no vertex indices, so each corner is taken as a point of its own, in file order.
  for (size_t i = 0; i < s.triangles.size(); i += 3) pts.push_back({s.triangles[i], s.triangles[i + 1], s.triangles[i + 2]});
  std::vector<std::array<float, 3>> uniq = pts;
  // std::unique drops only neighbouring equals, so the sort must come first; the sorted order also
  // serves the binary search below.
  std::sort(uniq.begin(), uniq.end());
  uniq.erase(std::unique(uniq.begin(), uniq.end()), uniq.end());
  std::vector<float> v;
  for (const auto& p : uniq) v.insert(v.end(), p.begin(), p.end());
  // Each corner becomes its position in uniq, which always contains it, since uniq was made from
  // pts. Corners that differ in the last bit stay apart and would show up as open edges, so this
  // also checks that triangles share bit-equal corners.
  std::vector<uint32_t> f;
  for (const auto& p : pts)
    f.push_back(static_cast<uint32_t>(std::lower_bound(uniq.begin(), uniq.end(), p) - uniq.begin()));
  const vyntest::manifold_report m = vyntest::check_manifold(v, f);
  EXPECT_TRUE(m.closed_manifold()) << m.str();
  EXPECT_EQ(m.zero_area_faces, 0);

  // The checks above have already run, so a machine without admesh loses only the second opinion.
  if (!exists("/usr/bin/admesh")) GTEST_SKIP() << "admesh is not installed";
  const vyntest::run_result a = vyntest::run_program("/usr/bin/admesh", {"-e", in_dir("r.stl")});
  EXPECT_TRUE(std::regex_search(a.out, std::regex("Degenerate facets +: +0\n"))) << a.out;
  // The space after the count ends the number, so a longer one with the same first digits does not
  // match.
  EXPECT_TRUE(std::regex_search(a.out, std::regex("Number of facets +: +" + std::to_string(f.size() / 3) + " ")))
      << a.out;
}

TEST_F(MeshFormats, StlOptionsOfTheWeldedMeshKeepTheDefaultOtherwise) {
  // Without an option of the welded mesh the STL is the soup mesher's.
  const vyntest::run_result plain = run("grid.inp p.stl");
  ASSERT_EQ(plain.status, 0);
  EXPECT_NE(plain.out.find("triangle count"), std::string::npos);
  EXPECT_EQ(plain.err.find("marchingtets_indexed"), std::string::npos);
  // Naming the option is enough to switch to the welded mesher, even with a value of 0.
  const vyntest::run_result welded = run("grid.inp w.stl --refine 0");
  ASSERT_EQ(welded.status, 0);
  EXPECT_NE(welded.err.find("marchingtets_indexed"), std::string::npos);
  vyntest::soup_file a, b;
  ASSERT_TRUE(vyntest::read_ascii_stl(in_dir("p.stl"), a));
  ASSERT_TRUE(vyntest::read_ascii_stl(in_dir("w.stl"), b));
  // Only the number of triangles is compared; their order and exact coordinates may differ between
  // the two meshers.
  EXPECT_EQ(a.triangles.size(), b.triangles.size());
}

}  // namespace
