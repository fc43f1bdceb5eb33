// What a person sees of a run: on a terminal the progress line rewritten in
// place and the summary, on a pipe nothing new unless --progress asks (and
// then no control characters), --quiet, --version, the preview picture and
// standard output reaching a pipe line by line; for the triangle soups and
// the welded meshes alike.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "support/files.hpp"
#include "support/meshreaders.hpp"
#include "support/png.hpp"
#include "support/process.hpp"
#include "support/pty.hpp"
#include "support/text.hpp"
#include "vyncufracls_previewsink.hpp"

using vyntest::exists;
using vyntest::slurp;

namespace {

const std::string kBanner = "VYN Cuda Fractal Levelset Tests.\n";
// 24 cubes per axis through the box around the bulb.
const std::string kGrid =
    "xyz_min = -1.2 -1.2 -1.2\nxyz_max = 1.2 1.2 1.2\nNx = 24\nNy = 24\nNz = 24\n"
    "fractaliter = 64\nthreshold = 2.0\nfreezethresh = 10.0\n";
const std::regex kCountLine("marchingtets_cpu: triangle count = ([0-9]+)\n");

class Feedback : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    std::ofstream(in_dir("grid.inp")) << kGrid;
  }
  std::string in_dir(const std::string& name) const { return dir_.path() + "/" + name; }
  vyntest::run_result run(const std::string& args) {
    return vyntest::run_program(vyntest::tool_path(), vyntest::words(args), dir_.path());
  }
  vyntest::pty_result run_pty(const std::string& args, int columns = 80) {
    return vyntest::run_on_pty(vyntest::tool_path(), vyntest::words(args), dir_.path(), columns);
  }
  vyntest::temp_dir dir_{"vyn_feedback_"};
};

// The console of a default host-mesher run; its count, -1 when it is not.
long count_of(const std::string& out) {
  std::smatch m;
  if (!std::regex_match(out, m, std::regex(kBanner + "marchingtets_cpu: triangle count = ([0-9]+)\n"))) return -1;
  return std::stol(m[1]);
}

// The counts a run prints on standard output: the host mesher's triangles
// (vertices -1), or the welded mesher's faces and vertices; faces -1 when
// the console is neither.
struct console_counts {
  long faces = -1, vertices = -1;
};
console_counts counts_of(const std::string& out) {
  console_counts c;
  std::smatch m;
  if (std::regex_match(out, m, std::regex(kBanner + "marchingtets_cpu: triangle count = ([0-9]+)\n"))) {
    c.faces = std::stol(m[1]);
  } else if (std::regex_match(out, m,
                              std::regex(kBanner + "marchingtets_indexed: ([0-9]+) vertices, ([0-9]+) faces\n"))) {
    c.vertices = std::stol(m[1]);
    c.faces = std::stol(m[2]);
  }
  return c;
}

// The text with every in-place progress line ("\r...\x1b[K") taken out;
// the lines taken out go to lines.
std::string without_progress(const std::string& text, std::vector<std::string>* lines) {
  std::string rest;
  size_t p = 0;
  for (;;) {
    const size_t cr = text.find('\r', p);
    if (cr == std::string::npos) break;
    const size_t end = text.find("\x1b[K", cr);
    if (end == std::string::npos) break;
    rest += text.substr(p, cr - p);
    if (lines != nullptr) lines->push_back(text.substr(cr + 1, end - cr - 1));
    p = end + 3;
  }
  return rest + text.substr(p);
}

