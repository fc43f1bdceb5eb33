// `vyncufracls --scan`: the area scan as a real process: its lines, its
// three files, the parameter file's box, refused command lines, and an
// interrupt that leaves only complete runs behind.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/files.hpp"
#include "support/process.hpp"
#include "support/text.hpp"
#include "vyncufracls_backend.hpp"
#include "vyncufracls_parseinputfile.hpp"
#include "vyncufracls_pars.hpp"
#include "vyncufracls_scanreport.hpp"

using namespace vyncuda::fractallevelset;
using vyntest::exists;
using vyntest::lines_of;
using vyntest::slurp;

namespace {

// Runs the tool as a child process and judges it by its exit status, its two output streams and
// the files it leaves. Tests that let the tool finish go through the fixture's run(), while the
// interrupt test forks through start_tool so that it can signal a scan still at work. Printed
// lines, CSV rows and the JSON and SVG texts are checked against each other, and the parameter
// file test also recomputes the areas in this process. Each test has a temporary directory of its
// own, so a file found there comes from that test alone.
const std::string kBanner = "VYN Cuda Fractal Levelset Tests.\n";
const std::string kHeader = "iterations,n,cube_edge,area,scaledarea,processor_ms,wall_ms";

// Files in dir whose name holds the temporary files' mark.
std::vector<std::string> leftovers(const std::string& dir) {
  std::vector<std::string> v;
  // Looks only at direct entries of dir, not into subdirectories.
  for (const auto& e : std::filesystem::directory_iterator(dir))
    if (e.path().filename().string().find(".part-") != std::string::npos) v.push_back(e.path().string());
  return v;
}

// GoogleTest builds a new fixture object for each test, so dir_ is a fresh directory every time.
class Scan : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running without a directory.
  void SetUp() override { ASSERT_FALSE(dir_.path().empty()); }
  std::string in_dir(const std::string& name) const { return dir_.path() + "/" + name; }
  vyntest::run_result run(const std::string& args) {
    return vyntest::run_program(vyntest::tool_path(), vyntest::words(args), dir_.path());
  }
  vyntest::temp_dir dir_{"vyn_scan_"};
};

// The scan line of the area scan, one per run.
const std::regex kLine("([0-9]+),([0-9]+),[-0-9.e+]+,([-0-9.e+]+),([-0-9.e+]+)");

