// The progress line, the reporter's two ways of drawing it, the observer
// sink that feeds it and the summary's text.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "vyncufracls_feedback.hpp"
#include "vyncufracls_progress.hpp"

using namespace vyncuda::fractallevelset;

namespace {

// Checks the text shown during and after a meshing run against literal strings. The formatter is
// tested alone on hand-built states, then the reporter is driven by one fixed series of calls into
// a temporary file whose bytes are read back. The observer tests place it between the caller and a
// sink that can refuse, and look at the count, the bounding box and the statuses that come back. A
// put split into pieces must leave the same box, bit for bit, as the same triangles sent in one
// put.
progress_state state(const char* phase, long done, long total, long count, long bytes, double elapsed) {
  progress_state s;
  s.phase = phase;
  s.done = done;
  s.total = total;
  s.count = count;
  s.bytes = bytes;
  s.elapsed = elapsed;
  return s;
}

struct line_case {
  const char* name;
  progress_state s;
  int width;
  const char* line;
};
void PrintTo(const line_case& c, std::ostream* os) { *os << c.name; }

class ProgressLine : public ::testing::TestWithParam<line_case> {};

TEST_P(ProgressLine, Text) {
  EXPECT_EQ(progress_line("inputmain", GetParam().s, GetParam().width), GetParam().line);
}

// The time left is elapsed * (total - done) / done: 1.9 * 58 / 42 gives 2.6 s midway, and 90 * 1 /
// 3 gives 30.0 s for the scan. Byte units are decimal. Minutes are cut, not rounded: 7300 s is 2 h
// and 100 s, shown as 01 min. A total of 0 shows 0% instead of dividing by it.
INSTANTIATE_TEST_SUITE_P(
    States, ProgressLine,
    ::testing::Values(
        line_case{"midway", state("meshing", 42, 100, 1234567, 312400000, 1.9), 0,
                  "inputmain: meshing  42% | 1234567 triangles | 312.4 MB | 1.9 s | 2.6 s left"},
        // No estimate from less than a per cent or half a second.
        line_case{"start", state("meshing", 0, 100, 0, 15, 0.1), 0, "inputmain: meshing   0% | 0 triangles | 15 B | 0.1 s"},
        line_case{"too_early", state("meshing", 50, 100, 10, 15, 0.2), 0,
                  "inputmain: meshing  50% | 10 triangles | 15 B | 0.2 s"},
        // Fields with nothing to say are left out (a scan has no bytes).
        line_case{"no_count_no_bytes", state("scanning", 3, 4, -1, -1, 90.0), 0,
                  "inputmain: scanning  75% | 1 min 30 s | 30.0 s left"},
        line_case{"done", state("writing", 1, 1, 70472, 11987081, 7300.0), 0,
                  "inputmain: writing 100% | 70472 triangles | 12.0 MB | 2 h 01 min"},
        line_case{"unknown_total", state("meshing", 5, 0, 7, 2000, 1.0), 0,
                  "inputmain: meshing   0% | 7 triangles | 2.0 kB | 1.0 s"},
        // Cut to the terminal's width.
        line_case{"cut", state("meshing", 42, 100, 1234567, 312400000, 1.9), 30, "inputmain: meshing  42% | 1234"}),
    [](const ::testing::TestParamInfo<line_case>& i) { return std::string(i.param.name); });

// What a reporter wrote into a temporary file.
std::string run_reporter(progress_mode mode, void (*work)(progress_reporter&)) {
  std::FILE* f = std::tmpfile();
  // ASSERT_NE would not compile here, since it returns without a value and this function returns a
  // string.
  EXPECT_NE(f, nullptr);
  {
    // The inner block ends the reporter's life before the file is read, so that anything its
    // destructor writes is in the text too.
    progress_reporter r(mode, "scan", f, fileno(f));
    work(r);
  }
  std::string text;
  // C asks for a repositioning call between writing to a stream and reading from it.
  std::rewind(f);
  // An int keeps EOF apart from the byte 0xff.
  for (int c; (c = std::fgetc(f)) != EOF;) text += static_cast<char>(c);
  std::fclose(f);
  return text;
}

// The last set_work brings the state to 100%, which the final plain line must show even if the
// updates before it were too close together to be drawn.
void some_work(progress_reporter& r) {
  r.set_phase("scanning");
  r.set_count_name("records");
  r.start();
  r.set_count(3);
  r.set_work(1, 2);
  r.set_work(2, 2);
  r.stop();
  r.stop();  // a second stop draws nothing more
}

TEST(ProgressReporter, PlainLinesHaveNoControlCharactersAndEndWithTheFinalState) {
  const std::string text = run_reporter(progress_lines, some_work);
  ASSERT_FALSE(text.empty());
  for (char c : text) EXPECT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7f)) << static_cast<int>(c);
  ASSERT_EQ(text.back(), '\n');
  // The search starts before the closing newline, so it finds the one that ends the line before.
  // In "a\nb\n" it starts at index 2 and finds index 1; npos means there is only one line.
  const size_t last = text.rfind('\n', text.size() - 2);
  const std::string final_line = text.substr(last == std::string::npos ? 0 : last + 1);
  // With position 0 rfind can match only at the start, which makes this a prefix test. It stops
  // before the elapsed time, which differs from run to run.
  EXPECT_EQ(final_line.rfind("scan: scanning 100% | 3 records | ", 0), 0u) << final_line;
}

