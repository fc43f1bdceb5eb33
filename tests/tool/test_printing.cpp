// Printable output as a user asks for it: --print in each format it picks,
// --keep-largest and --min-part counting bodies, --base along a chosen axis
// at the asked height, --size-mm as the written object's largest extent,
// and the refusals, each file read back as its readers read it and checked
// with the manifold checker.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <string>
#include <vector>

#include "support/files.hpp"
#include "support/meshcheck.hpp"
#include "support/meshreaders.hpp"
#include "support/process.hpp"
#include "support/read3mf.hpp"
#include "support/text.hpp"

namespace {

struct box {
  float lo[3] = {1e30f, 1e30f, 1e30f}, hi[3] = {-1e30f, -1e30f, -1e30f};
  float largest() const { return std::max({hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]}); }
};
box box_of(const std::vector<float>& v) {
  box b;
  for (size_t i = 0; i < v.size(); i++) {
    b.lo[i % 3] = std::min(b.lo[i % 3], v[i]);
    b.hi[i % 3] = std::max(b.hi[i % 3], v[i]);
  }
  return b;
}

// An STL's triangles welded by exact position, as slicers read them.
vyntest::indexed_file weld(const vyntest::soup_file& s) {
  std::vector<std::array<float, 3>> pts;
  for (size_t i = 0; i < s.triangles.size(); i += 3) pts.push_back({s.triangles[i], s.triangles[i + 1], s.triangles[i + 2]});
  std::vector<std::array<float, 3>> uniq = pts;
  std::sort(uniq.begin(), uniq.end());
  uniq.erase(std::unique(uniq.begin(), uniq.end()), uniq.end());
  vyntest::indexed_file f;
  for (const auto& p : uniq) f.vertices.insert(f.vertices.end(), p.begin(), p.end());
  for (const auto& p : pts)
    f.faces.push_back(static_cast<uint32_t>(std::lower_bound(uniq.begin(), uniq.end(), p) - uniq.begin()));
  return f;
}

class Printing : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    // The default field and box: thousands of specks and bubbles beside the bulb.
    std::ofstream(in_dir("bulb.inp")) << "Nx = 40\nNy = 40\nNz = 40\n";
  }
  std::string in_dir(const std::string& name) const { return dir_.path() + "/" + name; }
  vyntest::run_result run(const std::string& args) {
    return vyntest::run_program(vyntest::tool_path(), vyntest::words(args), dir_.path());
  }
  // The mesh of a written file, whatever its format (STL welded).
  vyntest::indexed_file read(const std::string& name) {
    const std::string p = in_dir(name);
    vyntest::indexed_file f;
    std::string why;
    bool ok = false;
    if (name.find(".3mf") != std::string::npos) {
      vyntest::threemf_file t;
      ok = vyntest::read_3mf(p, t, &why);
      EXPECT_TRUE(t.manifold_and_oriented);
      f = t.mesh;
    } else if (name.find(".stl") != std::string::npos) {
      vyntest::soup_file s;
      ok = vyntest::read_binary_stl(p, s, &why);
      f = weld(s);
    } else {
      ok = vyntest::read_ply(p, f, &why);
    }
    EXPECT_TRUE(ok) << name << ": " << why;
    return f;
  }
  vyntest::manifold_report check(const std::string& name) { return check_of(read(name)); }
  static vyntest::manifold_report check_of(const vyntest::indexed_file& f) {
    return vyntest::check_manifold(f.vertices, f.faces);
  }
  vyntest::temp_dir dir_{"vyn_printing_"};
};

struct print_case {
  const char* name;
  const char* args;
  const char* file;
  const char* magic;  // the file's first bytes
};
void PrintTo(const print_case& c, std::ostream* os) { *os << c.name; }

class PrintOption : public Printing, public ::testing::WithParamInterface<print_case> {};