TEST_F(Feedback, TerminalShowsTheLineInPlaceThenTheSummary) {
  const vyntest::pty_result r = run_pty("grid.inp out.stl", 60);
  ASSERT_EQ(r.status, 0) << r.output;
  std::vector<std::string> lines;
  const std::string rest = without_progress(r.output, &lines);
  ASSERT_FALSE(lines.empty()) << r.output;
  EXPECT_EQ(lines.front().rfind("inputmain: meshing ", 0), 0u) << lines.front();
  // Cut to the width but for the last column; erased at the end.
  for (const std::string& l : lines) EXPECT_LE(l.size(), 59u) << l;
  EXPECT_EQ(lines.back(), "");
  // What is left: the lines standard output always has, then the summary.
  std::smatch m;
  ASSERT_TRUE(std::regex_match(
      rest, m,
      std::regex(kBanner +
                 "marchingtets_cpu: triangle count = ([0-9]+)\n"
                 "inputmain: ([0-9]+) triangles, bounding box \\(-?[0-9.e+-]+, -?[0-9.e+-]+, -?[0-9.e+-]+\\) to "
                 "\\([0-9.e+-]+, [0-9.e+-]+, [0-9.e+-]+\\)\n"
                 "inputmain: wrote out\\.stl, [0-9.]+ MB \\(([0-9]+) bytes\\) in [0-9.]+ s, [0-9]+ triangles/s, "
                 "[0-9.]+ [kMG]?B/s\n"
                 "inputmain: backend cpu, field (nofma|scalar|avx2|avx512), [0-9]+ threads\n")))
      << rest;
  EXPECT_EQ(m[1], m[2]);
  const std::string stl = slurp(in_dir("out.stl"));
  EXPECT_EQ(std::to_string(stl.size()), m[3].str());
  // The terminal changes what is shown, not what is written.
  ASSERT_EQ(run("grid.inp piped.stl").status, 0);
  EXPECT_EQ(stl, slurp(in_dir("piped.stl")));
}

TEST_F(Feedback, QuietTerminalShowsOnlyTheStandardLines) {
  const vyntest::pty_result r = run_pty("--quiet grid.inp out.stl");
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_GT(count_of(r.output), 0) << r.output;
}

// A welded mesh on a terminal: the line in place, with the bytes written
// where the writer can tell them (the STL writers) and without them where it
// cannot (PLY keeps the mesh in scratch files until its header is known),
// then the summary with the file's own counts of faces and vertices.
struct welded_terminal_case {
  const char* name;
  const char* args;
  const char* output;
  bool bytes_on_line;
};

void PrintTo(const welded_terminal_case& c, std::ostream* os) { *os << c.name; }

class FeedbackWeldedTerminal : public Feedback, public ::testing::WithParamInterface<welded_terminal_case> {};

TEST_P(FeedbackWeldedTerminal, LineInPlaceThenSummaryWithVertices) {
  const welded_terminal_case& w = GetParam();
  const vyntest::pty_result r = run_pty(std::string(w.args) + " grid.inp " + w.output, 100);
  ASSERT_EQ(r.status, 0) << r.output;
  std::vector<std::string> lines;
  const std::string rest = without_progress(r.output, &lines);
  ASSERT_FALSE(lines.empty()) << r.output;
  EXPECT_EQ(lines.front().rfind("inputmain: meshing ", 0), 0u) << lines.front();
  EXPECT_EQ(lines.back(), "");
  const std::regex bytes_field("\\| [0-9.]+ [kMGT]?B \\|");
  for (size_t i = 0; i + 1 < lines.size(); i++) {
    EXPECT_EQ(lines[i].rfind("inputmain: ", 0), 0u) << lines[i];
    EXPECT_EQ(std::regex_search(lines[i], bytes_field), w.bytes_on_line) << lines[i];
  }
  const std::string number = "-?[0-9.e+-]+";
  std::smatch m;
  ASSERT_TRUE(std::regex_match(
      rest, m,
      std::regex(kBanner + "marchingtets_indexed: ([0-9]+) vertices, ([0-9]+) faces\n" +
                 "(inputmain: simplified [0-9]+ triangles to [0-9]+\n"
                 "inputmain: simplification error at most [0-9.e+-]+ \\([0-9.]+ cells\\)\n)?" +
                 "inputmain: ([0-9]+) triangles, ([0-9]+) vertices, bounding box \\(" + number + ", " + number +
                 ", " + number + "\\) to \\(" + number + ", " + number + ", " + number + "\\)\n" +
                 "inputmain: wrote " + w.output + ", [0-9.]+ (bytes|kB|MB|GB) \\(([0-9]+) bytes\\) in [0-9.]+ s, " +
                 "[0-9]+ triangles/s, [0-9.]+ (bytes|kB|MB|GB)/s\n" +
                 "inputmain: backend cpu, field (nofma|scalar|avx2|avx512), [0-9]+ threads\n")))
      << rest;
  const long nfaces = std::stol(m[4]), nvertices = std::stol(m[5]);
  EXPECT_GT(nvertices, 0);
  EXPECT_EQ(std::to_string(slurp(in_dir(w.output)).size()), m[7].str());
  // The counts are the file's, after any simplification.
  const std::string out = w.output;
  if (out.size() > 4 && out.substr(out.size() - 4) == ".ply") {
    vyntest::indexed_file f;
    std::string why;
    ASSERT_TRUE(vyntest::read_ply(in_dir(w.output), f, &why)) << why;
    EXPECT_EQ(static_cast<long>(f.faces.size() / 3), nfaces);
    EXPECT_EQ(static_cast<long>(f.vertices.size() / 3), nvertices);
  } else {
    vyntest::soup_file f;
    std::string why;
    ASSERT_TRUE(vyntest::read_ascii_stl(in_dir(w.output), f, &why)) << why;
    EXPECT_EQ(static_cast<long>(f.triangles.size() / 9), nfaces);
  }
  if (!m[3].matched) {
    EXPECT_EQ(m[1], m[5]);
    EXPECT_EQ(m[2], m[4]);
  }
  // The terminal changes what is shown, not what is written.
  ASSERT_EQ(run(std::string(w.args) + " grid.inp piped_" + w.output).status, 0);
  EXPECT_EQ(slurp(in_dir(w.output)), slurp(in_dir(std::string("piped_") + w.output)));
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, FeedbackWeldedTerminal,
    ::testing::Values(welded_terminal_case{"ply", "", "out.ply", false},
                      welded_terminal_case{"simplified_stl", "--simplify 0.5", "out.stl", true}),
    [](const ::testing::TestParamInfo<welded_terminal_case>& i) { return std::string(i.param.name); });