TEST(ProgressReporter, TerminalLineIsRewrittenInPlaceAndErasedAtTheEnd) {
  const std::string text = run_reporter(progress_terminal, some_work);
  EXPECT_EQ(text.rfind("\rscan: scanning", 0), 0u) << text;
  // size() is unsigned, so the subtraction below would wrap on a shorter text.
  ASSERT_GE(text.size(), 4u);
  // Back to the first column, then erase to the end of the line: the terminal is left clear for
  // whatever is printed next.
  EXPECT_EQ(text.substr(text.size() - 4), "\r\x1b[K");
  EXPECT_EQ(text.find('\n'), std::string::npos);
}

TEST(ProgressReporter, OffOrNeverStartedWritesNothing) {
  EXPECT_EQ(run_reporter(progress_off, some_work), "");
  EXPECT_EQ(run_reporter(progress_lines, [](progress_reporter& r) { r.set_work(1, 2); }), "");
}

TEST(ProgressMode, QuietWinsAndAForcedReporterNeedsNoTerminal) {
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  // A temporary file is no terminal, so without force there is no progress at all.
  EXPECT_EQ(progress_mode_for(fileno(f), false, false), progress_off);
  EXPECT_EQ(progress_mode_for(fileno(f), true, false), progress_lines);
  EXPECT_EQ(progress_mode_for(fileno(f), true, true), progress_off);
  std::fclose(f);
}

// A sink that takes everything and can be told to refuse.
class test_sink : public trianglesink {
 public:
  // The count grows before refuse is looked at, so got includes refused triangles.
  int put(const float*, long n) override {
    got += n;
    return refuse ? mt_status_writefailed : mt_status_success;
  }
  int finish() override { return mt_status_success; }
  long got = 0;
  bool refuse = false;
};

TEST(ObserverSink, CountsBoundsAndPassesEveryStatusOn) {
  test_sink next;
  progress_reporter reporter(progress_off, "inputmain");
  observer_trianglesink obs(next, reporter);
  EXPECT_FALSE(obs.has_bounds());
  const float nan = 0.0f / 0.0f;
  // The vertex with the NaN must be dropped whole: if only its x were skipped, its 9s would become
  // the upper y and z.
  const float t[18] = {0, 0, 0, 1, -2, 0, 0, 1, 3,  // finite
                       nan, 9, 9, -5, 0.5f, 0, 0, 0, 0};
  EXPECT_EQ(obs.put(t, 2), mt_status_success);
  EXPECT_EQ(obs.progress(10, 10), mt_status_success);
  EXPECT_EQ(obs.finish(), mt_status_success);
  EXPECT_EQ(next.got, 2);
  EXPECT_EQ(obs.ntriangles(), 2);
  ASSERT_TRUE(obs.has_bounds());
  EXPECT_EQ(std::vector<float>(obs.lo(), obs.lo() + 3), (std::vector<float>{-5, -2, 0}));
  EXPECT_EQ(std::vector<float>(obs.hi(), obs.hi() + 3), (std::vector<float>{1, 1, 3}));
  // The observer counts accepted triangles only, so its count stays at 2 after the refusal.
  next.refuse = true;
  EXPECT_EQ(obs.put(t, 1), mt_status_writefailed);
  EXPECT_EQ(obs.ntriangles(), 2);
}

