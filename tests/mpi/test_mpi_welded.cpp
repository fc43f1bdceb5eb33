// The welded formats of the tool of the MPI build under mpiexec with 1, 2
// and 4 ranks against the same executable run alone: the same file byte for
// byte, read back (3MF by lib3mf) as the same mesh, and the same console
// lines, on odd grids, both boundaries, refined or
// not; failures on several ranks that exit non-zero with one line, leaving
// the old file and no temporary; what still needs one process refused.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/files.hpp"
#include "support/fulldisk.hpp"
#include "support/meshcheck.hpp"
#include "support/meshreaders.hpp"
#include "support/process.hpp"
#include "support/read3mf.hpp"
#include "mpi_launch.hpp"

using vyntest::slurp;

namespace {

const std::string kBanner = "VYN Cuda Fractal Levelset Tests.\n";

struct welded_case {
  const char* name;
  const char* text;    // parameter file; empty = the shipped example
  const char* output;  // the output's name, which chooses the format
  std::vector<std::string> options;
};

const char kOdd[] = "Nx = 7\nNy = 9\nNz = 11\n";
const char kFlat[] = "Nx = 16\nNy = 5\nNz = 13\n";
const char kTwo[] = "xyz_min = -0.9 -0.2 -0.2\nxyz_max = 0.9 0.2 0.2\nNx = 1\nNy = 1\nNz = 2\n";
const char kCut[] = "xyz_min = -1.2 -0.3 -1.2\nxyz_max = 0.4 1.2 0.7\nNx = 12\nNy = 7\nNz = 15\nfractaliter = 96\n";

const welded_case kCases[] = {
    {"example_ply", "", "out.ply", {}},
    {"odd_ply_open", kOdd, "out.ply", {"--boundary", "open"}},
    {"odd_ascii_ply_unrefined", kOdd, "out.ply", {"--ascii", "--refine", "0"}},
    {"flat_obj", kFlat, "out.obj", {}},
    {"flat_obj_open_unrefined", kFlat, "out.obj", {"--boundary=open", "--refine=0"}},
    {"two_3mf", kTwo, "out.3mf", {"--size-mm", "40"}},
    {"cut_3mf_open", kCut, "out.3mf", {"--boundary", "open"}},
    {"cut_stl_closed", kCut, "out.stl", {"--boundary", "closed"}},
    {"odd_binary_stl_refined", kOdd, "out.stl", {"--format", "binary-stl", "--refine", "4", "--scale", "3"}},
    {"two_stl_open", kTwo, "out.stl", {"--boundary", "open", "--refine", "0"}},
    {"cut_ply_gpu", kCut, "out.ply", {"--backend=gpu"}},
};

class MpiWeldedTest : public vyntest::mpi_launch_test {
 protected:
  MpiWeldedTest() : mpi_launch_test("vyn_mpiwelded_") {}
};

class MpiWeldedSameFile : public MpiWeldedTest, public ::testing::WithParamInterface<int> {};

TEST_P(MpiWeldedSameFile, EveryCaseGivesTheOneProcessFileAndLines) {
  const int n = GetParam();
  for (const welded_case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string input = input_for(c.name, c.text);
    const std::string one = "one." + std::string(c.output), many = "many." + std::string(c.output);
    std::vector<std::string> one_args = {input, one}, many_args = {input, many};
    one_args.insert(one_args.end(), c.options.begin(), c.options.end());
    many_args.insert(many_args.end(), c.options.begin(), c.options.end());
    const vyntest::run_result a = vyntest::run_program(vyntest::tool_path(), one_args, dir_.path());
    ASSERT_EQ(a.status, 0) << a.out << a.err;
    const vyntest::run_result b = run_ranks(n, many_args);
    ASSERT_EQ(b.status, 0) << b.out << b.err;
    EXPECT_EQ(b.out, a.out);
    EXPECT_EQ(b.err, a.err);
    EXPECT_TRUE(temporaries().empty());
    const bool open = std::find(c.options.begin(), c.options.end(), "open") != c.options.end() ||
                      std::find(c.options.begin(), c.options.end(), "--boundary=open") != c.options.end();
    if (vyntest::ends_with(c.output, ".3mf")) {
      vyntest::threemf_file x, y;
      std::string why;
      ASSERT_TRUE(vyntest::read_3mf(in_dir(one), x, &why)) << why;
      ASSERT_TRUE(vyntest::read_3mf(in_dir(many), y, &why)) << why;
      EXPECT_EQ(x.mesh.vertices, y.mesh.vertices);
      EXPECT_EQ(x.mesh.faces, y.mesh.faces);
      EXPECT_EQ(x.unit, y.unit);
      EXPECT_TRUE(slurp(in_dir(one)) == slurp(in_dir(many)));
      if (!open) {
        EXPECT_TRUE(y.manifold_and_oriented);
      }
      continue;
    }
    const std::string fa = slurp(in_dir(one)), fb = slurp(in_dir(many));
    EXPECT_GT(fa.size(), 0u);
    EXPECT_TRUE(fa == fb) << "files differ: " << fa.size() << " and " << fb.size() << " bytes";
    // Read back as a mesh: closed unless the boundary is open.
    if (vyntest::ends_with(c.output, ".ply") || vyntest::ends_with(c.output, ".obj")) {
      vyntest::indexed_file m;
      std::string why;
      ASSERT_TRUE(vyntest::ends_with(c.output, ".ply") ? vyntest::read_ply(in_dir(many), m, &why)
                                              : vyntest::read_obj(in_dir(many), m, &why))
          << why;
      const vyntest::manifold_report r = vyntest::check_manifold(m.vertices, m.faces);
      EXPECT_GT(r.nfaces, 0);
      if (!open) {
        EXPECT_TRUE(r.closed_manifold()) << r.str();
      }
      EXPECT_EQ(r.nonmanifold_edges, 0) << r.str();
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Ranks, MpiWeldedSameFile, ::testing::Values(1, 2, 4));

TEST_F(MpiWeldedTest, MissingFolderFailsOnEveryRankWithOneLine) {
  for (const char* name : {"nowhere/x.ply", "nowhere/x.3mf", "nowhere/x.obj"}) {
    SCOPED_TRACE(name);
    const std::string target = in_dir(name);
    const vyntest::run_result r = run_ranks(4, {std::string(VYN_EXAMPLES) + "/mandelbulb.inp", target});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, kBanner + "mt_mpi error: rank 0 of 4 failed (could not open " + target +
                         " for writing: No such file or directory)\n");
    EXPECT_TRUE(temporaries().empty());
  }
}

// A file size limit on one rank alone: its share cannot be written, every
// rank stops, rank 0 names it; the old file stays and no temporary is left.
TEST_F(MpiWeldedTest, OneRanksFailedWriteStopsEveryRankAndIsNamed) {
  // About 14 MB of text; rank 1's faces begin beyond 8 MB. The limit
  // leaves room for the shared memory that MPI sets up at the start.
  write("g64.inp", "Nx = 64\nNy = 64\nNz = 64\n");
  write("out.ply", "old contents\n");
  const std::string tool = vyntest::shell_quoted(vyntest::tool_path());
  const std::string args = " g64.inp out.ply --ascii";
  const std::string cmd = "exec " + vyntest::shell_quoted(VYN_MPIEXEC) +
                          " --oversubscribe --allow-run-as-root -n 1 " + tool + args +
                          " : -n 1 /bin/sh -c 'ulimit -f 12000 && exec \"$0\" \"$@\"' " + tool + args + " : -n 1 " +
                          tool + args;
  const vyntest::run_result r = run_shell(cmd);
  EXPECT_EQ(r.status, 1);
  const std::string prefix = kBanner + "mt_mpi error: rank 1 of 3 failed (";
  EXPECT_EQ(r.out.compare(0, prefix.size(), prefix), 0) << r.out;
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 2) << r.out;
  EXPECT_TRUE(slurp(in_dir("out.ply")) == "old contents\n");
  EXPECT_TRUE(temporaries().empty());
}

// 3MF on a full disk (a small tmpfs, as root): rank 0 writes the package,
// its failure stops every rank with one line that gives the reason, and
// nothing is left on the disk but the old file.
TEST_F(MpiWeldedTest, ThreeMfOnAFullDiskFailsWithOneLine) {
  if (geteuid() != 0) GTEST_SKIP() << "a full disk is a small tmpfs, which needs root to mount";
  const std::string disk = in_dir("disk");
  ASSERT_EQ(mkdir(disk.c_str(), 0755), 0);
  const vyntest::small_tmpfs full(disk, "size=512k");
  if (!full.mounted()) GTEST_SKIP() << "could not mount a tmpfs: " << full.error();
  write("disk/out.3mf", "old contents\n");
  const std::string target = in_dir("disk/out.3mf");
  const vyntest::run_result r = run_ranks(2, {std::string(VYN_EXAMPLES) + "/mandelbulb.inp", target});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, kBanner + "mt_mpi error: rank 0 of 2 failed (could not write " + target + ": " +
                       std::strerror(ENOSPC) + ")\n");
  EXPECT_EQ(r.err.find("terminate called"), std::string::npos) << r.err;
  EXPECT_TRUE(slurp(target) == "old contents\n");
  EXPECT_TRUE(vyntest::temporaries_in(disk).empty());
}

