// fwrite_ndarray: the binary array dump and its failure statuses.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <ostream>
#include <string>
#include <vector>

#include "vyncuarray_dops.hpp"

using vyncuda::cuarray;
using vyncuda::fwrite_ndarray;

namespace {

// Resizes before storing, because the elements are written straight through the data pointer. The
// array's length ends up equal to the list's, which the size check of fwrite_ndarray relies on.
template <class T>
void fill(cuarray<T>& a, std::initializer_list<T> v) {
  a.resize(static_cast<int>(v.size()));
  int i = 0;
  for (T x : v) a.data[i++] = x;
}

// Everything written to a temporary file, read back as bytes.
class DumpFile : public ::testing::Test {
 protected:
  // The fatal assertion keeps the test body from running without a file. TearDown still runs after
  // it, which is why it tests the pointer before closing.
  void SetUp() override {
    fp_ = tmpfile();
    ASSERT_NE(fp_, nullptr);
  }
  void TearDown() override {
    if (fp_ != nullptr) fclose(fp_);
  }
  // Takes the current position as the length of the dump, so it must be called right after
  // writing, before anything else moves the position. Bytes beyond that position, left by a longer
  // earlier dump, are ignored. Reading ends at the same position.
  std::vector<unsigned char> bytes() {
    fflush(fp_);
    long n = ftell(fp_);
    std::vector<unsigned char> out(static_cast<size_t>(n));
    rewind(fp_);
    if (n > 0) {
      EXPECT_EQ(fread(out.data(), 1, out.size(), fp_), out.size());
    }
    return out;
  }
  FILE* fp_ = nullptr;
};

// The object bytes of the values in host byte order, which is the form the dump is expected to
// have.
template <class T>
std::vector<unsigned char> raw(std::initializer_list<T> v) {
  std::vector<unsigned char> out(v.size() * sizeof(T));
  std::memcpy(out.data(), std::data(v), out.size());
  return out;
}

std::vector<unsigned char> cat(std::vector<unsigned char> a, const std::vector<unsigned char>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The header is the number of dimensions followed by the extents, each a 32-bit integer: 3 * 4
// bytes here, plus 6 * 4 bytes of elements, makes 36.
TEST_F(DumpFile, TwoByThreeFloatsIsHeaderThenElements) {
  cuarray<int> shape;
  cuarray<float> data;
  fill(shape, {2, 3});
  fill(data, {0.5f, -1.0f, 2.25f, 3.0f, 1e-3f, 7.0f});
  testing::internal::CaptureStdout();
  EXPECT_EQ(fwrite_ndarray(fp_, &shape, &data), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  std::vector<unsigned char> got = bytes();
  ASSERT_EQ(got.size(), 36u);
  EXPECT_EQ(got, cat(raw<int32_t>({2, 2, 3}), raw<float>({0.5f, -1.0f, 2.25f, 3.0f, 1e-3f, 7.0f})));
}

// Writing starts at the stream's current position, so dumps can be chained. The second header
// announces three dimensions, 1 * 1 * 2 = 2 elements.
TEST_F(DumpFile, IntArraysFollowEachOtherInOneFile) {
  cuarray<int> s1, s2, d1, d2;
  fill(s1, {4});
  fill(d1, {1, -2, 3, 2147483647});
  fill(s2, {1, 1, 2});
  fill(d2, {9, 8});
  EXPECT_EQ(fwrite_ndarray(fp_, &s1, &d1), 1);
  EXPECT_EQ(fwrite_ndarray(fp_, &s2, &d2), 1);
  EXPECT_EQ(bytes(), cat(raw<int32_t>({1, 4, 1, -2, 3, 2147483647}), raw<int32_t>({3, 1, 1, 2, 9, 8})));
}

// A shape with a zero or negative extent describes no elements: only the
// header goes out, and only for an empty data array.
TEST_F(DumpFile, NonPositiveExtentWritesOnlyTheHeader) {
  // The shape {3, -7} counts as 0 elements, not -21, and so matches the empty array. The header
  // still carries the extent exactly as given.
  for (int bad : {0, -1, -7}) {
    SCOPED_TRACE(bad);
    cuarray<int> shape;
    cuarray<float> empty;
    fill(shape, {3, bad});
    // Starts each round at the beginning of the file. A positioning call is also required by C
    // when an update stream turns from reading back to writing.
    rewind(fp_);
    EXPECT_EQ(fwrite_ndarray(fp_, &shape, &empty), 1);
    EXPECT_EQ(bytes(), raw<int32_t>({2, 3, bad}));
  }
}

// The product over no extents is 1, so an array of length 1 passes the size check. Its element is
// nevertheless not written: the file holds just the dimension count 0.
TEST_F(DumpFile, EmptyShapeIsOneElementAndWritesOnlyTheCount) {
  cuarray<int> shape;
  cuarray<float> one;
  fill(one, {5.0f});
  EXPECT_EQ(fwrite_ndarray(fp_, &shape, &one), 1);
  EXPECT_EQ(bytes(), raw<int32_t>({0}));
}

// A shape, a data length that disagrees with it, and the exact message expected on stdout.
struct mismatch_case {
  const char* name;
  std::vector<int> shape;
  int length;
  const char* message;
};

void PrintTo(const mismatch_case& c, std::ostream* os) { *os << c.name; }

// Adds the parameter through WithParamInterface, since DumpFile already derives from Test and
// TestWithParam would bring in a second Test base.
class DumpMismatch : public DumpFile, public ::testing::WithParamInterface<mismatch_case> {};

TEST_P(DumpMismatch, PrintsBothSizesAndWritesNothing) {
  const mismatch_case& c = GetParam();
  cuarray<int> shape;
  shape.resize(static_cast<int>(c.shape.size()));
  for (size_t i = 0; i < c.shape.size(); ++i) shape.data[i] = c.shape[i];
  cuarray<float> data;
  // The elements are left unset, because the length alone decides the outcome.
  data.resize(c.length);
  testing::internal::CaptureStdout();
  EXPECT_EQ(fwrite_ndarray(fp_, &shape, &data), vyncuda::fwrite_ndarray_mismatch);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), c.message);
  // Not even the header may appear, so the sizes have to be compared before the first write.
  EXPECT_TRUE(bytes().empty());
}

// The last two cases guard the arithmetic. 65536^4 = 2^64 would wrap to 0 in 64 bits, so the
// reported size stops at 2^63 - 1. 65536 * 65536 * 2 = 2^33 has 32 zero low bits, so cut to an int
// it would wrongly match an empty array.
INSTANTIATE_TEST_SUITE_P(
    Sizes, DumpMismatch,
    ::testing::Values(
        mismatch_case{"FiveForSix", {2, 3}, 5, "fwrite_ndarray: buffer is size 5, while shape is size 6\n"},
        mismatch_case{"ZeroExtentWithData", {4, 0}, 3, "fwrite_ndarray: buffer is size 3, while shape is size 0\n"},
        mismatch_case{"EmptyShapeEmptyData", {}, 0, "fwrite_ndarray: buffer is size 0, while shape is size 1\n"},
        // 2^64 elements do not fit 64 bits; the size saturates instead of wrapping.
        mismatch_case{"ProductBeyond64Bits",
                      {65536, 65536, 65536, 65536},
                      1,
                      "fwrite_ndarray: buffer is size 1, while shape is size 9223372036854775807\n"},
        mismatch_case{"ProductWrapsTo32BitLength",
                      {65536, 65536, 2},
                      0,
                      "fwrite_ndarray: buffer is size 0, while shape is size 8589934592\n"}),
    [](const ::testing::TestParamInfo<mismatch_case>& i) { return std::string(i.param.name); });

TEST(FwriteNdarray, NullStreamIsReportedAndRefused) {
  cuarray<int> shape;
  cuarray<int> data;
  fill(shape, {1});
  fill(data, {1});
  testing::internal::CaptureStdout();
  EXPECT_EQ(fwrite_ndarray<int>(nullptr, &shape, &data), vyncuda::fwrite_ndarray_badarg);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "fwrite_ndarray: fp=NULL\n");
}