TEST_F(Scan, ShortScanPrintsItsLinesAndWritesTheThreeFiles) {
  const auto t0 = std::chrono::steady_clock::now();
  const vyntest::run_result r = run("--scan short --scan-iterations 8,16 --scan-sizes 8,16,24 --threads 2");
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  std::printf("short scan: %.2f s\n", seconds);

  const std::vector<std::string> out = lines_of(r.out);
  // The banner, then for each of the two iteration counts three run lines and an empty one: 1 + 2
  // * 4 = 9.
  ASSERT_EQ(out.size(), 1u + 2 * 4) << r.out;
  EXPECT_EQ(out[0] + "\n", kBanner);
  const std::vector<std::string> csv = lines_of(slurp(in_dir("short.csv")));
  // The header and 2 * 3 = 6 runs; unlike the printed lines, the CSV has no empty line between
  // groups.
  ASSERT_EQ(csv.size(), 7u);
  EXPECT_EQ(csv[0], kHeader);
  size_t row = 1;
  for (int g = 0; g < 2; g++) {
    for (int k = 0; k < 3; k++) {
      // For g = 1, k = 2 this is out[7], the run with 16 iterations and 24 cubes a side.
      const std::string& line = out[1 + g * 4 + k];
      std::smatch m;
      // The third column, the cube edge, is matched but not captured, so m[3] is the area and m[4]
      // the scaled area.
      ASSERT_TRUE(std::regex_match(line, m, kLine)) << line;
      EXPECT_EQ(m[1], g == 0 ? "8" : "16");
      EXPECT_EQ(std::stoi(m[2]), 8 * (k + 1));
      // The CSV's row says the same run, in full precision.
      int it = 0, n = 0;
      float edge = 0, area = 0, scaled = 0;
      // Reads the first five of the seven columns; the two times differ from run to run and are
      // left alone.
      ASSERT_EQ(std::sscanf(csv[row].c_str(), "%d,%d,%f,%f,%f", &it, &n, &edge, &area, &scaled), 5) << csv[row];
      char a[32], s[32];
      // The printed line carries six significant digits, so the CSV's value is rounded the same
      // way and compared as text.
      std::snprintf(a, sizeof a, "%1.6g", static_cast<double>(area));
      std::snprintf(s, sizeof s, "%1.6g", static_cast<double>(scaled));
      EXPECT_EQ(std::to_string(it) + "," + std::to_string(n), std::string(m[1]) + "," + std::string(m[2]));
      EXPECT_EQ(m[3], a);
      EXPECT_EQ(m[4], s);
      // Runs on across both groups: g = 1, k = 0 reads csv[4].
      row++;
    }
    EXPECT_EQ(out[1 + g * 4 + 3], "");
  }
  EXPECT_NE(r.err.find("scanmain: run 1 of 6: 8 iterations, 8 cubes a side\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("scanmain: run 6 of 6: 16 iterations, 24 cubes a side\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("scanmain: wrote short.csv, short.json and short.svg\n"), std::string::npos) << r.err;

  const std::string json = slurp(in_dir("short.json"));
  EXPECT_NE(json.find("\"fits\": ["), std::string::npos);
  // rfind with position 0 can match only at the start, which makes it a prefix test.
  EXPECT_EQ(slurp(in_dir("short.svg")).rfind("<?xml", 0), 0u);
  EXPECT_TRUE(leftovers(dir_.path()).empty());
  EXPECT_FALSE(exists(in_dir("output.stl")));
}

// With a parameter file the scan takes its box, threshold and escape radius;
// the areas are the area pass's bits for that record.
TEST_F(Scan, ParameterFileGivesTheBoxThresholdAndEscapeRadius) {
  std::ofstream(in_dir("box.inp")) << "xyz_min = -1.0 -0.8 -1.1\nxyz_max = 1.1 1.0 0.9\n"
                                      "threshold = 1.7\nfreezethresh = 7.0\nNx = 3\nfractaliter = 5\n";
  const vyntest::run_result r = run("box.inp --scan b --scan-iterations 6 --scan-sizes 10,14 --backend cpu");
  ASSERT_EQ(r.status, 0) << r.out << r.err;

  inputpars ip;
  testing::internal::CaptureStdout();
  ASSERT_GE(parse_input(in_dir("box.inp").c_str(), &ip), 0);
  testing::internal::GetCapturedStdout();
  marchingtet_pars base;
  copy_to_marchingtet_pars(ip, base);
  const std::vector<std::string> csv = lines_of(slurp(in_dir("b.csv")));
  ASSERT_EQ(csv.size(), 3u);
  const int sizes[] = {10, 14};
  for (int k = 0; k < 2; k++) {
    int it = 0, n = 0;
    float edge = 0, area = 0;
    ASSERT_EQ(std::sscanf(csv[k + 1].c_str(), "%d,%d,%f,%f", &it, &n, &edge, &area), 4);
    EXPECT_EQ(it, 6);
    EXPECT_EQ(n, sizes[k]);
    const float want = mt_area(scan_run_pars(base, 6, sizes[k]), mt_backend_cpu, 0).area;
    EXPECT_GT(want, 0.0f);
    EXPECT_EQ(area, want) << csv[k + 1];
    EXPECT_EQ(edge, 2.1f / static_cast<float>(sizes[k]));
  }
  EXPECT_NE(slurp(in_dir("b.svg")).find("box (-1, -0.8, -1.1) to (1.1, 1, 0.9), threshold 1.7, escape radius 7"),
            std::string::npos);
}

TEST_F(Scan, RefusedCommandLinesExitTwoAndWriteNothing) {
  // One bad entry refuses the whole list: 64 is in range, but '64,4096' is quoted and rejected in
  // full.
  const struct {
    const char* args;
    const char* err;
  } cases[] = {
      {"--scan-iterations 4", "inputmain error: --scan-iterations and --scan-sizes need --scan PREFIX\n"},
      {"grid.inp --scan-sizes 8,16", "inputmain error: --scan-iterations and --scan-sizes need --scan PREFIX\n"},
      {"--scan s --scan-sizes 0",
       "inputmain error: --scan-sizes takes comma-separated counts from 1 to 2048, not '0'\n"},
      {"--scan s --scan-sizes 64,4096",
       "inputmain error: --scan-sizes takes comma-separated counts from 1 to 2048, not '64,4096'\n"},
      {"--scan s --scan-sizes 8,,16",
       "inputmain error: --scan-sizes takes comma-separated counts from 1 to 2048, not '8,,16'\n"},
      {"--scan s --scan-sizes=8,16,",
       "inputmain error: --scan-sizes takes comma-separated counts from 1 to 2048, not '8,16,'\n"},
      {"--scan s --scan-iterations 4,x",
       "inputmain error: --scan-iterations takes comma-separated counts from 1 to 1000000, not '4,x'\n"},
      {"--scan s --scan-iterations -4",
       "inputmain error: --scan-iterations takes comma-separated counts from 1 to 1000000, not '-4'\n"},
      {"--scan", "inputmain error: --scan takes a file name prefix, not ''\n"},
      {"--scan --scan-sizes 8", "inputmain error: --scan takes a file name prefix, not '--scan-sizes'\n"},
      {"--scan s a.inp b.stl", "scanmain error: --scan takes at most one parameter file, not also 'b.stl'\n"},
  };
  for (const auto& c : cases) {
    const vyntest::run_result r = run(c.args);
    // Status 2 marks a refused command line; a file that cannot be opened gives 1, as the next
    // test shows.
    EXPECT_EQ(r.status, 2) << c.args;
    EXPECT_EQ(r.out, kBanner) << c.args;
    EXPECT_EQ(r.err, c.err) << c.args;
  }
  // All cases share this directory, so one look at the end covers every one of them.
  EXPECT_TRUE(std::filesystem::is_empty(dir_.path()));
}

TEST_F(Scan, UnreadableParameterFileOrUnwritablePrefixFailsBeforeAnyRun) {
  vyntest::run_result r = run("missing.inp --scan s --scan-sizes 8");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("parse_input error: could not open missing.inp for reading.\n"), std::string::npos) << r.out;
  EXPECT_FALSE(exists(in_dir("s.csv")));

  // The directory nodir does not exist, so the CSV cannot be created. A stdout of just the banner
  // shows that no run was printed first.
  r = run("--scan nodir/s --scan-sizes 8");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, kBanner);
  EXPECT_EQ(r.err, "scanmain error: could not write nodir/s.csv.\n");
}

