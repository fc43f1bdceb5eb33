// The tool of the MPI build under mpiexec with 1, 2 and 4 ranks against the
// same executable run alone (one process, the host mesher): the same file
// byte for byte and the same console lines; and failures on several ranks
// that exit non-zero with one line, leaving the old file and no temporary;
// an interrupted launch leaves them too.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <thread>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "support/files.hpp"
#include "support/fulldisk.hpp"
#include "support/process.hpp"
#include "mpi_launch.hpp"

using vyntest::slurp;

namespace {

const std::string kBanner = "VYN Cuda Fractal Levelset Tests.\n";

struct grid_file {
  const char* name;
  const char* text;    // parameter file; empty = the shipped example
  const char* option;  // one more command-line word, or empty
};

const grid_file kGrids[] = {
    {"example", "", ""},
    // The GPU pipeline's lines, on the host runtime.
    {"example_gpu", "", "--backend=gpu"},
    {"odd", "Nx = 17\nNy = 23\nNz = 11\n", ""},
    {"twocubes", "xyz_min = -0.9 -0.2 -0.2\nxyz_max = 0.9 0.2 0.2\nNx = 2\nNy = 1\nNz = 1\n", ""},
    {"cutbox", "xyz_min = -1.2 -0.3 -1.2\nxyz_max = 0.4 1.2 0.7\nNx = 29\nNy = 13\nNz = 37\nfractaliter = 96\n", ""},
    {"binary", "Nx = 17\nNy = 23\nNz = 11\n", "--format=binary-stl"},
    // A warning of the reader: printed once, by rank 0, as one process does.
    {"unknown_key", "Nx = 9\nNy = 8\nNz = 7\nNq = 3\n", ""},
    // The field's options reach every rank; the file's exponent is warned
    // about once.
    {"power", "Nx = 17\nNy = 23\nNz = 11\n", "--power=5.5"},
    {"julia", "Nx = 17\nNy = 23\nNz = 11\n", "--julia=0.2,0.4,-0.1"},
    {"distance", "Nx = 17\nNy = 23\nNz = 11\n", "--field=distance"},
    {"exponent_key", "Nx = 9\nNy = 8\nNz = 7\nexponent = 3\n", ""},
};

class MpiToolTest : public vyntest::mpi_launch_test {
 protected:
  MpiToolTest() : mpi_launch_test("vyn_mpitool_") {}
  std::string input_for(const grid_file& g) { return mpi_launch_test::input_for(g.name, g.text); }
};

class MpiSameFile : public MpiToolTest, public ::testing::WithParamInterface<int> {};

TEST_P(MpiSameFile, EveryGridGivesTheOneProcessFileAndLines) {
  const int n = GetParam();
  for (const grid_file& g : kGrids) {
    SCOPED_TRACE(g.name);
    std::vector<std::string> one_args = {input_for(g), "one.stl"}, many_args = {input_for(g), "many.stl"};
    if (*g.option != '\0') {
      one_args.push_back(g.option);
      many_args.push_back(g.option);
    }
    const vyntest::run_result one = vyntest::run_program(vyntest::tool_path(), one_args, dir_.path());
    ASSERT_EQ(one.status, 0) << one.out << one.err;
    const vyntest::run_result many = run_ranks(n, many_args);
    ASSERT_EQ(many.status, 0) << many.out << many.err;
    EXPECT_EQ(many.out, one.out);
    EXPECT_EQ(many.err, one.err);
    const std::string a = slurp(in_dir("one.stl")), b = slurp(in_dir("many.stl"));
    EXPECT_GT(a.size(), 0u);
    EXPECT_TRUE(a == b) << "files differ: " << a.size() << " and " << b.size() << " bytes";
    EXPECT_TRUE(temporaries().empty());
  }
}

// The preview the driver hands to the ranks: every rank draws its pieces,
// and the picture is one process's, beside the same file.
TEST_P(MpiSameFile, PreviewIsTheOneProcessPicture) {
  const int n = GetParam();
  write("p.inp", "Nx = 40\nNy = 36\nNz = 44\n");
  for (const char* format : {"--format=ascii-stl", "--format=binary-stl"}) {
    SCOPED_TRACE(format);
    const vyntest::run_result one = vyntest::run_program(
        vyntest::tool_path(), {"p.inp", "one.stl", format, "--preview", "one.png", "--preview-size", "128"}, dir_.path());
    ASSERT_EQ(one.status, 0) << one.out << one.err;
    const vyntest::run_result many =
        run_ranks(n, {"p.inp", "many.stl", format, "--preview", "many.png", "--preview-size", "128"});
    ASSERT_EQ(many.status, 0) << many.out << many.err;
    EXPECT_EQ(many.out, one.out);
    const std::string a = slurp(in_dir("one.png")), b = slurp(in_dir("many.png"));
    EXPECT_GT(a.size(), 0u);
    EXPECT_TRUE(a == b) << "pictures differ: " << a.size() << " and " << b.size() << " bytes";
    EXPECT_TRUE(slurp(in_dir("one.stl")) == slurp(in_dir("many.stl")));
    EXPECT_TRUE(temporaries().empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Ranks, MpiSameFile, ::testing::Values(1, 2, 4));

// The area scan over ranks: every run's area (and the fits from them) is
// one process's, for one series and for a series per power, and the lines
// are the same but for the runtimes; the report files are rank 0's alone.
struct scan_case {
  const char* name;
  std::vector<std::string> args;
  std::vector<std::string> files;  // report files besides PREFIX.csv
};

std::vector<scan_case> scan_cases() {
  return {
      {"series", {"--scan-iterations", "32,96", "--scan-sizes", "20,36"}, {}},
      {"powers_distance",
       {"--scan-powers", "3,8", "--scan-iterations", "32", "--scan-sizes", "16,28", "--field", "distance"},
       {"-p3.csv", "-p8.csv"}},
  };
}

// The CSV's lines without the two timing columns at the end, and the
// console's lines without the runtime (the third field of a run's line) and
// with the prefix named PREFIX.
std::string without_timings(const std::string& csv) {
  std::string out;
  size_t at = 0;
  while (at < csv.size()) {
    size_t end = csv.find('\n', at);
    if (end == std::string::npos) end = csv.size();
    std::string line = csv.substr(at, end - at);
    for (int k = 0; k < 2; k++) {
      const size_t comma = line.rfind(',');
      if (comma != std::string::npos) line.erase(comma);
    }
    out += line + "\n";
    at = end + 1;
  }
  return out;
}

std::string console_without_runtimes(std::string text, const std::string& prefix) {
  for (size_t p; (p = text.find(prefix)) != std::string::npos;) text.replace(p, prefix.size(), "PREFIX");
  std::string out;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    const size_t c1 = line.find(','), c2 = c1 == std::string::npos ? c1 : line.find(',', c1 + 1);
    const size_t c3 = c2 == std::string::npos ? c2 : line.find(',', c2 + 1);
    if (c3 != std::string::npos && line.find(' ') == std::string::npos) line.erase(c2 + 1, c3 - c2 - 1);
    out += line + "\n";
    at = end + 1;
  }
  return out;
}

class MpiScan : public MpiToolTest, public ::testing::WithParamInterface<int> {};

TEST_P(MpiScan, EveryRunGivesTheOneProcessArea) {
  const int n = GetParam();
  for (const scan_case& c : scan_cases()) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> one_args = {"--scan", "one"}, many_args = {"--scan", "many"};
    one_args.insert(one_args.end(), c.args.begin(), c.args.end());
    many_args.insert(many_args.end(), c.args.begin(), c.args.end());
    const vyntest::run_result one = vyntest::run_program(vyntest::tool_path(), one_args, dir_.path());
    ASSERT_EQ(one.status, 0) << one.out << one.err;
    const vyntest::run_result many = run_ranks(n, many_args);
    ASSERT_EQ(many.status, 0) << many.out << many.err;
    EXPECT_EQ(console_without_runtimes(many.out, "many"), console_without_runtimes(one.out, "one"));
    EXPECT_EQ(console_without_runtimes(many.err, "many"), console_without_runtimes(one.err, "one"));
    std::vector<std::string> files = c.files;
    files.push_back(".csv");
    for (const std::string& f : files) {
      const std::string a = slurp(in_dir("one" + f)), b = slurp(in_dir("many" + f));
      EXPECT_GT(a.size(), 0u) << f;
      EXPECT_EQ(without_timings(b), without_timings(a)) << f;
    }
    EXPECT_TRUE(temporaries().empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Ranks, MpiScan, ::testing::Values(1, 2, 4));

TEST_F(MpiToolTest, MissingFolderFailsOnEveryRankWithOneLine) {
  const std::string target = in_dir("nowhere/x.stl");
  const vyntest::run_result r = run_ranks(4, {std::string(VYN_EXAMPLES) + "/mandelbulb.inp", target});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, kBanner + "mt_mpi error: rank 0 of 4 failed (could not open " + target +
                       " for writing: No such file or directory)\n");
  EXPECT_TRUE(temporaries().empty());
}

// The file size limit stops the ranks whose share lies beyond it: the old
// file stays, no temporary is left.
TEST_F(MpiToolTest, FileSizeLimitLeavesTheOldFileAndNoTemporary) {
  write("out.stl", "old contents\n");
  const std::string cmd = "ulimit -f 12000 && exec " + vyntest::shell_quoted(VYN_MPIEXEC) +
                          " --oversubscribe --allow-run-as-root -n 4 " + vyntest::shell_quoted(vyntest::tool_path()) +
                          " " + vyntest::shell_quoted(std::string(VYN_EXAMPLES) + "/mandelbulb.inp") + " out.stl";
  const vyntest::run_result r = run_shell(cmd);
  EXPECT_EQ(r.status, 1);
  const std::string prefix = kBanner + "mt_mpi error: rank ";
  ASSERT_EQ(r.out.compare(0, prefix.size(), prefix), 0) << r.out;
  EXPECT_NE(r.out.find(" of 4 failed (could not write its share of the file"), std::string::npos) << r.out;
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 2) << r.out;
  EXPECT_TRUE(slurp(in_dir("out.stl")) == "old contents\n");
  EXPECT_TRUE(temporaries().empty());
}

// Rank 1 alone cannot write beyond the first kilobyte (a file size limit of
// its own, with the signal ignored as the tool does; the ranks talk over TCP
// because the limit leaves no room for shared-memory segments): every rank
// stops, rank 0 names rank 1, and the old file stays.
TEST_F(MpiToolTest, OneRanksFailureStopsEveryRankAndIsNamed) {
  write("out.stl", "old contents\n");
  const std::string tool = vyntest::shell_quoted(vyntest::tool_path());
  const std::string args = " " + vyntest::shell_quoted(std::string(VYN_EXAMPLES) + "/mandelbulb.inp") + " out.stl";
  const std::string limited = vyntest::shell_quoted("trap '' XFSZ; ulimit -f 1 && exec " + tool + args);
  const std::string cmd = "exec " + vyntest::shell_quoted(VYN_MPIEXEC) +
                          " --oversubscribe --allow-run-as-root --mca btl self,tcp -n 1 " +
                          tool + args + " : -n 1 /bin/sh -c " + limited + " : -n 1 " + tool + args;
  const vyntest::run_result r = run_shell(cmd);
  EXPECT_EQ(r.status, 1);
  const std::string prefix = kBanner + "mt_mpi error: rank 1 of 3 failed (could not write its share of the file";
  EXPECT_EQ(r.out.compare(0, prefix.size(), prefix), 0) << r.out;
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 2) << r.out;
  EXPECT_TRUE(slurp(in_dir("out.stl")) == "old contents\n");
  EXPECT_TRUE(temporaries().empty());
}

