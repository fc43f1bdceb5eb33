// The field's options as the tool runs them: --power 8 and --field escape
// are the default's bytes; other powers, a Julia constant and the distance
// field change the mesh; bad values are refused with one line before
// anything is written; a parameter file that sets exponent or isjulia is
// warned about once and meshes as before (the keys stay not consulted); and
// the scan over powers leaves each power's files and the table of D.
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/files.hpp"
#include "support/process.hpp"

namespace {

using vyntest::exists;
using vyntest::slurp;

const std::string kBanner = "VYN Cuda Fractal Levelset Tests.\n";

class FieldOptions : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    std::ofstream(path("grid.inp")) << "Nx = 20\nNy = 18\nNz = 22\n";
    std::ofstream(path("keys.inp")) << "Nx = 20\nNy = 18\nNz = 22\nexponent = 3\nisjulia = 1\njuliac = 0.3 0.2 0.1\n";
  }
  std::string path(const std::string& name) const { return dir_.path() + "/" + name; }
  vyntest::run_result run(std::vector<std::string> args) {
    args.push_back("--quiet");
    return vyntest::run_program(vyntest::tool_path(), args, dir_.path());
  }
  std::string mesh(const std::string& name, std::vector<std::string> args) {
    std::vector<std::string> a = {"grid.inp", name};
    a.insert(a.end(), args.begin(), args.end());
    const vyntest::run_result r = run(a);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    return slurp(path(name));
  }
  vyntest::temp_dir dir_{"vyn_field_options_"};
};

TEST_F(FieldOptions, PowerEightAndEscapeAreTheDefaultsBytes) {
  const std::string plain = mesh("plain.stl", {});
  ASSERT_GT(plain.size(), 1000u);
  EXPECT_EQ(mesh("eight.stl", {"--power", "8"}), plain);
  EXPECT_EQ(mesh("eight2.stl", {"--power=8.0", "--field", "escape"}), plain);
  EXPECT_EQ(mesh("eps.stl", {"--de-epsilon", "0.3"}), plain) << "the level of the distance field only";
  const std::string ply = mesh("plain.ply", {});
  EXPECT_EQ(mesh("eight.ply", {"--power", "8"}), ply);
}

TEST_F(FieldOptions, TheFamilyChangesTheMesh) {
  const std::string plain = mesh("plain.stl", {});
  for (const std::vector<std::string>& a :
       std::vector<std::vector<std::string>>{{"--power", "3"},
                                             {"--power", "5.5"},
                                             {"--julia", "0.35,-0.2,0.45"},
                                             {"--field", "distance"},
                                             {"--field", "distance", "--de-epsilon", "0.01"}}) {
    const std::string m = mesh("family.stl", a);
    EXPECT_GT(m.size(), 1000u) << a[0];
    EXPECT_NE(m, plain) << a[0];
  }
  EXPECT_NE(mesh("d1.stl", {"--field", "distance"}), mesh("d2.stl", {"--field", "distance", "--de-epsilon", "0.01"}));
}

