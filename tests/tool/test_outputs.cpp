// The files of a run as a user meets them, with real processes: the preview
// and the scan's files checked against the input and each other, every file
// of a run put in place together or none (a failed preview, a file-size
// limit, a full disk), an interrupted scan that keeps the previous scan's
// files, a replaced file of another owner, a mesh written to standard
// output, scratch files of a target written in place, boxes and command
// lines refused before any work.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "support/files.hpp"
#include "support/fulldisk.hpp"
#include "support/process.hpp"

using vyntest::exists;
using vyntest::slurp;

namespace {

const std::string kBanner = "VYN Cuda Fractal Levelset Tests.\n";
const std::string kOld = "the previous run's file\n";
const std::string kSmall = "Nx = 8\nNy = 8\nNz = 8\n";
// 32768 cubes through the surface: files of several hundred kB.
const std::string kDefault = "Nx = 32\nNy = 32\nNz = 32\n";
// A box inside the solid: seconds of work, almost nothing written.
const std::string kSlow = "xyz_min = -0.2 -0.2 -0.2\nxyz_max = 0.2 0.2 0.2\nNx = 128\nNy = 128\nNz = 128\n";

class OutputsTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(dir_.path().empty()); }
  std::string in_dir(const std::string& name) const { return dir_.path() + "/" + name; }
  void write(const std::string& name, const std::string& text) {
    std::ofstream(in_dir(name), std::ios::binary) << text;
  }
  vyntest::run_result run(const std::vector<std::string>& args) {
    return vyntest::run_program(vyntest::tool_path(), args, dir_.path());
  }
  // A shell line run in the folder, with the tool as $0.
  vyntest::run_result shell(const std::string& script, const std::vector<std::string>& args) {
    std::vector<std::string> all = {"-c", script, vyntest::tool_path()};
    all.insert(all.end(), args.begin(), args.end());
    return vyntest::run_program("/bin/sh", all, dir_.path());
  }
  std::vector<std::string> leftovers(const std::string& folder = "") const {
    std::vector<std::string> r;
    for (const auto& e : std::filesystem::directory_iterator(folder.empty() ? dir_.path() : folder)) {
      const std::string name = e.path().filename().string();
      if (name.find(".part-") != std::string::npos || name.find("scratch") != std::string::npos) r.push_back(name);
    }
    return r;
  }
  std::vector<std::string> listing() const {
    std::vector<std::string> r;
    for (const auto& e : std::filesystem::directory_iterator(dir_.path())) r.push_back(e.path().filename().string());
    std::sort(r.begin(), r.end());
    return r;
  }
  vyntest::temp_dir dir_{"vyn_outputs_"};
};

bool is_root() { return geteuid() == 0; }

// ---------------------------------------------------------------- one file named twice

struct SameFileCase {
  const char* name;
  std::function<void(const std::string& dir)> setup;
  std::vector<std::string> args;
  std::string err;
};

void PrintTo(const SameFileCase& c, std::ostream* os) { *os << c.name; }

class SameFileTest : public OutputsTest, public ::testing::WithParamInterface<SameFileCase> {};

// Refused before anything is read or written: the input and every old file
// stay byte for byte, exit 2 as a command-line mistake.
TEST_P(SameFileTest, RefusedBeforeAnythingIsTouched) {
  const SameFileCase& c = GetParam();
  write("in.inp", kSmall);
  write("out.stl", kOld);
  write("out.ply", kOld);
  c.setup(dir_.path());
  const std::vector<std::string> before = listing();
  const vyntest::run_result r = run(c.args);
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_EQ(r.out, kBanner);
  EXPECT_EQ(r.err, c.err);
  EXPECT_EQ(slurp(in_dir("in.inp")), kSmall);
  EXPECT_EQ(slurp(in_dir("out.stl")), kOld);
  EXPECT_EQ(slurp(in_dir("out.ply")), kOld);
  EXPECT_EQ(listing(), before);
}

const auto kNoSetup = [](const std::string&) {};

