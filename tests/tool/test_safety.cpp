// The tool run as a user runs it, with something already at the output path
// before every failing run: signals mid-run, a full disk, devices, FIFOs,
// links, read-only files, directories, the input named as the output, an
// address-space limit, grids and parameter files that cannot work. Every
// failure must end with a clear line and a non-zero exit, leave what was at
// the path byte for byte, and leave no temporary file behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "support/files.hpp"
#include "support/fulldisk.hpp"
#include "support/process.hpp"
#include "support/sanitizer.hpp"

using vyntest::exists;
using vyntest::slurp;

namespace {

const std::string kBanner = "VYN Cuda Fractal Levelset Tests.\n";
const std::string kOld = "the previous run's file\n";
// 32768 cubes through the surface: an STL of several MB.
const std::string kDefault = "Nx = 32\nNy = 32\nNz = 32\n";
const std::string kSmall = "Nx = 8\nNy = 8\nNz = 8\n";
// A box inside the solid: every sample runs all its iterations and no
// triangle comes out, so a run takes seconds and writes almost nothing.
const std::string kSlow = "xyz_min = -0.2 -0.2 -0.2\nxyz_max = 0.2 0.2 0.2\nNx = 128\nNy = 128\nNz = 128\n";

bool is_root() { return geteuid() == 0; }

using vyntest::kAddressSanitizer;

class SafetyTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(dir_.path().empty()); }

  vyntest::run_result run(const std::vector<std::string>& args) {
    return vyntest::run_program(vyntest::tool_path(), args, dir_.path());
  }
  std::string in_dir(const std::string& name) const { return dir_.path() + "/" + name; }
  void write(const std::string& name, const std::string& text) {
    std::ofstream out(in_dir(name), std::ios::binary);
    out << text;
  }
  // Names in the run directory holding ".part-": temporary files left over.
  std::vector<std::string> leftovers(const std::string& folder = "") const {
    std::vector<std::string> r;
    for (const auto& e : std::filesystem::directory_iterator(folder.empty() ? dir_.path() : folder)) {
      const std::string name = e.path().filename().string();
      if (name.find(".part-") != std::string::npos) r.push_back(name);
    }
    return r;
  }

  vyntest::temp_dir dir_{"vyn_safety_"};
};

// The last line of a text, without its line end.
std::string last_line(const std::string& s) {
  std::string t = s;
  if (!t.empty() && t.back() == '\n') t.pop_back();
  const size_t nl = t.rfind('\n');
  return nl == std::string::npos ? t : t.substr(nl + 1);
}

void expect_no_abort(const vyntest::run_result& r) {
  EXPECT_EQ(r.err.find("terminate called"), std::string::npos) << r.err;
  EXPECT_NE(r.status, -1) << "ended by a signal";
  EXPECT_NE(r.status, 134);
}

// ---------------------------------------------------------------- signals

struct SignalCase {
  const char* name;
  int sig;
  const char* backend;
};
void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.name; }

class SignalTest : public SafetyTest, public ::testing::WithParamInterface<SignalCase> {};

