// The welded formats (PLY, OBJ, 3MF, and STL with a welding option) as a
// user meets them when the write fails or the mesh is odd: a full disk,
// /dev/full, a read-only target, a pipe, an empty mesh. A failure is the
// driver's line naming the file, then one line with the reason, exit 1, the
// old file as it was and nothing left behind; never an abort.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/files.hpp"
#include "support/fulldisk.hpp"
#include "support/meshreaders.hpp"
#include "support/process.hpp"
#include "support/read3mf.hpp"

using vyntest::slurp;

namespace {

const std::string kOld = "the previous run's file\n";
const std::string kDefault = "Nx = 32\nNy = 32\nNz = 32\n";
const std::string kSmall = "Nx = 8\nNy = 8\nNz = 8\n";
// A box the bulb does not reach: no sample is inside, the mesh is empty.
const std::string kEmpty = "xyz_min = 5 5 5\nxyz_max = 6 6 6\nNx = 4\nNy = 4\nNz = 4\n";

struct welded_format {
  const char* name;
  const char* file;    // the output's name, which with the options chooses the format
  const char* format;  // the --format that a name without extension needs
  std::vector<std::string> options;
};
void PrintTo(const welded_format& f, std::ostream* os) { *os << f.name; }

const welded_format kFormats[] = {
    {"ply", "m.ply", "ply", {}},
    {"plyText", "m.ply", "ply", {"--ascii"}},
    {"obj", "m.obj", "obj", {}},
    {"threemf", "m.3mf", "3mf", {}},
    {"weldedBinaryStl", "m.stl", "binary-stl", {"--refine", "4"}},
    {"weldedAsciiStl", "m.stl", "ascii-stl", {"--refine", "4"}},
};

std::string last_line(const std::string& s) {
  std::string t = s;
  if (!t.empty() && t.back() == '\n') t.pop_back();
  const size_t nl = t.rfind('\n');
  return nl == std::string::npos ? t : t.substr(nl + 1);
}

class WeldedWrite : public ::testing::TestWithParam<welded_format> {
 protected:
  vyntest::run_result run(const std::string& input, const std::string& output) {
    std::vector<std::string> args = {input, output, "--format", GetParam().format};
    args.insert(args.end(), GetParam().options.begin(), GetParam().options.end());
    return vyntest::run_program(vyntest::tool_path(), args, dir_.path());
  }
  std::string in_dir(const std::string& name) const { return dir_.path() + "/" + name; }
  void write(const std::string& name, const std::string& text) { std::ofstream(in_dir(name), std::ios::binary) << text; }
  std::vector<std::string> leftovers(const std::string& folder) const {
    std::vector<std::string> r;
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
      const std::string name = e.path().filename().string();
      if (name.find(".part-") != std::string::npos || name.find("scratch") != std::string::npos) r.push_back(name);
    }
    return r;
  }
  void expect_failure_lines(const vyntest::run_result& r, const std::string& target, const std::string& reason) {
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_EQ(r.err.find("terminate called"), std::string::npos) << r.err;
    EXPECT_EQ(last_line(r.out), "inputmain error: could not write " + target + ".");
    EXPECT_EQ(last_line(r.err), "inputmain error: " + target + ": " + reason + "; whatever was there is left as it was")
        << r.err;
  }

  vyntest::temp_dir dir_{"vyn_weldedwrites_"};
};

// A small tmpfs as root; skipped where it cannot be mounted.
TEST_P(WeldedWrite, FullDiskSaysSoAndLeavesTheOldFile) {
  if (geteuid() != 0) GTEST_SKIP() << "a full disk is a small tmpfs, which needs root to mount";
  const std::string disk = in_dir("disk");
  ASSERT_EQ(mkdir(disk.c_str(), 0755), 0);
  const vyntest::small_tmpfs full(disk, "size=512k");
  if (!full.mounted()) GTEST_SKIP() << "could not mount a tmpfs: " << full.error();
  write("default.inp", kDefault);
  const std::string target = std::string("disk/") + GetParam().file;
  write(target, kOld);
  const vyntest::run_result r = run("default.inp", target);
  expect_failure_lines(r, target, std::strerror(ENOSPC));
  EXPECT_EQ(slurp(in_dir(target)), kOld);
  EXPECT_TRUE(leftovers(disk).empty());
}