// Standard output is the same in every case; standard error holds nothing
// unless --progress asks, and then plain printable lines.
struct pipe_case {
  const char* name;
  const char* options;
  bool err_expected;
  const char* output;  // a .ply output is welded: the summary has its vertices
};

void PrintTo(const pipe_case& c, std::ostream* os) { *os << c.name; }

class FeedbackPipe : public Feedback, public ::testing::WithParamInterface<pipe_case> {};

TEST_P(FeedbackPipe, NoControlCharactersAndStandardOutputUnchanged) {
  const std::string output = GetParam().output;
  const bool welded = output != "out.stl";
  const vyntest::run_result r = run(std::string(GetParam().options) + " grid.inp " + output);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // The welded mesher tells its counts on standard error, always.
  std::vector<std::string> lines;
  std::string count_line;
  for (const std::string& l : vyntest::lines_of(r.err)) {
    if (l.rfind("marchingtets_indexed: ", 0) == 0)
      count_line = l;
    else
      lines.push_back(l);
  }
  const console_counts c = counts_of(welded ? r.out + count_line + "\n" : r.out);
  const long n = c.faces;
  EXPECT_GT(n, 0) << r.out << r.err;
  EXPECT_EQ(c.vertices > 0, welded) << r.out << r.err;
  if (!GetParam().err_expected) {
    EXPECT_EQ(r.err, welded ? count_line + "\n" : "");
    return;
  }
  for (char ch : r.err) EXPECT_TRUE(ch == '\n' || (ch >= 0x20 && ch < 0x7f)) << static_cast<int>(ch);
  ASSERT_GE(lines.size(), 4u) << r.err;
  EXPECT_EQ(lines[0].rfind("inputmain: meshing ", 0), 0u) << lines[0];
  // The last progress line, then the summary.
  const size_t k = lines.size() - 3;
  EXPECT_EQ(lines[k - 1].rfind("inputmain: writing 100% | " + std::to_string(n) + " triangles | ", 0), 0u)
      << lines[k - 1];
  const std::string vertices = welded ? ", " + std::to_string(c.vertices) + " vertices" : "";
  EXPECT_EQ(lines[k].rfind("inputmain: " + std::to_string(n) + " triangles" + vertices + ", bounding box (", 0), 0u)
      << lines[k];
  EXPECT_EQ(lines[k + 1].rfind("inputmain: wrote " + output + ", ", 0), 0u) << lines[k + 1];
  EXPECT_EQ(lines[k + 2].rfind("inputmain: backend cpu, field ", 0), 0u) << lines[k + 2];
}

