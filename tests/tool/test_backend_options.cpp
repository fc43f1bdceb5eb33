// --backend, --threads and --help on the command lines of the tool and of the
// self-test runner: recognised anywhere, positional arguments unchanged, the
// chosen mesher's lines on the console, and the same STL bytes from the
// streamed host mesher as from the GPU pipeline's bag.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <string>

#include "support/files.hpp"
#include "support/process.hpp"
#include "support/text.hpp"

using vyntest::exists;
using vyntest::slurp;

namespace {

const std::string kBanner = "VYN Cuda Fractal Levelset Tests.\n";
const std::string kUsage = "useage: (execname) [inputfile.inp] [optional outputfile.stl]\n";
const std::string kBackendRow =
    "  --backend auto|gpu|cpu  gpu pipeline, cpu host mesher; auto (default): gpu with CUDA and a device\n"
    "  --threads N             host threads, 0 (the default) for every hardware thread\n";
const std::string kHelpRow = "  --help                  print this help\n";
// The tool's own options stand between the shared ones and --help.
const std::string kOptions =
    "options, anywhere on the command line:\n" + kBackendRow +
    "  --progress              progress and summary on standard error even when it is not a terminal\n"
    "  --quiet                 no progress and no summary\n"
    "  --preview FILE.png      also draw a shaded picture of the mesh into FILE.png\n"
    "  --preview-size N        the preview's width and height in pixels, 1024 by default\n"
    "  --version               print the version, build, field instruction set, SLEEF and compiler\n"
    "  --scan PREFIX           the area scan instead of a mesh, written to PREFIX.csv, .json and .svg\n"
    "  --scan-iterations LIST  the scan's iteration counts, comma-separated (default 32,64,128,256)\n"
    "  --scan-sizes LIST       the scan's cubes a side, comma-separated (default 32,64,128,256,512)\n"
    "  --format F              ascii-stl, binary-stl, ply, obj, 3mf, glb or html (default: by the output's extension)\n"
    "  --ascii                 text PLY instead of binary little-endian\n"
    "  --boundary open|closed  closed: the surface is closed where the solid meets the box (ply, obj, 3mf)\n"
    "  --refine K              K bisection steps per vertex along its edge, 0 to 24 (4 for welded meshes)\n"
    "  --simplify R            keep about the fraction R of the triangles (quadric simplification)\n"
    "  --simplify-error E      simplify as far as a deviation of E times the box's largest side\n"
    "  --size-mm S             scale the output so that its largest extent is S millimetres\n"
    "  --scale F               multiply every coordinate by F (after --size-mm)\n"
    "  --color MODE            vertex colours: trap (orbit's smallest radius), escape (smooth count), height, none\n"
    "  --color-axis x|y|z      the coordinate --color height follows (y by default)\n"
    "  --palette NAME          the colour map: viridis (default), magma or grey\n"
    "  --color-range LO,HI     the values mapped to the colour map's ends (default: the mesh's own range)\n"
    "  --normals               per-vertex unit normals (area-weighted): ply, obj, glb, html\n"
    "  --viewer FILE.html      also write a page that shows the mesh in a browser, offline\n" +
    "  --power P               the map's power, a finite number above 0 (default 8)\n" +
    "  --julia X,Y,Z           the Julia set of that constant instead of the bulb\n" +
    "  --field escape|distance the escape-time field (default) or the distance estimate\n" +
    "  --de-epsilon E          the distance field's level (default half the smallest cell edge)\n" +
    "  --scan-powers LIST      the scan over these powers, comma-separated, one set of files each\n" +
    "  --keep-largest          write only the largest connected body (by volume)\n"
    "  --min-part V            drop bodies under V times the largest body's volume\n"
    "  --base H                cut H (mm with --size-mm, else box units) above the lowest point, cap it flat\n"
    "  --build-axis x|y|z      the direction that is up for --base (default z)\n"
    "  --print S               ready to slice: the largest body, a 1 mm base, S mm, 3MF or binary STL\n" +
    kHelpRow;
const std::string kRunnerOptions = "options, anywhere on the command line:\n" + kBackendRow + kHelpRow;
// 20 cubes per axis through the default box.
const std::string kGrid = "Nx = 20\nNy = 20\nNz = 20\n";

using ToolRun = vyntest::run_result;

// Each test gets a new fixture object, hence a new dir_ holding just grid.inp. The checks that a
// file is absent rely on that.
class BackendOptions : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so in_dir never builds paths from an
  // empty directory name.
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    // The temporary stream is destroyed at the end of the statement, which flushes and closes
    // grid.inp before a child process reads it.
    std::ofstream(in_dir("grid.inp")) << kGrid;
  }

  std::string in_dir(const std::string& name) const { return dir_.path() + "/" + name; }

  // The tool with a command line of blank-separated words, in the directory.
  ToolRun run(const std::string& args) {
    // The child works in the directory itself, so relative names in args are the files that in_dir
    // names.
    return vyntest::run_program(vyntest::tool_path(), vyntest::words(args), dir_.path());
  }

  vyntest::temp_dir dir_{"vyn_backend_"};
};