INSTANTIATE_TEST_SUITE_P(
    Runs, SameFileTest,
    ::testing::Values(
        SameFileCase{"PreviewIsTheInput", kNoSetup, {"in.inp", "out.stl", "--preview", "in.inp"},
                     "inputmain error: the preview in.inp is the input file in.inp; refusing to overwrite it\n"},
        SameFileCase{"PreviewLinksToTheInput",
                     [](const std::string& d) { ASSERT_EQ(symlink("in.inp", (d + "/pic.png").c_str()), 0); },
                     {"in.inp", "out.stl", "--preview", "pic.png"},
                     "inputmain error: the preview pic.png is the input file in.inp; refusing to overwrite it\n"},
        SameFileCase{"PreviewIsTheMesh", kNoSetup, {"in.inp", "out.stl", "--preview", "out.stl"},
                     "inputmain error: the preview out.stl is the output out.stl; refusing to overwrite it\n"},
        SameFileCase{"PreviewIsTheWeldedMeshSpeltOtherwise", kNoSetup, {"in.inp", "out.ply", "--preview=./out.ply"},
                     "inputmain error: the preview ./out.ply is the output out.ply; refusing to overwrite it\n"},
        SameFileCase{"PreviewIsAHardLinkOfTheMesh",
                     [](const std::string& d) { ASSERT_EQ(link((d + "/out.stl").c_str(), (d + "/h.png").c_str()), 0); },
                     {"in.inp", "out.stl", "--preview", "h.png", "--format", "binary-stl"},
                     "inputmain error: the preview h.png is the output out.stl; refusing to overwrite it\n"},
        SameFileCase{"ScanCsvIsTheInput",
                     [](const std::string& d) { std::ofstream(d + "/p.csv") << kSmall; },
                     {"p.csv", "--scan", "p", "--scan-sizes", "8"},
                     "scanmain error: the scan's file p.csv is the input file p.csv; refusing to overwrite it\n"},
        SameFileCase{"ScanJsonLinksToTheInput",
                     [](const std::string& d) { ASSERT_EQ(symlink("in.inp", (d + "/q.json").c_str()), 0); },
                     {"in.inp", "--scan", "q", "--scan-sizes", "8"},
                     "scanmain error: the scan's file q.json is the input file in.inp; refusing to overwrite it\n"},
        SameFileCase{"ScanSvgIsItsOwnCsv",
                     [](const std::string& d) {
                       std::ofstream(d + "/r.csv") << kOld;
                       ASSERT_EQ(symlink("r.csv", (d + "/r.svg").c_str()), 0);
                     },
                     {"--scan", "r", "--scan-sizes", "8"},
                     "scanmain error: the scan's file r.svg is the scan's file r.csv; refusing to overwrite it\n"}),
    [](const ::testing::TestParamInfo<SameFileCase>& i) { return std::string(i.param.name); });

// ---------------------------------------------------------------- all or none

struct FormatCase {
  const char* name;
  const char* target;
  std::vector<std::string> extra;
};

void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }

const std::vector<FormatCase> kFormats = {
    {"AsciiStl", "o.stl", {}},
    {"BinaryStl", "o.stl", {"--format", "binary-stl"}},
    {"Ply", "o.ply", {}},
    {"Obj", "o.obj", {}},
    {"WeldedStl", "o.stl", {"--refine", "2"}},
};

class AllOrNoneTest : public OutputsTest, public ::testing::WithParamInterface<FormatCase> {};

// The preview fails after the mesh is complete: the old mesh stays.
TEST_P(AllOrNoneTest, FailedPreviewLeavesTheOldMesh) {
  const FormatCase& c = GetParam();
  write("in.inp", kSmall);
  write(c.target, kOld);
  std::vector<std::string> args = {"in.inp", c.target, "--preview", "/dev/full"};
  args.insert(args.end(), c.extra.begin(), c.extra.end());
  const vyntest::run_result r = run(args);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("inputmain error: could not write /dev/full."), std::string::npos) << r.err;
  EXPECT_EQ(slurp(in_dir(c.target)), kOld);
  EXPECT_TRUE(leftovers().empty());
  // And with a working preview both are new.
  args[3] = "pic.png";
  ASSERT_EQ(run(args).status, 0);
  EXPECT_NE(slurp(in_dir(c.target)), kOld);
  EXPECT_EQ(slurp(in_dir("pic.png")).substr(1, 3), "PNG");
}