// STL on a full disk (a small tmpfs, as root), where ranks that share the
// machine write the file themselves through mappings of their own bytes (a
// page the disk cannot give would kill the rank that copies into it): every
// rank stops with one line naming a rank that found the disk full, and
// nothing is left on the disk but the old file.
TEST_F(MpiToolTest, StlOnAFullDiskFailsWithOneLine) {
  if (geteuid() != 0) GTEST_SKIP() << "a full disk is a small tmpfs, which needs root to mount";
  const std::string disk = in_dir("disk");
  ASSERT_EQ(mkdir(disk.c_str(), 0755), 0);
  const vyntest::small_tmpfs full(disk, "size=512k");
  if (!full.mounted()) GTEST_SKIP() << "could not mount a tmpfs: " << full.error();
  const std::string target = in_dir("disk/out.stl");
  for (const char* format : {"--format=ascii-stl", "--format=binary-stl"}) {
    for (int n : {2, 4}) {
      SCOPED_TRACE(std::string(format) + " on " + std::to_string(n) + " ranks");
      write("disk/out.stl", "old contents\n");
      const vyntest::run_result r = run_ranks(n, {std::string(VYN_EXAMPLES) + "/mandelbulb.inp", target, format});
      EXPECT_EQ(r.status, 1);
      const std::string prefix = kBanner + "mt_mpi error: rank ";
      const std::string rest = " of " + std::to_string(n) + " failed (could not write its share of the file: " +
                               std::strerror(ENOSPC) + ")\n";
      ASSERT_GT(r.out.size(), prefix.size() + rest.size()) << r.out;
      EXPECT_EQ(r.out.compare(0, prefix.size(), prefix), 0) << r.out;
      EXPECT_EQ(r.out.compare(r.out.size() - rest.size(), rest.size(), rest), 0) << r.out;
      EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 2) << r.out;
      EXPECT_EQ(r.err.find("terminate called"), std::string::npos) << r.err;
      EXPECT_EQ(r.err.find("Bus error"), std::string::npos) << r.err;
      EXPECT_TRUE(slurp(target) == "old contents\n");
      EXPECT_TRUE(vyntest::temporaries_in(disk).empty());
    }
  }
}