TEST_P(PrintOption, OneClosedBodyOfTheSizeOnAFlatBase) {
  const print_case& c = GetParam();
  const vyntest::run_result r = run(std::string("bulb.inp ") + c.args);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(vyntest::slurp(in_dir(c.file)).compare(0, std::string(c.magic).size(), c.magic), 0);
  EXPECT_NE(r.err.find("inputmain: kept 1 of "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("inputmain: base cut 1 mm above the lowest point along z"), std::string::npos) << r.err;
  const vyntest::indexed_file f = read(c.file);
  const vyntest::manifold_report m = check_of(f);
  EXPECT_TRUE(m.closed_manifold()) << m.str();
  EXPECT_EQ(m.components, 1) << m.str();
  EXPECT_GT(m.volume, 0.0);
  const box b = box_of(f.vertices);
  EXPECT_NEAR(b.largest(), 60.0f, 1e-3f);
  // It stands on its cap: more than a few vertices on the floor.
  long floor = 0;
  for (size_t i = 2; i < f.vertices.size(); i += 3) floor += f.vertices[i] == b.lo[2] ? 1 : 0;
  EXPECT_GT(floor, 8);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, PrintOption,
    ::testing::Values(print_case{"threemf_by_name", "p.3mf --print 60", "p.3mf", "PK"},
                      print_case{"binary_stl_by_name", "p.stl --print 60", "p.stl", "binary STL written by"},
                      print_case{"binary_stl_for_any_other_name", "p.out.stl --print 60", "p.out.stl",
                                 "binary STL written by"},
                      print_case{"ply_by_format", "p.ply --print 60 --format ply", "p.ply", "ply\n"}),
    [](const ::testing::TestParamInfo<print_case>& i) { return std::string(i.param.name); });

TEST_F(Printing, KeepLargestAndMinPartCountTheBodies) {
  ASSERT_EQ(run("bulb.inp all.ply").status, 0);
  const vyntest::run_result one = run("bulb.inp one.ply --keep-largest");
  ASSERT_EQ(one.status, 0) << one.err;
  const vyntest::run_result some = run("bulb.inp some.ply --min-part=1e-5");
  ASSERT_EQ(some.status, 0) << some.err;
  const vyntest::manifold_report all = check("all.ply"), m1 = check("one.ply"), ms = check("some.ply");
  for (const auto* m : {&all, &m1, &ms}) EXPECT_TRUE(m->closed_manifold()) << m->str();
  EXPECT_GT(all.components, 100);  // the specks a slicer would see as parts
  EXPECT_EQ(m1.components, 1);
  EXPECT_GT(ms.components, 1);
  EXPECT_LT(ms.components, all.components);
  // The largest body holds nearly all the volume.
  EXPECT_GT(m1.volume, 0.99 * all.volume);
  EXPECT_NE(one.err.find("inputmain: kept 1 of "), std::string::npos) << one.err;
  EXPECT_NE(one.err.find(" cavities\n"), std::string::npos) << one.err;
}

// In box units (no size): along y, the bulb's polar axis, the floor lies
// the asked height above the body's lowest point, exactly in float.
TEST_F(Printing, BaseAlongTheBuildAxisAtTheHeight) {
  ASSERT_EQ(run("bulb.inp body.ply --keep-largest").status, 0);
  const vyntest::run_result r = run("bulb.inp base.ply --keep-largest --base 0.05 --build-axis y");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("inputmain: base cut 0.05 box units above the lowest point along y"), std::string::npos)
      << r.err;
  const vyntest::indexed_file body = read("body.ply"), base = read("base.ply");
  const vyntest::manifold_report m = check_of(base);
  EXPECT_TRUE(m.closed_manifold()) << m.str();
  EXPECT_EQ(m.components, 1);
  const box bb = box_of(body.vertices), b = box_of(base.vertices);
  EXPECT_NEAR(b.lo[1], bb.lo[1] + 0.05f, 1e-5f);
  EXPECT_EQ(b.hi[1], bb.hi[1]);
  EXPECT_LT(m.volume, check_of(body).volume);
}

// --size-mm is the written object's largest extent, and --scale multiplies after it.
TEST_F(Printing, SizeMmIsTheLargestExtentOfWhatIsWritten) {
  ASSERT_EQ(run("bulb.inp s.ply --size-mm 60").status, 0);
  ASSERT_EQ(run("bulb.inp t.ply --size-mm 60 --scale 2").status, 0);
  ASSERT_EQ(run("bulb.inp k.ply --size-mm 60 --keep-largest").status, 0);
  EXPECT_NEAR(box_of(read("s.ply").vertices).largest(), 60.0f, 1e-3f);
  EXPECT_NEAR(box_of(read("t.ply").vertices).largest(), 120.0f, 2e-3f);
  EXPECT_NEAR(box_of(read("k.ply").vertices).largest(), 60.0f, 1e-3f);
}

// The preview behind the printing stages shows the sized object.
TEST_F(Printing, PreviewOfAPrint) {
  const vyntest::run_result r = run("bulb.inp p.3mf --print 60 --preview p.png --preview-size 64");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(vyntest::slurp(in_dir("p.png")).substr(0, 4), "\x89PNG");
}

struct refusal {
  const char* name;
  const char* args;
  int status;
  const char* message;  // on standard error
};
void PrintTo(const refusal& c, std::ostream* os) { *os << c.name; }

class PrintRefusal : public Printing, public ::testing::WithParamInterface<refusal> {};

// A refused run leaves the file that was there as it was.
TEST_P(PrintRefusal, SaysWhyAndKeepsTheOldFile) {
  const refusal& c = GetParam();
  std::ofstream(in_dir("old.ply")) << "old";
  const vyntest::run_result r = run(std::string("bulb.inp old.ply ") + c.args);
  EXPECT_EQ(r.status, c.status) << r.err;
  EXPECT_NE((r.out + r.err).find(c.message), std::string::npos) << r.out << r.err;
  EXPECT_EQ(vyntest::slurp(in_dir("old.ply")), "old");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PrintRefusal,
    ::testing::Values(
        refusal{"base_above_the_top", "--base 5", 1,
                "inputmain error: --base: the base is at or above the top of the solid; nothing was written"},
        refusal{"base_of_zero", "--base 0", 2, "inputmain error: --base takes a height above 0, not '0'"},
        refusal{"axis_w", "--base 1 --build-axis w", 2, "inputmain error: --build-axis takes x, y or z, not 'w'"},
        refusal{"min_part_above_1", "--min-part 2", 2,
                "inputmain error: --min-part takes a fraction of the largest body's volume from 0 to 1, not '2'"},
        refusal{"print_without_size", "--print", 2,
                "inputmain error: --print takes a size in millimetres above 0, not ''"}),
    [](const ::testing::TestParamInfo<refusal>& i) { return std::string(i.param.name); });

}  // namespace