// A file-size limit (ulimit -f): SIGXFSZ would end the process without a
// word and leave its temporary file; the write fails with EFBIG instead.
TEST_P(AllOrNoneTest, FileSizeLimitIsAReportedWriteFailure) {
  const FormatCase& c = GetParam();
  write("in.inp", kDefault);
  write(c.target, kOld);
  std::vector<std::string> args = {"in.inp", c.target};
  args.insert(args.end(), c.extra.begin(), c.extra.end());
  // 64 blocks of 512 bytes: far less than any of these meshes.
  const vyntest::run_result r = shell("ulimit -f 64 && exec \"$0\" \"$@\"", args);
  EXPECT_EQ(r.status, 1) << "exit " << r.status << ": " << r.out << r.err;
  EXPECT_NE(r.out.find(std::string("inputmain error: could not write ") + c.target + "."), std::string::npos)
      << r.out << r.err;
  EXPECT_EQ(r.err.find("terminate called"), std::string::npos) << r.err;
  EXPECT_EQ(slurp(in_dir(c.target)), kOld);
  EXPECT_TRUE(leftovers().empty());
}

// The mesh on a full disk, the preview beside the input: neither is new.
TEST_P(AllOrNoneTest, FullDiskLeavesThePreviewAsItWas) {
  if (!is_root()) GTEST_SKIP() << "a full disk is a small tmpfs, which needs root to mount";
  const FormatCase& c = GetParam();
  const std::string disk = in_dir("disk");
  ASSERT_EQ(mkdir(disk.c_str(), 0755), 0);
  const vyntest::small_tmpfs full(disk, "size=64k");
  if (!full.mounted()) GTEST_SKIP() << "could not mount a tmpfs: " << full.error();
  write("in.inp", kDefault);
  write(std::string("disk/") + c.target, kOld);
  write("pic.png", kOld);
  std::vector<std::string> args = {"in.inp", std::string("disk/") + c.target, "--preview", "pic.png"};
  args.insert(args.end(), c.extra.begin(), c.extra.end());
  const vyntest::run_result r = run(args);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(slurp(disk + "/" + c.target), kOld);
  EXPECT_EQ(slurp(in_dir("pic.png")), kOld);
  EXPECT_TRUE(leftovers().empty());
  EXPECT_TRUE(leftovers(disk).empty());
}

INSTANTIATE_TEST_SUITE_P(Formats, AllOrNoneTest, ::testing::ValuesIn(kFormats),
                         [](const ::testing::TestParamInfo<FormatCase>& i) { return std::string(i.param.name); });

// The preview itself over a file-size limit: the mesh stays as it was too.
TEST_F(OutputsTest, PreviewOverTheFileSizeLimitLeavesTheMesh) {
  write("in.inp", kSmall);
  write("o.stl", kOld);
  const vyntest::run_result r =
      shell("ulimit -f 64 && exec \"$0\" \"$@\"", {"in.inp", "o.stl", "--preview", "pic.png", "--format", "binary-stl"});
  // The small binary STL fits under the limit, the 1024-pixel picture not.
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_EQ(slurp(in_dir("o.stl")), kOld);
  EXPECT_FALSE(exists(in_dir("pic.png")));
  EXPECT_TRUE(leftovers().empty());
}

// ---------------------------------------------------------------- the scan keeps its files

struct ScanSignalCase {
  const char* name;
  int sig;
};

void PrintTo(const ScanSignalCase& c, std::ostream* os) { *os << c.name; }

class InterruptedScanTest : public OutputsTest, public ::testing::WithParamInterface<ScanSignalCase> {};