// Interrupting the launch mid-run (Ctrl-C, or the batch system's SIGTERM)
// removes rank 0's temporary file and keeps the old file.
class MpiInterrupt : public MpiToolTest, public ::testing::WithParamInterface<int> {};

TEST_P(MpiInterrupt, OldFileSurvivesAndNoTemporaryIsLeft) {
  write("slow.inp", "Nx = 300\nNy = 300\nNz = 300\n");
  write("out.stl", "old contents\n");
  std::vector<std::string> args = vyntest::mpiexec_args(2);
  for (const char* a : {"slow.inp", "out.stl", "--threads", "1"}) args.push_back(a);
  const pid_t pid = vyntest::start_program(VYN_MPIEXEC, args, dir_.path());
  ASSERT_GT(pid, 0);
  const bool started = vyntest::wait_while_running(pid, [&] { return !temporaries().empty(); });
  ASSERT_TRUE(started) << "the launch ended, or never started its file";
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_EQ(kill(pid, GetParam()), 0);
  int st = 0;
  ASSERT_EQ(waitpid(pid, &st, 0), pid);
  EXPECT_FALSE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
  EXPECT_TRUE(slurp(in_dir("out.stl")) == "old contents\n");
  EXPECT_TRUE(temporaries().empty());
}

INSTANTIATE_TEST_SUITE_P(Signals, MpiInterrupt, ::testing::Values(SIGINT, SIGTERM),
                         [](const ::testing::TestParamInfo<int>& i) {
                           return std::string(i.param == SIGINT ? "Int" : "Term");
                         });

}  // namespace