TEST_F(FieldOptions, BadValuesAreRefusedWithOneLine) {
  const struct {
    std::vector<std::string> args;
    const char* line;
  } cases[] = {
      {{"--power", "0"}, "inputmain error: --power takes a finite power above 0, not '0'\n"},
      {{"--power", "-2"}, "inputmain error: --power takes a finite power above 0, not '-2'\n"},
      {{"--power", "inf"}, "inputmain error: --power takes a finite power above 0, not 'inf'\n"},
      {{"--power", "nan"}, "inputmain error: --power takes a finite power above 0, not 'nan'\n"},
      {{"--power", "1e39"}, "inputmain error: --power takes a finite power above 0, not '1e39'\n"},
      {{"--julia", "1,2"}, "inputmain error: --julia takes a constant X,Y,Z of three finite numbers, not '1,2'\n"},
      {{"--julia", "1,2,3,4"},
       "inputmain error: --julia takes a constant X,Y,Z of three finite numbers, not '1,2,3,4'\n"},
      {{"--julia", "1,,3"}, "inputmain error: --julia takes a constant X,Y,Z of three finite numbers, not '1,,3'\n"},
      {{"--julia", "0,0,nan"},
       "inputmain error: --julia takes a constant X,Y,Z of three finite numbers, not '0,0,nan'\n"},
      {{"--de-epsilon", "0"}, "inputmain error: --de-epsilon takes a finite length above 0, not '0'\n"},
      {{"--de-epsilon", "-1e-3"}, "inputmain error: --de-epsilon takes a finite length above 0, not '-1e-3'\n"},
      {{"--field", "both"}, "inputmain error: --field takes escape or distance, not 'both'\n"},
      {{"--scan-powers", "2,0"},
       "inputmain error: --scan-powers takes comma-separated finite powers above 0, not '2,0'\n"},
      {{"--scan-powers", "2,3"}, "inputmain error: --scan-powers needs --scan PREFIX\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> a = {"grid.inp", "out.stl"};
    a.insert(a.end(), c.args.begin(), c.args.end());
    const vyntest::run_result r = run(a);
    EXPECT_EQ(r.status, 2) << c.args[0] << " " << c.args[1];
    EXPECT_EQ(r.out, kBanner) << c.args[1];
    EXPECT_EQ(r.err, c.line) << c.args[1];
    EXPECT_FALSE(exists(path("out.stl"))) << c.args[1];
  }
}

TEST_F(FieldOptions, TheFilesKeysAreWarnedAboutOnceAndNotConsulted) {
  const vyntest::run_result plain = run({"grid.inp", "plain.stl"});
  ASSERT_EQ(plain.status, 0);
  EXPECT_EQ(plain.err, "");
  const vyntest::run_result keys = run({"keys.inp", "keys.stl"});
  ASSERT_EQ(keys.status, 0);
  EXPECT_EQ(keys.err,
            "inputmain warning: the parameter file's exponent and isjulia are not consulted; --power and --julia set "
            "the map\n");
  EXPECT_EQ(slurp(path("keys.stl")), slurp(path("plain.stl")));
  // The options set the map whatever the file says.
  const vyntest::run_result three = run({"keys.inp", "three.stl", "--power", "3"});
  ASSERT_EQ(three.status, 0);
  EXPECT_EQ(slurp(path("three.stl")), mesh("grid3.stl", {"--power", "3"}));
}

TEST_F(FieldOptions, TheScanOverPowersLeavesEachPowersFilesAndTheTable) {
  const vyntest::run_result r =
      run({"--scan", "pw", "--scan-powers", "3,5.5", "--scan-iterations", "8,16", "--scan-sizes", "8,12,16"});
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char* p : {"pw", "pw-p3", "pw-p5.5"})
    for (const char* ext : {".csv", ".json", ".svg"}) EXPECT_TRUE(exists(path(std::string(p) + ext))) << p << ext;
  const std::string csv = slurp(path("pw.csv"));
  EXPECT_EQ(csv.rfind("power,iterations,points,D,D_stderr,local_slopes\n", 0), 0u) << csv;
  for (const char* row : {"\n3,8,3,", "\n3,16,3,", "\n5.5,8,3,", "\n5.5,16,3,"})
    EXPECT_NE(csv.find(row), std::string::npos) << row << " in\n" << csv;
  EXPECT_NE(slurp(path("pw-p5.5.json")).find("\"field\": \"power-5.5 bulb\""), std::string::npos);
  EXPECT_NE(slurp(path("pw.svg")).find("data-power=\"5.5\""), std::string::npos);
  // Each power's own scan is the scan of that power alone.
  const vyntest::run_result one =
      run({"--scan", "one", "--power", "5.5", "--scan-iterations", "8,16", "--scan-sizes", "8,12,16"});
  ASSERT_EQ(one.status, 0) << one.err;
  const std::string a = slurp(path("one.csv")), b = slurp(path("pw-p5.5.csv"));
  auto areas = [](const std::string& s) {
    std::string o;
    size_t pos = 0;
    while ((pos = s.find('\n', pos)) != std::string::npos && pos + 1 < s.size()) {
      const size_t end = s.find('\n', pos + 1);
      std::string line = s.substr(pos + 1, end - pos - 1);
      size_t c = 0;
      for (int k = 0; k < 5 && c != std::string::npos; k++) c = line.find(',', c + 1);
      o += line.substr(0, c) + "\n";
      pos = end;
    }
    return o;
  };
  EXPECT_EQ(areas(a), areas(b));
}

}  // namespace