// A new scan stopped during its first run: the previous scan's three files
// stay byte for byte (nothing is written before a run is complete).
TEST_P(InterruptedScanTest, ThePreviousScansFilesStay) {
  const ScanSignalCase& c = GetParam();
  ASSERT_EQ(run({"--scan", "sc", "--scan-iterations", "8", "--scan-sizes", "8,12"}).status, 0);
  const std::string csv = slurp(in_dir("sc.csv")), json = slurp(in_dir("sc.json")), svg = slurp(in_dir("sc.svg"));
  ASSERT_NE(csv.find("\n8,12,"), std::string::npos);
  const vyntest::temp_dir streams("vyn_outputs_streams_");
  const std::string out = streams.path() + "/out", err = streams.path() + "/err";
  const pid_t pid = vyntest::start_program_logged(
      vyntest::tool_path(), {"--scan", "sc", "--scan-iterations", "256", "--scan-sizes", "192", "--threads", "2"},
      dir_.path(), out, err);
  ASSERT_GT(pid, 0);
  // The first run has started (its progress line), however slow the start.
  ASSERT_TRUE(vyntest::wait_for_text(pid, err, "scanmain: run 1 of 1")) << slurp(err);
  ASSERT_EQ(kill(pid, c.sig), 0);
  int st = 0;
  ASSERT_EQ(waitpid(pid, &st, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(st)) << "exit status " << WEXITSTATUS(st) << ": " << slurp(err);
  EXPECT_EQ(WTERMSIG(st), c.sig);
  EXPECT_EQ(slurp(in_dir("sc.csv")), csv);
  EXPECT_EQ(slurp(in_dir("sc.json")), json);
  EXPECT_EQ(slurp(in_dir("sc.svg")), svg);
  EXPECT_TRUE(leftovers().empty());
}

INSTANTIATE_TEST_SUITE_P(Signals, InterruptedScanTest,
                         ::testing::Values(ScanSignalCase{"Int", SIGINT}, ScanSignalCase{"Term", SIGTERM},
                                           ScanSignalCase{"Hup", SIGHUP}, ScanSignalCase{"Kill", SIGKILL}),
                         [](const ::testing::TestParamInfo<ScanSignalCase>& i) { return std::string(i.param.name); });

// ---------------------------------------------------------------- another owner's file

TEST_F(OutputsTest, AnotherOwnersSetuidBitIsNotCarriedOver) {
  if (!is_root()) GTEST_SKIP() << "giving a file away needs root";
  write("in.inp", kSmall);
  write("mesh.stl", kOld);
  ASSERT_EQ(chown(in_dir("mesh.stl").c_str(), 65534, 65534), 0);
  ASSERT_EQ(chmod(in_dir("mesh.stl").c_str(), 04751), 0);
  ASSERT_EQ(run({"in.inp", "mesh.stl"}).status, 0);
  struct stat st;
  ASSERT_EQ(stat(in_dir("mesh.stl").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, geteuid());
  EXPECT_EQ(st.st_mode & 07777, 0751u);
}

// ---------------------------------------------------------------- standard output

class StdoutTest : public OutputsTest, public ::testing::WithParamInterface<FormatCase> {};

// The mesh to the process's own standard output in a pipe: the pipe gets
// the file's bytes alone, the tool's lines go to standard error.
TEST_P(StdoutTest, PipedMeshHoldsNoConsoleLine) {
  const FormatCase& c = GetParam();
  write("in.inp", kSmall);
  std::vector<std::string> args = {"in.inp", c.target};
  args.insert(args.end(), c.extra.begin(), c.extra.end());
  const vyntest::run_result plain = run(args);
  ASSERT_EQ(plain.status, 0) << plain.err;
  args[1] = "/dev/stdout";
  if (std::string(c.target).find(".stl") == std::string::npos) {
    args.push_back("--format");
    args.push_back(std::string(c.target).substr(2));
  }
  const vyntest::run_result piped = shell("\"$0\" \"$@\" | cat > piped", args);
  EXPECT_EQ(piped.status, 0) << piped.err;
  EXPECT_EQ(slurp(in_dir("piped")), slurp(in_dir(c.target)));
  EXPECT_EQ(piped.out, "");
  EXPECT_EQ(piped.err.rfind(kBanner, 0), 0u) << piped.err;
  // The plain run keeps its lines on standard output.
  EXPECT_EQ(plain.out.rfind(kBanner, 0), 0u);
}

INSTANTIATE_TEST_SUITE_P(Formats, StdoutTest,
                         ::testing::Values(FormatCase{"AsciiStl", "o.stl", {}},
                                           FormatCase{"BinaryStl", "o.stl", {"--format", "binary-stl"}},
                                           FormatCase{"Ply", "o.ply", {}}, FormatCase{"Obj", "o.obj", {}}),
                         [](const ::testing::TestParamInfo<FormatCase>& i) { return std::string(i.param.name); });

// ---------------------------------------------------------------- scratch files

// A PLY or OBJ written in place (here /dev/null) keeps its scratch files in
// the temporary folder ($TMPDIR), not in /dev.
TEST_F(OutputsTest, ScratchFilesOfADeviceTargetGoToTheTemporaryFolder) {
  write("slow.inp", kSlow);
  ASSERT_EQ(mkdir(in_dir("tmp").c_str(), 0755), 0);
  for (const char* format : {"ply", "obj"}) {
    const vyntest::temp_dir streams("vyn_outputs_streams_");
    const std::string env = "TMPDIR=" + in_dir("tmp");
    const pid_t pid = vyntest::start_program_logged(vyntest::tool_path(),
                                                    {"slow.inp", "/dev/null", "--format", format, "--threads", "2"},
                                                    dir_.path(), streams.path() + "/out", streams.path() + "/err", {env});
    ASSERT_GT(pid, 0);
    // The scratch files are made when the file is opened, and unlinked at
    // once: the process's descriptors show where.
    std::vector<std::string> scratch;
    const auto look = [&] {
      scratch.clear();
      const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
      DIR* d = opendir(fds.c_str());
      if (d == nullptr) return false;
      while (dirent* e = readdir(d)) {
        char buf[4096];
        const ssize_t n = readlink((fds + "/" + e->d_name).c_str(), buf, sizeof buf - 1);
        if (n <= 0) continue;
        const std::string target(buf, static_cast<size_t>(n));
        if (target.find("scratch") != std::string::npos) scratch.push_back(target);
      }
      closedir(d);
      return !scratch.empty();
    };
    const bool seen = vyntest::wait_while_running(pid, look);
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    ASSERT_TRUE(seen) << format;
    for (const std::string& s : scratch) EXPECT_EQ(s.rfind(in_dir("tmp") + "/", 0), 0u) << format << ": " << s;
  }
}

// ---------------------------------------------------------------- boxes and command lines

struct RefusedCase {
  const char* name;
  std::string file;
  std::vector<std::string> args;  // after the input file
  int status;
  std::string err;
};

void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class RefusedRunTest : public OutputsTest, public ::testing::WithParamInterface<RefusedCase> {};

// Refused with one line before any output is touched.
TEST_P(RefusedRunTest, OneLineAndNothingWritten) {
  const RefusedCase& c = GetParam();
  write("in.inp", c.file);
  write("output.stl", kOld);
  std::vector<std::string> args = {"in.inp"};
  args.insert(args.end(), c.args.begin(), c.args.end());
  const vyntest::run_result r = run(args);
  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(r.out, kBanner);
  EXPECT_EQ(r.err, c.err);
  EXPECT_EQ(slurp(in_dir("output.stl")), kOld);
  EXPECT_EQ(listing(), (std::vector<std::string>{"in.inp", "output.stl"}));
}

INSTANTIATE_TEST_SUITE_P(
    Runs, RefusedRunTest,
    ::testing::Values(
        RefusedCase{"OverflowingCorner", kSmall + "xyz_max = 1e400 1.2 1.2\n", {}, 1,
                    "parse_input error: line 4: xyz_max = '1e400 1.2 1.2' has a component that is not a finite number; "
                    "xyz_max is (inf, 1.2, 1.2), and a box needs finite corners\n"},
        RefusedCase{"FloatOverflowCorner", kSmall + "xyz_max = 1e39 1 1\n", {}, 1,
                    "parse_input error: line 4: xyz_max = '1e39 1 1' has a component that is not a finite number; "
                    "xyz_max is (inf, 1, 1), and a box needs finite corners\n"},
        RefusedCase{"MinusInfinityCorner", kSmall + "xyz_min = -inf -1 -1\n", {}, 1,
                    "parse_input error: line 4: xyz_min = '-inf -1 -1' has a component that is not a finite number; "
                    "xyz_min is (nan, -1, -1), and a box needs finite corners\n"},
        RefusedCase{"PreviewTakesTheNextOption", kSmall, {"out.stl", "--preview", "--threads", "2"}, 2,
                    "inputmain error: --preview takes the path of a PNG file, not the option '--threads'\n"},
        RefusedCase{"PreviewWithoutValue", kSmall, {"out.stl", "--preview"}, 2,
                    "inputmain error: --preview takes the path of a PNG file\n"},
        RefusedCase{"EmptyOutputPath", kSmall, {""}, 2, "inputmain error: the output path is empty\n"},
        RefusedCase{"ThirdName", kSmall, {"out.stl", "pic.png"}, 2,
                    "inputmain error: one parameter file and one output path at most, not also 'pic.png'\n"}),
    [](const ::testing::TestParamInfo<RefusedCase>& i) { return std::string(i.param.name); });

TEST_F(OutputsTest, UnknownOptionNamesTheNearestOne) {
  write("in.inp", kSmall);
  const vyntest::run_result r = run({"in.inp", "--previwe", "p.png"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, kBanner);
  EXPECT_EQ(r.err, "inputmain error: unknown option --previwe (did you mean --preview?)\n");
}

// An inverted box meshes the box it spans, as the upright one, with a warning.
TEST_F(OutputsTest, InvertedBoxIsTurnedTheRightWayWithAWarning) {
  write("up.inp", kSmall);
  write("down.inp", kSmall + "xyz_min = 1.2 -1.2 1.2\nxyz_max = -1.2 1.2 -1.2\n");
  ASSERT_EQ(run({"up.inp", "up.stl"}).status, 0);
  const vyntest::run_result r = run({"down.inp", "down.stl"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err,
            "inputmain warning: xyz_min.x = 1.2 is above xyz_max.x = -1.2; the box is taken from -1.2 to 1.2 on x\n"
            "inputmain warning: xyz_min.z = 1.2 is above xyz_max.z = -1.2; the box is taken from -1.2 to 1.2 on z\n");
  EXPECT_EQ(slurp(in_dir("down.stl")), slurp(in_dir("up.stl")));
}

// What the reader sees in a value is said with its line; the run goes on
// with the value the reader has always given.
TEST_F(OutputsTest, ReaderSaysWhatAValueHidesAndTheRunGoesOn) {
  write("in.inp", "Nx = 8.7\nNy = 8abc\nNz 8\nNz = 0x8\n");
  write("ref.inp", kSmall);
  const vyntest::run_result r = run({"in.inp", "a.stl"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err,
            "parse_input warning: line 1: Nx = '8.7' is not a whole number; Nx is 8\n"
            "parse_input warning: line 2: Ny = '8abc' has text after its number ('abc'), which is ignored; Ny is 8\n"
            "parse_input warning: line 3: 'Nz 8' has no '=' and is ignored\n"
            "parse_input warning: line 4: Nz = '0x8' is read as a hexadecimal number; Nz is 8\n");
  ASSERT_EQ(run({"ref.inp", "b.stl"}).status, 0);
  EXPECT_EQ(slurp(in_dir("a.stl")), slurp(in_dir("b.stl")));
}

}  // namespace
