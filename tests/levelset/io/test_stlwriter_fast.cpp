// The fast STL writer against the one-fprintf-per-line writer: the same
// bytes for every number, facet and file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "support/files.hpp"
#include "vyncufracls_bagoftriangles.hpp"
#include "vyncufracls_stlwriter.hpp"

using vyntest::slurp;

using namespace vyncuda::fractallevelset;

namespace {

// Holds the fast number formatter and STL writers to the output of plain printf formatting.
// printf_g and fast_g turn one float into text by the two routes, and the number tests compare
// them over chosen, random and neighbouring bit patterns. The writer tests then compare whole
// files: stl_write_triangles_printf makes the reference, and the one-call writer or the stream
// writer must reproduce it. A stream writer is used in the order open, any number of puts, finish.
std::string printf_g(float v) {
  char b[64];
  snprintf(b, sizeof b, "%1.6g", static_cast<double>(v));
  return b;
}

std::string fast_g(float v) {
  char b[stl_number_maxchars + 1];
  // The formatter returns the end of its text, and the string is built from that range, so no
  // terminating zero is relied on.
  char* e = stl_format_number(b, v);
  return std::string(b, e);
}

// Copying the bytes gives exact control over sign and payload, which NaN patterns need and a
// numeric conversion would not give.
float from_bits(uint32_t u) {
  float f;
  std::memcpy(&f, &u, sizeof f);
  return f;
}

// Named per process: two builds' suites may run at once on one machine.
std::string temp_path(const std::string& name) {
  return testing::TempDir() + "stlfast_" + std::to_string(::getpid()) + "_" + name;
}

// Gathers values where six-digit output is easy to get wrong: signed zeros and NaNs, infinities,
// subnormals, the switch to exponent form, and ties. For example 123456.5 lies exactly halfway
// between two six-digit results, and 999999.5 carries into a seventh digit and so becomes 1e+06.
const std::vector<float>& awkward() {
  static const std::vector<float> v = {
      0.0f, -0.0f, from_bits(0x7fc00000u), from_bits(0xffc00000u), from_bits(0x7f800001u), from_bits(0xff812345u),
      std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
      1e-5f, -1e-5f, 1e-4f, 9.9999e-5f, 9.999995e-5f, 9.99999e-5f, 0.0001f, 0.00012345675f,
      999999.5f, 999999.4f, 999999.0f, 100000.0f, 99999.95f, 99999.94f, 999995.0f, 9999995.0f, 1e6f, 1e7f,
      123456.5f, 123457.5f, 12345.25f, 12345.75f, 1.5f, 2.5f, 0.5f, 0.125f, 1.0f, -1.0f, 0.1f, 0.3f, 1.2f, -1.2f,
      0.075f, 2.4f / 32, 1.0f / 3, 2.0f / 3, 9.5f, 0.95f, 0.995f, 0.9999995f, 0.99999946f, 0.99999994f,
      1.0000001f, 3.14159265f, 1e-45f, -1e-45f, 1.17549435e-38f, 1.1754942e-38f, FLT_MIN, FLT_MAX, -FLT_MAX,
      FLT_EPSILON, 16777216.0f, 16777215.0f, 8388607.5f, 8388608.0f, 4194303.75f, 1e-38f, 1e38f, 5e-6f, 4.99999e-6f,
      0.01f, 0.001f, 1e-3f * 3, 123.456f, -0.000123456f, 65536.0f, 1048576.5f, 33554432.0f};
  return v;
}

TEST(FastNumber, AwkwardValuesPrintAsPrintfDoes) {
  for (float v : awkward()) {
    uint32_t u;
    std::memcpy(&u, &v, sizeof u);
    EXPECT_EQ(fast_g(v), printf_g(v)) << "bits 0x" << std::hex << u;
  }
}

// The expected text is written out here, so these cases hold the spelling itself and not just
// agreement with snprintf.
TEST(FastNumber, SpellsSpecialValuesTheCLibraryWay) {
  EXPECT_EQ(fast_g(-0.0f), "-0");
  EXPECT_EQ(fast_g(from_bits(0xffc00000u)), "-nan");
  EXPECT_EQ(fast_g(from_bits(0x7fc00000u)), "nan");
  EXPECT_EQ(fast_g(-std::numeric_limits<float>::infinity()), "-inf");
  EXPECT_EQ(fast_g(1e-5f), "1e-05");
  EXPECT_EQ(fast_g(999999.5f), "1e+06");
}

// Random bit patterns cover every exponent; random values in the mesh's
// range cover the fixed-point path densely.
TEST(FastNumber, RandomFloatsPrintAsPrintfDoes) {
  // The fixed seed repeats the same values on each run, so a failure can be reproduced.
  std::mt19937 gen(12345);
  std::uniform_int_distribution<uint32_t> bits;
  std::uniform_real_distribution<float> coord(-1.5f, 1.5f);
  int bad = 0;
  // The loop ends once ten mismatches are reported, which keeps a broken formatter from flooding
  // the log.
  for (int i = 0; i < 400000 && bad < 10; i++) {
    const float a = from_bits(bits(gen));
    const float b = coord(gen);
    for (float v : {a, b}) {
      if (fast_g(v) != printf_g(v)) {
        bad++;
        ADD_FAILURE() << printf_g(v) << " printed as " << fast_g(v);
      }
    }
  }
}

// Every float around each power of ten from 1e-6 to 1e7, where the decimal
// exponent and the rounding carry change.
TEST(FastNumber, NeighboursOfPowersOfTenPrintAsPrintfDoes) {
  for (int e = -6; e <= 7; e++) {
    const float p = std::pow(10.0f, static_cast<float>(e));
    uint32_t u;
    std::memcpy(&u, &p, sizeof u);
    // For positive floats, adjacent bit patterns are adjacent values, so this visits 2000 floats
    // on each side of the power and the power itself.
    for (uint32_t k = u - 2000; k <= u + 2000; k++) {
      const float v = from_bits(k);
      ASSERT_EQ(fast_g(v), printf_g(v)) << "bits 0x" << std::hex << k;
    }
  }
}

std::vector<float> triangles_of(const std::vector<float>& values, int ntri) {
  std::vector<float> t(9 * static_cast<size_t>(ntri));
  // The stride spreads the values over corners and coordinates: i = 0, 1 and 5 pick entries 0, 7
  // and 36, before wrapping at the end of the list.
  for (size_t i = 0; i < t.size(); i++) t[i] = values[(i * 7 + i / 5) % values.size()];
  return t;
}

TEST(FastWriter, FileEqualsPrintfWriterOnAwkwardTriangles) {
  // More than one block and batch, and degenerate and non-finite facets.
  std::vector<float> tris = triangles_of(awkward(), 20000);
  std::mt19937 gen(7);
  std::uniform_real_distribution<float> coord(-1.2f, 1.2f);
  // Adds 30000 ordinary triangles to the 20000 awkward ones, 50000 in total.
  for (int i = 0; i < 9 * 30000; i++) tris.push_back(coord(gen));
  const long n = static_cast<long>(tris.size() / 9);
  const std::string want_path = temp_path("printf.stl"), got_path = temp_path("fast.stl");
  ASSERT_EQ(stl_write_triangles_printf(want_path.c_str(), tris.data(), n), 1);
  for (int threads : {1, 3, 0}) {
    ASSERT_EQ(stl_write_triangles(got_path.c_str(), tris.data(), n, threads), 1);
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing two files of many megabytes.
    EXPECT_TRUE(slurp(got_path) == slurp(want_path)) << "threads " << threads;
  }
  std::remove(want_path.c_str());
  std::remove(got_path.c_str());
}

// Several puts of uneven sizes give the file one put gives.
TEST(FastWriter, StreamedPiecesEqualOneWrite) {
  std::vector<float> tris = triangles_of(awkward(), 9000);
  const std::string want_path = temp_path("whole.stl"), got_path = temp_path("pieces.stl");
  ASSERT_EQ(stl_write_triangles_printf(want_path.c_str(), tris.data(), 9000), 1);
  stl_streamwriter w(4);
  ASSERT_EQ(w.open(got_path.c_str()), 1);
  long done = 0;
  // The pieces sum to 9000 triangles, with running totals 0, 1, 4096, 8193, 8195 and 9000. They
  // include an empty put and sizes just below and above 4096.
  for (long piece : {0L, 1L, 4095L, 4097L, 2L, 805L}) {
    ASSERT_EQ(w.put(tris.data() + 9 * done, piece), 1);
    done += piece;
  }
  ASSERT_EQ(done, 9000);
  ASSERT_EQ(w.finish(), 1);
  EXPECT_TRUE(slurp(got_path) == slurp(want_path));
  std::remove(want_path.c_str());
  std::remove(got_path.c_str());
}

TEST(FastWriter, FailuresAreReported) {
  stl_streamwriter w(2);
  // Even a put of no triangles must fail before open, so the state is checked and not only the
  // data.
  EXPECT_EQ(w.put(nullptr, 0), mt_status_writefailed) << "not open";
  EXPECT_EQ(w.finish(), mt_status_writefailed) << "not open";
  EXPECT_EQ(w.open("/nonexistent-dir/x.stl"), -1);
  std::vector<float> tris = triangles_of(awkward(), 50000);
  // A device that refuses every write: the result must not say success.
  if (FILE* f = fopen("/dev/full", "w")) {
    // The open was only a probe for the device, so systems without it skip this part. Opening it
    // succeeds and the writes fail, possibly not until buffered data is flushed, so a writer must
    // also notice late errors.
    fclose(f);
    EXPECT_EQ(stl_write_triangles("/dev/full", tris.data(), 50000, 2), -1);
    EXPECT_EQ(stl_write_triangles_printf("/dev/full", tris.data(), 50000), -1);
    bagoftriangles bag;
    // The contents are left unset because only the returned status is checked.
    bag.trianglebuffer.resize(9 * 100);
    EXPECT_EQ(bag.save_stl("/dev/full"), -1);
  }
}

}  // namespace