// /dev/full itself, written in place.
TEST_P(WeldedWrite, DevFullSaysSo) {
  write("default.inp", kDefault);
  const vyntest::run_result r = run("default.inp", "/dev/full");
  expect_failure_lines(r, "/dev/full", std::strerror(ENOSPC));
  struct stat st;
  ASSERT_EQ(stat("/dev/full", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
}

// A read-only file is refused before meshing with the words the STL has.
TEST_P(WeldedWrite, ReadOnlyTargetIsRefusedAsReadOnly) {
  write("small.inp", kSmall);
  write(GetParam().file, kOld);
  ASSERT_EQ(chmod(in_dir(GetParam().file).c_str(), 0444), 0);
  const vyntest::run_result r = run("small.inp", GetParam().file);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(last_line(r.out), std::string("inputmain error: could not open ") + GetParam().file + " for writing.");
  EXPECT_EQ(r.err, std::string("inputmain error: ") + GetParam().file + " is read-only; it is left as it is\n");
  EXPECT_EQ(slurp(in_dir(GetParam().file)), kOld);
  EXPECT_TRUE(leftovers(dir_.path()).empty());
}

// An empty mesh is written like any other: exit 0 and a file its reader
// takes (for 3MF a model without objects, as 3MF has no empty mesh object).
TEST_P(WeldedWrite, EmptyMeshIsWritten) {
  write("empty.inp", kEmpty);
  const vyntest::run_result r = run("empty.inp", GetParam().file);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.err.find("marchingtets_indexed: 0 vertices, 0 faces"), std::string::npos) << r.err;
  const std::string path = in_dir(GetParam().file);
  const std::string name = GetParam().name;
  std::string why;
  if (name == "threemf") {
    vyntest::threemf_file t;
    ASSERT_TRUE(vyntest::read_3mf(path, t, &why)) << why;
    EXPECT_EQ(t.objects, 0);
  } else if (name == "ply" || name == "plyText") {
    vyntest::indexed_file m;
    ASSERT_TRUE(vyntest::read_ply(path, m, &why)) << why;
    EXPECT_TRUE(m.faces.empty());
  } else if (name == "obj") {
    vyntest::indexed_file m;
    ASSERT_TRUE(vyntest::read_obj(path, m, &why)) << why;
    EXPECT_TRUE(m.faces.empty());
  } else if (name == "weldedBinaryStl") {
    vyntest::soup_file s;
    ASSERT_TRUE(vyntest::read_binary_stl(path, s, &why)) << why;
    EXPECT_TRUE(s.triangles.empty());
  } else {
    vyntest::soup_file s;
    ASSERT_TRUE(vyntest::read_ascii_stl(path, s, &why)) << why;
    EXPECT_TRUE(s.triangles.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, WeldedWrite, ::testing::ValuesIn(kFormats),
                         [](const ::testing::TestParamInfo<welded_format>& i) { return std::string(i.param.name); });

// 3MF to a pipe (/dev/stdout read by cat): lib3mf's package is made in a
// scratch file, so the pipe gets the whole package, the one a regular file
// gets.
TEST(WeldedPipe, ThreeMfToAPipeIsThePackage) {
  const vyntest::temp_dir dir("vyn_weldedwrites_");
  std::ofstream(dir.path() + "/small.inp") << kSmall;
  ASSERT_EQ(vyntest::run_program(vyntest::tool_path(), {"small.inp", "plain.3mf"}, dir.path()).status, 0);
  const vyntest::run_result r = vyntest::run_program(
      "/bin/sh", {"-c", "\"$0\" small.inp /dev/stdout --format 3mf | cat > piped.bin", vyntest::tool_path()},
      dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err.find("terminate called"), std::string::npos) << r.err;
  const std::string piped = slurp(dir.path() + "/piped.bin");
  const std::string package = slurp(dir.path() + "/plain.3mf");
  ASSERT_FALSE(package.empty());
  // The console lines may share the pipe.
  EXPECT_NE(piped.find(package), std::string::npos) << piped.size() << " bytes piped, " << package.size() << " expected";
}

}  // namespace