// The count of a host-mesher console, -1 when it is not one.
long cpu_count(const std::string& out) {
  // m holds iterators into out rather than copies, so out has to stay alive until stol has read
  // the group.
  std::smatch m;
  // regex_match needs the whole text to fit. One more line, such as the GPU pipeline's launch
  // line, gives -1, so a count from here also proves which mesher ran.
  if (!std::regex_match(out, m, std::regex(kBanner + "marchingtets_cpu: triangle count = ([0-9]+)\n"))) return -1;
  return std::stol(m[1]);
}

TEST_F(BackendOptions, HelpPrintsTheUsageLineAndTheOptionsAnywhere) {
  for (const char* args : {"--help", "grid.inp --help", "-h grid.inp out.stl"}) {
    const ToolRun r = run(args);
    EXPECT_EQ(r.status, 0) << args;
    EXPECT_EQ(r.out, kBanner + kUsage + "without an output path the mesh is written to ./output.stl\n" + kOptions)
        << args;
  }
  EXPECT_FALSE(exists(in_dir("output.stl")));
  EXPECT_FALSE(exists(in_dir("out.stl")));
}

// The default in a build without CUDA is the host mesher, which streams the
// file; the GPU pipeline on the host runtime writes its bag. Same bytes.
TEST_F(BackendOptions, StreamedHostMesherFileEqualsGpuPipelineFile) {
#if defined(VYN_CUDA)
  GTEST_SKIP() << "on a device the GPU pipeline uses the device's math library, whose bits the host need not give";
#endif
  // This run comes first because its triangle count and its file are the reference for the two
  // host runs below.
  const ToolRun gpu = run("--backend gpu grid.inp gpu.stl");
  ASSERT_EQ(gpu.status, 0) << gpu.out;
  std::smatch m;
  // The block count in the launch line is fixed at 3 for this grid's 20 * 20 * 20 = 8000 cubes;
  // another kGrid may need another number here.
  ASSERT_TRUE(std::regex_match(gpu.out, m,
                               std::regex(kBanner + "debug: launching marchingtets_gpu_tricount with <3,256>\n"
                                                    "marchingtets_gpu: triangle count = ([0-9]+)\n")))
      << gpu.out;
  const long n = std::stol(m[1]);
  // Without this, equal counts of zero would let the comparison succeed on empty meshes.
  EXPECT_GT(n, 0);

  const ToolRun def = run("grid.inp default.stl");
  EXPECT_EQ(def.status, 0);
  EXPECT_EQ(cpu_count(def.out), n) << def.out;
  const ToolRun cpu = run("--threads 2 grid.inp --backend cpu cpu.stl");
  EXPECT_EQ(cpu.status, 0);
  EXPECT_EQ(cpu_count(cpu.out), n) << cpu.out;

  const std::string want = slurp(in_dir("gpu.stl"));
  // An STL without triangles is only 33 bytes, 15 for the solid line and 18 for the endsolid line,
  // so this rules out comparing empty or unread files.
  ASSERT_GT(want.size(), 100u);
  // Comparing inside EXPECT_TRUE keeps two whole STL files out of the failure message.
  EXPECT_TRUE(slurp(in_dir("default.stl")) == want);
  EXPECT_TRUE(slurp(in_dir("cpu.stl")) == want);
}

TEST_F(BackendOptions, OptionsAnywhereLeaveThePositionalArguments) {
  for (const char* args : {"--backend=cpu grid.inp a.stl --threads=3", "grid.inp --threads 1 a.stl",
                           "grid.inp --backend auto a.stl", "--threads 0 -- grid.inp a.stl"}) {
    std::remove(in_dir("a.stl").c_str());
    const ToolRun r = run(args);
    EXPECT_EQ(r.status, 0) << args;
    EXPECT_GT(cpu_count(r.out), 0) << args << "\n" << r.out;
    EXPECT_TRUE(exists(in_dir("a.stl"))) << args;
    EXPECT_FALSE(exists(in_dir("output.stl"))) << args;
    EXPECT_FALSE(exists(in_dir("extra.stl"))) << args;
  }
  // Options alone still need the input file.
  const ToolRun r = run("--backend cpu --threads 2");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, kBanner + kUsage);
}