TEST(Summary, TextWithAndWithoutVerticesAndPreview) {
  mt_run_summary s;
  s.ntriangles = 70472;
  s.has_bounds = true;
  const float lo[3] = {-1.01328f, -1.5f, -1}, hi[3] = {1.01328f, 1.5f, 1};
  for (int k = 0; k < 3; k++) {
    s.lo[k] = lo[k];
    s.hi[k] = hi[k];
  }
  s.path = "out.stl";
  s.bytes = 11987081;
  s.seconds = 2.0;
  s.backend = "cpu";
  s.isa = "avx2";
  s.nthreads = 8;
  // The rates are 70472 / 2.00 and 11.987081 MB / 2.00.
  EXPECT_EQ(mt_summary_text("inputmain", s),
            "inputmain: 70472 triangles, bounding box (-1.01328, -1.5, -1) to (1.01328, 1.5, 1)\n"
            "inputmain: wrote out.stl, 11.99 MB (11987081 bytes) in 2.00 s, 35236 triangles/s, 5.99 MB/s\n"
            "inputmain: backend cpu, field avx2, 8 threads\n");
  s.nvertices = 35238;
  s.has_bounds = false;
  // Without a size both the megabytes and the MB/s go, while triangles/s needs only the time and
  // stays.
  s.bytes = -1;
  s.preview = "p.png";
  s.preview_size = 512;
  EXPECT_EQ(mt_summary_text("inputmain", s),
            "inputmain: 70472 triangles, 35238 vertices\n"
            "inputmain: wrote out.stl in 2.00 s, 35236 triangles/s\n"
            "inputmain: preview p.png, 512 x 512\n"
            "inputmain: backend cpu, field avx2, 8 threads\n");
}

}  // namespace

// A sink that splits every put into a given number of pieces.
class splitting_sink : public test_sink {
 public:
  explicit splitting_sink(long pieces) : pieces_(pieces) {}
  // The put is only noted here and reaches got in end_put.
  long begin_put(const float*, long n) override {
    pending_ = n;
    return pieces_;
  }
  void put_piece(long) override { done_pieces++; }
  int end_put() override {
    got += pending_;
    return mt_status_success;
  }
  long done_pieces = 0;

 private:
  long pieces_;
  long pending_ = 0;
};

// Comparing floats with == would take -0 and +0 as equal; their bits differ.
std::vector<uint32_t> bits_of(const float* v) {
  std::vector<uint32_t> b(3);
  std::memcpy(b.data(), v, 3 * sizeof(float));
  return b;
}

// The workers measure a split put's box piece by piece, in any order; it is
// the box of one plain put bit for bit, signed zeros included (of equal
// values the first one seen stays).
class ObserverSplitPut : public ::testing::TestWithParam<long> {};

TEST_P(ObserverSplitPut, BoxEqualsThePlainPutsBitForBit) {
  const float nan = 0.0f / 0.0f, inf = 1.0f / 0.0f;
  std::vector<float> t;
  // x is never below zero and its first zero is -0; y never above zero and
  // its first zero +0: the box must keep those, from whichever piece.
  const float corners[][3] = {{nan, 1, 1},  {1, -1, 2},     {-0.0f, 0.0f, -1}, {3, inf, 0},
                              {0.0f, -0.0f, 5}, {2, -0.0f, -4}, {0.0f, -3, 0.5f},  {-0.0f, 0.0f, 8},
                              {4, -2, -0.0f},  {0.0f, -0.0f, 3}, {-0.0f, -5, 0.0f}, {5, 0.0f, -2}};
  for (int rep = 0; rep < 3; rep++)
    for (const auto& c : corners) t.insert(t.end(), c, c + 3);
  // 3 times 12 corners are 36 vertices, so 12 triangles.
  const long ntri = static_cast<long>(t.size() / 9);

  progress_reporter reporter(progress_off, "inputmain");
  test_sink plain_next;
  observer_trianglesink plain(plain_next, reporter);
  ASSERT_EQ(plain.put(t.data(), ntri), mt_status_success);

  splitting_sink split_next(GetParam());
  observer_trianglesink split(split_next, reporter);
  const long pieces = split.begin_put(t.data(), ntri);
  ASSERT_EQ(pieces, GetParam());
  // Backwards, so that merging in call order would show: the last triangle's first x is +0, while
  // the lower x must keep the -0 of the first triangle.
  for (long k = pieces - 1; k >= 0; k--) split.put_piece(k);
  ASSERT_EQ(split.end_put(), mt_status_success);

  EXPECT_EQ(split_next.done_pieces, pieces);
  EXPECT_EQ(split.ntriangles(), ntri);
  ASSERT_TRUE(split.has_bounds());
  EXPECT_EQ(bits_of(split.lo()), bits_of(plain.lo()));
  EXPECT_EQ(bits_of(split.hi()), bits_of(plain.hi()));
  // Checked outright as well, since the two observers could agree on the same wrong zero.
  EXPECT_TRUE(std::signbit(split.lo()[0]));
  EXPECT_FALSE(std::signbit(split.hi()[1]));
}

INSTANTIATE_TEST_SUITE_P(Pieces, ObserverSplitPut, ::testing::Values(1L, 2L, 3L, 4L, 12L));