TEST_P(SignalTest, OldFileSurvivesAndNoTemporaryFileIsLeft) {
  const SignalCase& c = GetParam();
  write("slow.inp", kSlow);
  write("mesh.stl", kOld);
  // The run's console in files of their own: the progress lines tell when
  // the meshing is under way, however slowly the process starts on a busy
  // machine, instead of a guessed pause.
  const vyntest::temp_dir streams("vyn_safety_streams_");
  ASSERT_FALSE(streams.path().empty());
  const std::string out = streams.path() + "/out", err = streams.path() + "/err";
  const pid_t pid = vyntest::start_program_logged(
      vyntest::tool_path(), {"slow.inp", "mesh.stl", "--backend", c.backend, "--threads", "2", "--progress"},
      dir_.path(), out, err);
  ASSERT_GT(pid, 0);
  // Mid-run: the temporary file is there and the mesher has said it works
  // (the host mesher's progress line, the GPU pipeline's launch line), at
  // most a minute.
  const auto meshing = [&] {
    return slurp(err).find("inputmain: meshing") != std::string::npos ||
           slurp(out).find("debug: launching") != std::string::npos;
  };
  const bool started = vyntest::wait_while_running(pid, [&] { return !leftovers().empty() && meshing(); });
  ASSERT_TRUE(started) << "the run ended, or never started meshing: " << slurp(out) << slurp(err);
  ASSERT_EQ(kill(pid, c.sig), 0);
  int st = 0;
  ASSERT_EQ(waitpid(pid, &st, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(st)) << "exit status " << WEXITSTATUS(st);
  EXPECT_EQ(WTERMSIG(st), c.sig);  // ended as the signal ends a process
  EXPECT_EQ(slurp(in_dir("mesh.stl")), kOld);
  if (c.sig == SIGKILL) {
    // SIGKILL cannot be caught: the temporary file may stay; the target is
    // untouched all the same.
    for (const std::string& name : leftovers()) std::remove(in_dir(name).c_str());
  } else {
    EXPECT_TRUE(leftovers().empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    MidRun, SignalTest,
    ::testing::Values(SignalCase{"TermCpu", SIGTERM, "cpu"}, SignalCase{"IntCpu", SIGINT, "cpu"},
                      SignalCase{"HupCpu", SIGHUP, "cpu"}, SignalCase{"KillCpu", SIGKILL, "cpu"},
                      SignalCase{"TermGpu", SIGTERM, "gpu"}, SignalCase{"IntGpu", SIGINT, "gpu"},
                      SignalCase{"HupGpu", SIGHUP, "gpu"}, SignalCase{"KillGpu", SIGKILL, "gpu"}),
    [](const ::testing::TestParamInfo<SignalCase>& i) { return std::string(i.param.name); });

// A run started with SIGHUP ignored (nohup) keeps ignoring it and finishes.
TEST_F(SafetyTest, IgnoredHangupStaysIgnored) {
  write("small.inp", kSmall);
  const vyntest::run_result r =
      vyntest::run_program("/bin/sh", {"-c", "trap '' HUP; exec \"$0\" small.inp mesh.stl & kill -HUP $!; wait $!",
                                       vyntest::tool_path()},
                           dir_.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(slurp(in_dir("mesh.stl")).rfind("solid levelset\n", 0), 0u);
  EXPECT_TRUE(leftovers().empty());
}

// ---------------------------------------------------------------- full disk and devices

class BackendTest : public SafetyTest, public ::testing::WithParamInterface<const char*> {};

// A small tmpfs as root; skipped where it cannot be mounted.
TEST_P(BackendTest, FullDiskKeepsTheOldFileAndLeavesNoTemporary) {
  if (!is_root()) GTEST_SKIP() << "a full disk is a small tmpfs, which needs root to mount";
  const std::string disk = in_dir("disk");
  ASSERT_EQ(mkdir(disk.c_str(), 0755), 0);
  const vyntest::small_tmpfs full(disk, "size=1m");
  if (!full.mounted()) GTEST_SKIP() << "could not mount a tmpfs: " << full.error();
  write("default.inp", kDefault);
  write("disk/mesh.stl", kOld);
  const vyntest::run_result r = run({"default.inp", "disk/mesh.stl", "--backend", GetParam()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(last_line(r.out), "inputmain error: could not write disk/mesh.stl.");
  EXPECT_NE(r.err.find("No space left on device"), std::string::npos) << r.err;
  expect_no_abort(r);
  EXPECT_EQ(slurp(disk + "/mesh.stl"), kOld);
  EXPECT_TRUE(leftovers(disk).empty());
}

// /dev/full itself: written in place, the failure reported, never removed.
TEST_P(BackendTest, DevFullIsReportedAndStays) {
  struct stat before;
  ASSERT_EQ(stat("/dev/full", &before), 0);
  write("default.inp", kDefault);
  const vyntest::run_result r = run({"default.inp", "/dev/full", "--backend", GetParam()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(last_line(r.out), "inputmain error: could not write /dev/full.");
  EXPECT_NE(r.err.find("No space left on device"), std::string::npos) << r.err;
  expect_no_abort(r);
  struct stat after;
  ASSERT_EQ(stat("/dev/full", &after), 0);
  EXPECT_TRUE(S_ISCHR(after.st_mode));
  EXPECT_EQ(after.st_rdev, before.st_rdev);
}

// A copy of /dev/full made with mknod, which an earlier version unlinked.
TEST_P(BackendTest, CopyOfDevFullIsNeverRemoved) {
  if (!is_root()) GTEST_SKIP() << "mknod needs root";
  struct stat full;
  ASSERT_EQ(stat("/dev/full", &full), 0);
  if (mknod(in_dir("full").c_str(), S_IFCHR | 0666, full.st_rdev) != 0)
    GTEST_SKIP() << "mknod refused here: " << std::strerror(errno);
  write("default.inp", kDefault);
  const vyntest::run_result r = run({"default.inp", "full", "--backend", GetParam()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(last_line(r.out), "inputmain error: could not write full.");
  struct stat after;
  ASSERT_EQ(stat(in_dir("full").c_str(), &after), 0);
  EXPECT_TRUE(S_ISCHR(after.st_mode));
  EXPECT_TRUE(leftovers().empty());
}

// A FIFO: written in place, so its reader gets the file a regular path gets.
TEST_P(BackendTest, FifoIsWrittenInPlace) {
  write("small.inp", kSmall);
  ASSERT_EQ(run({"small.inp", "plain.stl", "--backend", GetParam()}).status, 0);
  ASSERT_EQ(mkfifo(in_dir("pipe.stl").c_str(), 0644), 0);
  std::string got;
  std::thread reader([&] { got = slurp(in_dir("pipe.stl")); });
  const vyntest::run_result r = run({"small.inp", "pipe.stl", "--backend", GetParam()});
  reader.join();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(got, slurp(in_dir("plain.stl")));
  struct stat st;
  ASSERT_EQ(lstat(in_dir("pipe.stl").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_TRUE(leftovers().empty());
}

INSTANTIATE_TEST_SUITE_P(Backends, BackendTest, ::testing::Values("cpu", "gpu"));

// /dev/stdout on a pipe is a link that names no path: written in place.
TEST_F(SafetyTest, DevStdoutOnAPipeIsWrittenInPlace) {
  write("small.inp", kSmall);
  ASSERT_EQ(run({"small.inp", "plain.stl"}).status, 0);
  const vyntest::run_result r =
      vyntest::run_program("/bin/sh", {"-c", "\"$0\" small.inp /dev/stdout | cat > piped.txt", vyntest::tool_path()},
                           dir_.path());
  EXPECT_EQ(r.status, 0);
  const std::string piped = slurp(in_dir("piped.txt"));
  const std::string mesh = slurp(in_dir("plain.stl"));
  // The console lines share the pipe, in whatever order the buffers flush.
  EXPECT_TRUE(piped.find(mesh) != std::string::npos) << piped.size() << " bytes piped";
}

// ---------------------------------------------------------------- links, read-only, directories

TEST_F(SafetyTest, SymlinkKeepsTheLinkAndReplacesItsTarget) {
  write("small.inp", kSmall);
  ASSERT_EQ(run({"small.inp", "plain.stl"}).status, 0);
  ASSERT_EQ(mkdir(in_dir("real").c_str(), 0755), 0);
  write("real/mesh.stl", kOld);
  ASSERT_EQ(symlink("real/mesh.stl", in_dir("link.stl").c_str()), 0);
  ASSERT_EQ(symlink("link.stl", in_dir("link2.stl").c_str()), 0);  // a chain of two
  const vyntest::run_result r = run({"small.inp", "link2.stl"});
  EXPECT_EQ(r.status, 0) << r.err;
  struct stat st;
  ASSERT_EQ(lstat(in_dir("link2.stl").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  ASSERT_EQ(lstat(in_dir("link.stl").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(slurp(in_dir("real/mesh.stl")), slurp(in_dir("plain.stl")));
  EXPECT_TRUE(leftovers().empty());
  EXPECT_TRUE(leftovers(in_dir("real")).empty());
}

TEST_F(SafetyTest, DanglingSymlinkCreatesItsTarget) {
  write("small.inp", kSmall);
  ASSERT_EQ(symlink("made.stl", in_dir("link.stl").c_str()), 0);
  EXPECT_EQ(run({"small.inp", "link.stl"}).status, 0);
  EXPECT_EQ(slurp(in_dir("made.stl")).rfind("solid levelset\n", 0), 0u);
  struct stat st;
  ASSERT_EQ(lstat(in_dir("link.stl").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
}

TEST_F(SafetyTest, ReplacedFileKeepsItsPermissions) {
  write("small.inp", kSmall);
  write("mesh.stl", kOld);
  ASSERT_EQ(chmod(in_dir("mesh.stl").c_str(), 0600), 0);
  ASSERT_EQ(run({"small.inp", "mesh.stl"}).status, 0);
  struct stat st;
  ASSERT_EQ(stat(in_dir("mesh.stl").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// Targets refused before any meshing, with the line saying why: the same
// line whichever writer the run would have used.
struct RefusedCase {
  const char* name;
  const char* kind;    // "Directory" or "ReadOnlyFile"
  const char* target;  // its extension chooses the path through the driver
  const char* reason;  // the stderr line after the path
};
void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class RefusedTargetTest : public SafetyTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedTargetTest, RefusedBeforeMeshingAndLeftAsItWas) {
  const RefusedCase& c = GetParam();
  write("small.inp", kSmall);
  const std::string target = c.target;
  if (std::string(c.kind) == "Directory") {
    ASSERT_EQ(mkdir(in_dir(target).c_str(), 0755), 0);
    write(target + "/inside", kOld);
  } else {
    write(target, kOld);
    ASSERT_EQ(chmod(in_dir(target).c_str(), 0444), 0);
  }
  const vyntest::run_result r = run({"small.inp", target});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, kBanner + "inputmain error: could not open " + target + " for writing.\n");  // no meshing line
  EXPECT_EQ(r.err, "inputmain error: " + target + " " + std::string(c.reason) + "\n");
  if (std::string(c.kind) == "Directory")
    EXPECT_EQ(slurp(in_dir(target + "/inside")), kOld);
  else
    EXPECT_EQ(slurp(in_dir(target)), kOld);
  EXPECT_TRUE(leftovers().empty());
}

INSTANTIATE_TEST_SUITE_P(Targets, RefusedTargetTest,
                         ::testing::Values(
                             RefusedCase{"Directory", "Directory", "target", "is a directory; nothing was written"},
                             RefusedCase{"ReadOnlyFile", "ReadOnlyFile", "target", "is read-only; it is left as it is"},
                             RefusedCase{"DirectoryPly", "Directory", "target.ply", "is a directory; nothing was written"},
                             RefusedCase{"ReadOnlyPly", "ReadOnlyFile", "target.ply", "is read-only; it is left as it is"},
                             RefusedCase{"DirectoryObj", "Directory", "target.obj", "is a directory; nothing was written"},
                             RefusedCase{"ReadOnly3mf", "ReadOnlyFile", "target.3mf",
                                         "is read-only; it is left as it is"}),
                         [](const ::testing::TestParamInfo<RefusedCase>& i) { return std::string(i.param.name); });

// ---------------------------------------------------------------- the input as the output

TEST_F(SafetyTest, InputNamedAsOutputIsRefusedAsACommandLineError) {
  write("small.inp", kSmall);
  ASSERT_EQ(link(in_dir("small.inp").c_str(), in_dir("hard.stl").c_str()), 0);
  ASSERT_EQ(symlink("small.inp", in_dir("soft.stl").c_str()), 0);
  for (const std::string out : {"small.inp", "./small.inp", "hard.stl", "soft.stl"}) {
    const vyntest::run_result r = run({"small.inp", out});
    EXPECT_EQ(r.status, 2) << out;
    EXPECT_EQ(r.out, kBanner) << out;
    EXPECT_EQ(r.err, "inputmain error: the output " + out + " is the input file small.inp; refusing to overwrite it\n");
    EXPECT_EQ(slurp(in_dir("small.inp")), kSmall);
  }
  EXPECT_TRUE(leftovers().empty());
}

// ---------------------------------------------------------------- grids, memory, threads

struct GridCase {
  const char* name;
  std::string file;
  std::string line;  // a line of the run's console
  bool on_stderr;
  std::vector<const char*> backends;
};
void PrintTo(const GridCase& c, std::ostream* os) { *os << c.name; }

class RefusedGridTest : public SafetyTest, public ::testing::WithParamInterface<GridCase> {};

TEST_P(RefusedGridTest, RefusedBeforeTheOutputIsTouched) {
  const GridCase& c = GetParam();
  write("grid.inp", c.file);
  write("output.stl", kOld);
  for (const char* backend : c.backends) {
    const vyntest::run_result r = run({"grid.inp", "--backend", backend});
    EXPECT_EQ(r.status, 1) << backend;
    expect_no_abort(r);
    const std::string& console = c.on_stderr ? r.err : r.out;
    EXPECT_NE(console.find(c.line), std::string::npos) << backend << ": " << r.out << r.err;
    EXPECT_EQ(slurp(in_dir("output.stl")), kOld);
    EXPECT_TRUE(leftovers().empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Grids, RefusedGridTest,
    ::testing::Values(
        GridCase{"TooManyBlocks", "Nx = 100000\nNy = 100000\nNz = 100000\n",
                 "inputmain error: grid of 100000 x 100000 x 100000 cubes needs more than 8388608 blocks", false,
                 {"cpu", "gpu"}}),
    [](const ::testing::TestParamInfo<GridCase>& i) { return std::string(i.param.name); });

// The host mesher's memory no longer grows with the grid, but the GPU
// pipeline's per-thread buffers do: 2000^3 cubes need gigabytes of them,
// refused at once under a 1 GB address-space limit, before the output is
// touched.
TEST_F(SafetyTest, MemoryRefusalNamesBothFigures) {
  if (kAddressSanitizer) GTEST_SKIP() << "an AddressSanitizer build cannot start under an address-space limit";
  write("big.inp", "Nx = 2000\nNy = 2000\nNz = 2000\n");
  write("output.stl", kOld);
  const vyntest::run_result r = vyntest::run_program(
      "/bin/sh", {"-c", "ulimit -v 1000000 && exec \"$0\" \"$@\"", vyntest::tool_path(), "big.inp", "--backend", "gpu"},
      dir_.path());
  EXPECT_EQ(r.status, 1);
  expect_no_abort(r);
  EXPECT_TRUE(std::regex_search(r.err, std::regex("inputmain error: out of memory: a grid of 2000 x 2000 x 2000 cubes "
                                                   "needs about [0-9]+\\.[0-9] MiB, and the [a-z -]+ is "
                                                   "[0-9]+\\.[0-9] MiB\n")))
      << r.err;
  EXPECT_EQ(slurp(in_dir("output.stl")), kOld);
  EXPECT_TRUE(leftovers().empty());
}

struct LimitCase {
  const char* name;
  long kbytes;  // ulimit -v
  bool fits;    // with two threads
};
void PrintTo(const LimitCase& c, std::ostream* os) { *os << c.name; }

class AddressLimitTest : public SafetyTest, public ::testing::WithParamInterface<LimitCase> {};

// Under an address-space limit a run either fits and meshes, or ends with
// one clear line and exit 1, the old file as it was: never an abort. A grid
// of 125^3 cubes needs a few tens of MiB; what else a thread costs in address
// space must not make it fail under 300 MB. The meshes that fit go to
// /dev/null.
TEST_P(AddressLimitTest, FitsOrEndsWithOneLine) {
  if (kAddressSanitizer) GTEST_SKIP() << "an AddressSanitizer build cannot start under an address-space limit";
  const LimitCase& c = GetParam();
  write("grid.inp", "Nx = 125\nNy = 125\nNz = 125\n");
  write("mesh.stl", kOld);
  const std::string script = "ulimit -v " + std::to_string(c.kbytes) + " && exec \"$0\" \"$@\"";
  for (const char* threads : {"2", "0"}) {
    write("mesh.stl", kOld);
    const char* out = c.fits ? "/dev/null" : "mesh.stl";
    const vyntest::run_result r = vyntest::run_program(
        "/bin/sh", {"-c", script, vyntest::tool_path(), "grid.inp", out, "--threads", threads}, dir_.path());
    expect_no_abort(r);
    if (c.fits && std::string(threads) == "2") {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(last_line(r.out), "marchingtets_cpu: triangle count = 1922872");
    } else if (r.status != 0) {
      EXPECT_EQ(r.status, 1) << r.out << r.err;
      const std::string line = last_line(r.err);
      EXPECT_TRUE(line.rfind("inputmain error: out of memory", 0) == 0 ||
                  line.rfind("inputmain error: could not start ", 0) == 0)
          << r.err;
    }
    // A run that fits writes the whole file; one that does not leaves the old.
    const std::string now = slurp(in_dir("mesh.stl"));
    if (r.status == 0 && !c.fits) {
      EXPECT_EQ(now.substr(now.size() - 18), "endsolid levelset\n");
    } else {
      EXPECT_EQ(now, kOld);
    }
    EXPECT_TRUE(leftovers().empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Limits, AddressLimitTest,
                         ::testing::Values(LimitCase{"Fits300MB", 300000, true}, LimitCase{"Tight60MB", 60000, false},
                                           LimitCase{"Tight40MB", 40000, false}),
                         [](const ::testing::TestParamInfo<LimitCase>& i) { return std::string(i.param.name); });

TEST_F(SafetyTest, MoreThreadsThanTheMachineRunsAreCappedWithALine) {
  const unsigned hw = std::thread::hardware_concurrency();
  if (hw == 0 || hw >= 4096) GTEST_SKIP() << "hardware thread count unknown";
  write("small.inp", kSmall);
  const vyntest::run_result r = run({"small.inp", "--threads", "4096"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "inputmain warning: 4096 threads asked for, but the machine runs " + std::to_string(hw) +
                       " at once; using " + std::to_string(hw) + "\n");
}

// ---------------------------------------------------------------- the reader's bad values

struct BadInputCase {
  const char* name;
  std::string file;
  std::string err;  // the whole of standard error
};
void PrintTo(const BadInputCase& c, std::ostream* os) { *os << c.name; }

class BadInputTest : public SafetyTest, public ::testing::WithParamInterface<BadInputCase> {};

TEST_P(BadInputTest, ErrorNamesKeyLineAndTextAndNothingIsWritten) {
  const BadInputCase& c = GetParam();
  write("bad.inp", c.file);
  write("output.stl", kOld);
  const vyntest::run_result r = run({"bad.inp"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, kBanner);
  EXPECT_EQ(r.err, c.err);
  EXPECT_EQ(slurp(in_dir("output.stl")), kOld);
  EXPECT_TRUE(leftovers().empty());
}

const std::string kRange = " needs a whole number from -2147483648 to 2147483647\n";

INSTANTIATE_TEST_SUITE_P(
    Values, BadInputTest,
    ::testing::Values(
        BadInputCase{"NoNumber", "Nx = abc\n", "parse_input error: line 1: Nx = 'abc' is not a number; Nx" + kRange},
        BadInputCase{"OutOfRange", "# comment\nNy = 1e40\n",
                     "parse_input error: line 2: Ny = '1e40' is outside the int range; Ny" + kRange},
        BadInputCase{"Blank", "Nx = 8\nNz =  \n", "parse_input error: line 2: Nz = '' is not a number; Nz" + kRange},
        BadInputCase{"Iterations", "fractaliter = -3e9\n",
                     "parse_input error: line 1: fractaliter = '-3e9' is outside the int range; fractaliter" + kRange},
        BadInputCase{"TooLarge", std::string(1048577, '\n'),
                     "parse_input error: bad.inp holds more than 1048576 bytes (1 MiB), more than a parameter file "
                     "may\n"}),
    [](const ::testing::TestParamInfo<BadInputCase>& i) { return std::string(i.param.name); });

TEST_F(SafetyTest, EndlessDevicesAsInputEndWithAMessage) {
  write("output.stl", kOld);
  for (const std::string dev : {"/dev/zero", "/dev/urandom"}) {
    const vyntest::run_result r = run({dev});
    EXPECT_EQ(r.status, 1) << dev;
    EXPECT_EQ(r.err, "parse_input error: " + dev + " holds more than 1048576 bytes (1 MiB), more than a parameter "
                                                   "file may\n");
    EXPECT_EQ(slurp(in_dir("output.stl")), kOld);
  }
}

TEST_F(SafetyTest, MisspeltKeysAreNamedWithTheirLineAndTheRunGoesOn) {
  write("typo.inp", "nx = 8\nNY = 8\nNz = 8\n");
  const vyntest::run_result r = run({"typo.inp"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err,
            "parse_input warning: line 1: unknown key 'nx' is ignored (the closest known key is 'Nx')\n"
            "parse_input warning: line 2: unknown key 'NY' is ignored (the closest known key is 'Ny')\n");
}

TEST_F(SafetyTest, NanThresholdSaysTheRunMeshesNothing) {
  write("nan.inp", kSmall + "threshold = nan\n");
  const vyntest::run_result r = run({"nan.inp"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.err.find("parse_input warning: threshold is nan: the field is then nowhere zero, and the run meshes "
                       "nothing\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(slurp(in_dir("output.stl")), "solid levelset\nendsolid levelset\n");
}

}  // namespace