// Every option error on standard error, like the rest of the tool's errors.
TEST_F(BackendOptions, BadOptionsAreRefusedBeforeAnythingRuns) {
  const struct {
    const char* args;
    const char* line;
  } cases[] = {
      {"--backend tpu grid.inp", "inputmain error: --backend takes auto, gpu or cpu, not 'tpu'\n"},
      {"grid.inp --backend", "inputmain error: --backend takes auto, gpu or cpu, not ''\n"},
      {"--threads -2 grid.inp",
       "inputmain error: --threads takes a count from 0 (every hardware thread) to 4096, not '-2'\n"},
      {"--threads=lots grid.inp",
       "inputmain error: --threads takes a count from 0 (every hardware thread) to 4096, not 'lots'\n"},
      // (--fast would be taken for --base, two letters away.)
      {"grid.inp --turbo", "inputmain error: unknown option --turbo\n"},
      // An unknown option near a known one names it.
      {"grid.inp --thread 2", "inputmain error: unknown option --thread (did you mean --threads?)\n"},
      {"grid.inp --prev=p.png", "inputmain error: unknown option --prev=p.png (did you mean --preview?)\n"},
      {"grid.inp --sclae 2", "inputmain error: unknown option --sclae (did you mean --scale?)\n"},
      {"grid.inp --backedn cpu", "inputmain error: unknown option --backedn (did you mean --backend?)\n"},
  };
  for (const auto& c : cases) {
    const ToolRun r = run(c.args);
    EXPECT_EQ(r.status, 2) << c.args;
    EXPECT_EQ(r.out, kBanner) << c.args;
    EXPECT_EQ(r.err, c.line) << c.args;
  }
  EXPECT_FALSE(exists(in_dir("output.stl")));
}

TEST_F(BackendOptions, UnwritableOutputFailsBeforeMeshingAndLeavesNoFile) {
  // nodir does not exist. The error follows the banner directly, with no count line between them,
  // which shows that the open came before the meshing.
  const ToolRun r = run("grid.inp nodir/out.stl --backend cpu");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, kBanner + "inputmain error: could not open nodir/out.stl for writing.\n");
}

TEST(RunnerBackendOptions, TestMarchingtetsUsesTheHostMesherByDefault) {
  // No fixture here, so the test makes its own directory; the runner leaves testout2.stl in its
  // working directory.
  const vyntest::temp_dir dir("vyn_runner_backend_");
  ASSERT_FALSE(dir.path().empty());
  const vyntest::run_result r = vyntest::run_selftest_runner({"test_marchingtets", "--threads", "4"}, dir.path());
  const std::string stl = slurp(dir.path() + "/testout2.stl");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  std::smatch m;
  // Timings and areas vary, so only their form with three decimals is checked, while the psize
  // value is fixed. The runner prints no banner.
  ASSERT_TRUE(std::regex_match(r.out, m,
                               std::regex("marchingtets_cpu: triangle count = ([0-9]+)\n"
                                          "marchingtets_cpu: [0-9]+\\.[0-9]{3} msec runtime 1953125 psize\n"
                                          "marchingtets_area_cpu: [0-9]+\\.[0-9]{3} msec runtime 1953125 psize\n"
                                          "area=[0-9]+\\.[0-9]{3}, area/4pi=[0-9]+\\.[0-9]{3}\n")))
      << r.out;
  long facets = 0;
  // An ASCII STL has one "facet normal" per triangle, and "endfacet" does not contain it, so the
  // hits equal the triangles.
  for (size_t p = stl.find("facet normal"); p != std::string::npos; p = stl.find("facet normal", p + 1)) facets++;
  EXPECT_EQ(facets, std::stol(m[1]));
}

TEST(RunnerBackendOptions, HelpListsTheOptionsAndBadOnesExitTwo) {
  const vyntest::run_result h = vyntest::run_selftest_runner({"--backend", "cpu", "--help"});
  EXPECT_EQ(h.status, 0);
  EXPECT_EQ(h.out.rfind("useage: vyncu_selftest", 0), 0u) << h.out;
  EXPECT_NE(h.out.find(kRunnerOptions), std::string::npos) << h.out;
  const vyntest::run_result b = vyntest::run_selftest_runner({"test_tetorientation", "--backend", "quantum"});
  EXPECT_EQ(b.status, 2);
  EXPECT_EQ(b.out, "");
  EXPECT_EQ(b.err, "vyncu_selftest error: --backend takes auto, gpu or cpu, not 'quantum'\n");
}

}  // namespace