// A refused target gives the lines one process gives, on both paths.
TEST_F(MpiWeldedTest, RefusedTargetGivesTheOneProcessLines) {
  const std::string input = std::string(VYN_EXAMPLES) + "/mandelbulb.inp";
  for (const char* target : {"dir.stl", "dir.ply"}) {
    ASSERT_TRUE(std::filesystem::create_directory(in_dir(target)));
    const vyntest::run_result r = run_ranks(2, {input, target});
    EXPECT_EQ(r.status, 1) << target;
    EXPECT_EQ(r.out, kBanner + "inputmain error: could not open " + target + " for writing.\n");
    const std::string line = "inputmain error: " + std::string(target) + " is a directory; nothing was written\n";
    EXPECT_EQ(r.err.compare(0, line.size(), line), 0) << r.err;
    EXPECT_TRUE(std::filesystem::is_empty(in_dir(target)));
  }
}

// What the ranks cannot do yet is refused with one line before anything is
// written, never dropped: the progress options on every path.
TEST_F(MpiWeldedTest, WhatNeedsOneProcessIsRefusedWithOneLine) {
  const std::string input = std::string(VYN_EXAMPLES) + "/mandelbulb.inp";
  const struct {
    std::vector<std::string> args;
    const char* what;
  } cases[] = {
      {{"out.ply", "--progress"}, "--progress"},        {{"out.stl", "--progress"}, "--progress"},
      {{"out.ply", "--quiet"}, "--quiet"},              {{"out.stl", "--quiet"}, "--quiet"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {input};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const vyntest::run_result r = run_ranks(2, args);
    EXPECT_EQ(r.status, 2) << c.what;
    EXPECT_EQ(r.out, kBanner) << c.what;
    // mpiexec adds its own lines about the exit status after the tool's.
    const std::string line = "inputmain error: " + std::string(c.what) + " needs a single process (2 ranks)\n";
    EXPECT_EQ(r.err.compare(0, line.size(), line), 0) << r.err;
    EXPECT_EQ(r.err.find(line, 1), std::string::npos) << r.err;
  }
  for (const char* name : {"out.ply", "out.obj", "out.stl", "out.png", "out.glb", "out.html", "v.html"})
    EXPECT_FALSE(vyntest::exists(in_dir(name)));
}

}  // namespace