INSTANTIATE_TEST_SUITE_P(Options, FeedbackPipe,
                         ::testing::Values(pipe_case{"default", "", false, "out.stl"},
                                           pipe_case{"progress", "--progress", true, "out.stl"},
                                           pipe_case{"quiet", "--quiet --progress", false, "out.stl"},
                                           pipe_case{"quiet_alone", "--quiet", false, "out.stl"},
                                           pipe_case{"ply_default", "", false, "out.ply"},
                                           pipe_case{"ply_progress", "--progress", true, "out.ply"},
                                           pipe_case{"ply_quiet", "--quiet --progress", false, "out.ply"}),
                         [](const ::testing::TestParamInfo<pipe_case>& i) { return std::string(i.param.name); });

TEST_F(Feedback, VersionNamesToolBuildFieldSleefAndCompiler) {
  const vyntest::run_result r = run("--version grid.inp out.stl");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, kBanner);
  EXPECT_TRUE(std::regex_match(r.err, std::regex("vyncufracls [0-9]+\\.[0-9]+\\.[0-9]+\n"
                                                 "build: (host \\(GPU kernels on the host runtime layer\\)|"
                                                 "CUDA \\(runtime [0-9]+\\.[0-9]+\\))\n"
                                                 "field: (nofma|scalar|avx2|avx512), (1|8|16) lanes, chosen on "
                                                 "this machine\n"
                                                 "sleef: [0-9]+\\.[0-9]+\\.[0-9]+\n"
                                                 "compiler: (GCC|clang) [^\n]+\n")))
      << r.err;
  EXPECT_FALSE(exists(in_dir("out.stl")));
}

// The bounding box of an STL file's vertices.
bool stl_bounds(const std::string& stl, float lo[3], float hi[3]) {
  bool any = false;
  for (size_t p = stl.find("vertex "); p != std::string::npos; p = stl.find("vertex ", p + 1)) {
    float v[3];
    const char* at = stl.c_str() + p + 7;
    for (float& c : v) {
      char* end = nullptr;
      c = std::strtof(at, &end);
      if (end == at) return false;
      at = end;
    }
    for (int k = 0; k < 3; k++) {
      lo[k] = any ? std::min(lo[k], v[k]) : v[k];
      hi[k] = any ? std::max(hi[k], v[k]) : v[k];
    }
    any = true;
  }
  return any;
}

// The bounding box of the vertices of the mesh file at path (ASCII STL or
// PLY, as its name says).
bool mesh_bounds(const std::string& path, float lo[3], float hi[3]) {
  if (path.size() < 4 || path.substr(path.size() - 4) != ".ply") return stl_bounds(slurp(path), lo, hi);
  vyntest::indexed_file f;
  if (!vyntest::read_ply(path, f) || f.vertices.empty()) return false;
  for (size_t i = 0; i < f.vertices.size(); i++) {
    const int k = static_cast<int>(i % 3);
    lo[k] = i < 3 ? f.vertices[i] : std::min(lo[k], f.vertices[i]);
    hi[k] = i < 3 ? f.vertices[i] : std::max(hi[k], f.vertices[i]);
  }
  return true;
}

// The soup of the host mesher and the welded mesh drawn as it streams.
class FeedbackPreview : public Feedback, public ::testing::WithParamInterface<const char*> {};

TEST_P(FeedbackPreview, PreviewShowsTheMeshInsideItsProjectedBoundingBox) {
  const std::string output = GetParam();
  const vyntest::run_result r = run("--preview p.png --preview-size 200 grid.inp " + output);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // Nothing on standard error but the welded mesher's counts.
  EXPECT_GT(counts_of(r.out + r.err).faces, 0) << r.out << r.err;
  const vyntest::png_picture pic = vyntest::read_png(in_dir("p.png"));
  ASSERT_TRUE(pic.ok);
  ASSERT_EQ(pic.width, 200);
  ASSERT_EQ(pic.height, 200);

  const std::string mesh = slurp(in_dir(output));
  float lo[3], hi[3];
  ASSERT_TRUE(mesh_bounds(in_dir(output), lo, hi));
  // The view the tool fits to the grid's box.
  const float glo[3] = {-1.2f, -1.2f, -1.2f}, ghi[3] = {1.2f, 1.2f, 1.2f};
  const vyncuda::fractallevelset::preview_view view(glo, ghi, 200);
  float c0 = 1e9f, c1 = -1e9f, r0 = 1e9f, r1 = -1e9f;
  for (int c = 0; c < 8; c++) {
    const float p[3] = {(c & 1) ? hi[0] : lo[0], (c & 2) ? hi[1] : lo[1], (c & 4) ? hi[2] : lo[2]};
    float col, row, depth;
    view.project(p, col, row, depth);
    c0 = std::min(c0, col);
    c1 = std::max(c1, col);
    r0 = std::min(r0, row);
    r1 = std::max(r1, row);
  }
  const unsigned char* bg = vyncuda::fractallevelset::preview_background;
  long inside = 0, drawn_inside = 0, drawn_outside = 0;
  for (int y = 0; y < 200; y++) {
    for (int x = 0; x < 200; x++) {
      const unsigned char* p = pic.at(x, y);
      const bool drawn = p[0] != bg[0] || p[1] != bg[1] || p[2] != bg[2];
      const bool in = x + 0.5f >= c0 && x + 0.5f <= c1 && y + 0.5f >= r0 && y + 0.5f <= r1;
      inside += in;
      drawn_inside += in && drawn;
      drawn_outside += !in && drawn;
    }
  }
  EXPECT_EQ(drawn_outside, 0);
  // The bulb fills a good part of the rectangle around its box's outline.
  EXPECT_GT(drawn_inside, inside / 6);
  // Drawing the picture changes nothing in the mesh file.
  ASSERT_EQ(run("grid.inp plain_" + output).status, 0);
  EXPECT_EQ(mesh, slurp(in_dir("plain_" + output)));
}