// The tool started in dir with its streams in files, not waited for.
pid_t start_tool(const std::string& dir, const std::vector<std::string>& args, const std::string& out,
                 const std::string& err) {
  const std::string exe = vyntest::tool_path();
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(exe.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  // execv finds the end of the arguments by this null pointer.
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    // Opened before chdir, so relative stream paths would still refer to the caller's directory.
    const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (o < 0 || e < 0 || dup2(o, 1) < 0 || dup2(e, 2) < 0 || chdir(dir.c_str()) != 0) _exit(127);
    execv(exe.c_str(), argv.data());
    // Reached only when execv fails. _exit skips the exit handlers and stdio buffers the child
    // inherited from the test process.
    _exit(127);
  }
  // Also passes on fork's -1, which the caller must check before signalling; the child is the
  // caller's to reap.
  return pid;
}

// Ctrl-C in the middle of a scan: the process dies of the interrupt and its
// CSV holds the header and complete rows only, each one a run it printed.
TEST_F(Scan, InterruptLeavesOnlyCompleteRunsInTheCsv) {
  // Kept apart from the scan's directory, so the tool's streams do not mix with the files it
  // writes.
  const vyntest::temp_dir streams("vyn_scan_streams_");
  ASSERT_FALSE(streams.path().empty());
  const std::string out = streams.path() + "/out", err = streams.path() + "/err";
  // Ten growing sizes, so plenty of work remains after the first row appears.
  const char* sizes = "40,48,56,64,72,80,88,96,104,112";
  const pid_t pid = start_tool(
      dir_.path(), {"--scan", "int", "--scan-iterations", "64", "--scan-sizes", sizes, "--threads", "2"}, out, err);
  ASSERT_GT(pid, 0);

  // Waits for the first complete run in the CSV.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Two lines are the header and one row. If the deadline passes first, the test goes on to
  // interrupt the tool, and the size check below reports the missing row.
  while (lines_of(slurp(in_dir("int.csv"))).size() < 2 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(kill(pid, SIGINT), 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // The tool must die of the signal itself; a handler that ended in a normal exit would fail here.
  ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status) << "\n" << slurp(err);
  EXPECT_EQ(WTERMSIG(status), SIGINT);

  const std::vector<std::string> csv = lines_of(slurp(in_dir("int.csv")));
  const std::vector<std::string> printed = lines_of(slurp(out));
  ASSERT_GE(csv.size(), 2u);
  // A finished scan would have the header and ten rows, 11 lines.
  ASSERT_LT(csv.size(), 11u) << "the scan finished before the interrupt";
  EXPECT_EQ(csv[0], kHeader);
  // Every run in the CSV was printed, in the same order; at most the one
  // printed just before the interrupt is missing from the files.
  ASSERT_GE(printed.size(), csv.size());
  // The banner pairs with the CSV header, so index k means the same run in both. With three rows
  // the CSV has 4 lines and stdout 4 or 5.
  EXPECT_LE(printed.size(), csv.size() + 1);
  const std::vector<std::string> n = vyntest::words(std::regex_replace(sizes, std::regex(","), " "));
  for (size_t k = 1; k < csv.size(); k++) {
    int fields = 1;
    // Seven fields have six commas between them, so the count starts at 1.
    for (char c : csv[k]) fields += c == ',';
    EXPECT_EQ(fields, 7) << csv[k];
    // csv[1] must start with "64,40,", csv[2] with "64,48,".
    EXPECT_EQ(csv[k].rfind("64," + n[k - 1] + ",", 0), 0u) << csv[k];
    EXPECT_EQ(printed[k].rfind("64," + n[k - 1] + ",", 0), 0u) << printed[k];
  }
  const std::string json = slurp(in_dir("int.json"));
  size_t runs = 0;
  // Counts one key per run; searching on from p + 1 steps past the match just found.
  for (size_t p = json.find("\"scaledarea\""); p != std::string::npos; p = json.find("\"scaledarea\"", p + 1)) runs++;
  EXPECT_EQ(runs, csv.size() - 1);
  // The closing brace and newline show that the JSON was not cut off midway.
  EXPECT_EQ(json.substr(json.size() - 2), "}\n");
  EXPECT_TRUE(leftovers(dir_.path()).empty());
}

}  // namespace