// Either missing array yields the bad-argument status, and the file stays empty even when the
// shape alone would be enough to write a header.
TEST_F(DumpFile, NullShapeOrDataWritesNothing) {
  cuarray<int> shape;
  cuarray<float> data;
  fill(shape, {1});
  fill(data, {1.0f});
  EXPECT_EQ(fwrite_ndarray<float>(fp_, nullptr, &data), vyncuda::fwrite_ndarray_badarg);
  EXPECT_EQ(fwrite_ndarray<float>(fp_, &shape, nullptr), vyncuda::fwrite_ndarray_badarg);
  EXPECT_TRUE(bytes().empty());
}

// A full disk must not pass for success.
TEST(FwriteNdarray, ShortWriteIsReported) {
  FILE* fp = fopen("/dev/full", "wb");
  if (fp == nullptr) GTEST_SKIP() << "/dev/full is not available";
  // Without buffering the device's error reaches the write itself. Otherwise the 16 bytes would
  // sit in the stream's buffer and the failure would surface at fclose, after the status was
  // returned. setvbuf must come before any other operation on the stream.
  setvbuf(fp, nullptr, _IONBF, 0);
  cuarray<int> shape;
  cuarray<float> data;
  fill(shape, {2});
  fill(data, {1.0f, 2.0f});
  EXPECT_EQ(fwrite_ndarray(fp, &shape, &data), vyncuda::fwrite_ndarray_short);
  fclose(fp);
}

}  // namespace