TEST_P(FeedbackPreview, UnwritablePreviewFailsBeforeMeshing) {
  const std::string output = GetParam();
  const vyntest::run_result r = run("--preview nodir/p.png grid.inp " + output);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, kBanner);
  EXPECT_EQ(r.err, "inputmain error: could not open nodir/p.png for writing.\n");
  EXPECT_FALSE(exists(in_dir(output)));
}

INSTANTIATE_TEST_SUITE_P(Outputs, FeedbackPreview, ::testing::Values("out.stl", "out.ply"),
                         [](const ::testing::TestParamInfo<const char*>& i) {
                           return std::string(i.param).substr(4);
                         });

TEST_F(Feedback, BadPreviewSizeIsRefused) {
  for (const char* v : {"8", "4097", "big", ""}) {
    const vyntest::run_result r = run(std::string("grid.inp --preview-size=") + v);
    EXPECT_EQ(r.status, 2) << v;
    EXPECT_EQ(r.err, std::string("inputmain error: --preview-size takes a count of pixels from 16 to 4096, not '") +
                         v + "'\n");
  }
  EXPECT_FALSE(exists(in_dir("output.stl")));
}

// The mesh goes to a FIFO nobody reads yet, so the tool waits there with
// its banner printed: a pipe must have the banner while the tool waits,
// which it has only when standard output is flushed line by line.
TEST_F(Feedback, PipeSeesEachLineWhenItIsPrinted) {
  ASSERT_EQ(mkfifo(in_dir("out.stl").c_str(), 0600), 0);
  const std::string cmd =
      "cd " + vyntest::shell_quoted(dir_.path()) + " && " + vyntest::shell_quoted(vyntest::tool_path()) + " grid.inp out.stl";
  std::FILE* out = popen(cmd.c_str(), "r");
  ASSERT_NE(out, nullptr);
  std::string seen;
  struct pollfd pfd = {fileno(out), POLLIN, 0};
  // Up to 30 s for the banner; a stuck buffer shows as a timeout.
  while (seen.find('\n') == std::string::npos && poll(&pfd, 1, 30000) > 0) {
    char buf[256];
    const ssize_t n = read(fileno(out), buf, sizeof buf);
    if (n <= 0) break;
    seen.append(buf, static_cast<size_t>(n));
  }
  EXPECT_EQ(seen, kBanner);
  // Let the tool go on: read the mesh, then the rest of its output.
  const int fifo = open(in_dir("out.stl").c_str(), O_RDONLY);
  ASSERT_GE(fifo, 0);
  std::string stl;
  char buf[65536];
  for (ssize_t n; (n = read(fifo, buf, sizeof buf)) > 0;) stl.append(buf, static_cast<size_t>(n));
  close(fifo);
  for (ssize_t n; (n = read(fileno(out), buf, sizeof buf)) > 0;) seen.append(buf, static_cast<size_t>(n));
  EXPECT_EQ(pclose(out), 0);
  EXPECT_GT(count_of(seen), 0) << seen;
  EXPECT_EQ(stl.rfind("solid levelset\n", 0), 0u);
}

}  // namespace
