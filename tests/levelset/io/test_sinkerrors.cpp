// Why a sink refused crosses up as the one error type: the calls return a
// bare code to the mesher, and whoever prints asks the sink (or the tee or
// adapter in front of it) for its error, with the file, the system's reason
// and the errno. /dev/full takes nothing, so every writer fails on it.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "vyncufracls_meshwriters.hpp"
#include "vyncufracls_stlwriter.hpp"
#include "vyncufracls_teesink.hpp"
#include "vyncufracls_trianglesink.hpp"

using namespace vyncuda::fractallevelset;

namespace {

const std::string kFull = std::string("/dev/full: ") + std::strerror(ENOSPC) +
                          "; whatever was there is left as it was";

// Many copies of one triangle: enough bytes that a buffered writer reaches
// the device before finish().
std::vector<float> many_triangles(long n) {
  const float tri[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
  std::vector<float> out;
  for (long k = 0; k < n; k++) out.insert(out.end(), tri, tri + 9);
  return out;
}

enum stl_kind { ascii_stl, binary_stl };
enum way_in { the_writer, a_tee_in_front, a_soup_adapter_in_front };

struct sink_case {
  const char* name;
  stl_kind kind;
  way_in way;
};

void PrintTo(const sink_case& c, std::ostream* os) { *os << c.name; }

class SinkError : public ::testing::TestWithParam<sink_case> {};

TEST_P(SinkError, AFailedWriteCrossesUpWithItsReason) {
  const sink_case& c = GetParam();
  std::unique_ptr<stl_streamwriter> ascii;
  std::unique_ptr<stl_binarywriter> binary;
  trianglesink* writer = nullptr;
  if (c.kind == ascii_stl) {
    ascii.reset(new stl_streamwriter(1));
    ASSERT_EQ(ascii->open("/dev/full"), mt_status_success);
    writer = ascii.get();
  } else {
    binary.reset(new stl_binarywriter());
    ASSERT_EQ(binary->open("/dev/full"), mt_status_success);
    writer = binary.get();
  }
  EXPECT_TRUE(writer->sink_error().ok());

  const std::vector<float> tris = many_triangles(20000);
  counting_trianglesink beside;
  tee_trianglesink tee({writer, &beside});
  int st = mt_status_success;
  mt_error e;
  if (c.way == a_soup_adapter_in_front) {
    soup_meshsink soup(writer);
    std::vector<uint32_t> faces;
    for (uint32_t k = 0; k < 3 * 20000; k++) faces.push_back(k);
    st = soup.put_vertices(tris.data(), 3 * 20000);
    if (st >= 0) st = soup.put_faces(faces.data(), 20000);
    if (st >= 0) st = soup.finish();
    e = soup.sink_error();
  } else {
    trianglesink& in = c.way == a_tee_in_front ? static_cast<trianglesink&>(tee) : *writer;
    st = in.put(tris.data(), 20000);
    if (st >= 0) st = in.finish();
    e = in.sink_error();
  }
  EXPECT_EQ(st, mt_status_writefailed);
  EXPECT_EQ(e.code, mt_status_writefailed);
  EXPECT_EQ(e.sys_errno, ENOSPC);
  EXPECT_EQ(e.message, kFull);
  EXPECT_EQ(mt_error_line(e, "inputmain"), "inputmain error: " + kFull + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Writers, SinkError,
    ::testing::Values(sink_case{"AsciiStl", ascii_stl, the_writer},
                      sink_case{"AsciiStlBehindATee", ascii_stl, a_tee_in_front},
                      sink_case{"AsciiStlBehindASoupAdapter", ascii_stl, a_soup_adapter_in_front},
                      sink_case{"BinaryStl", binary_stl, the_writer},
                      sink_case{"BinaryStlBehindATee", binary_stl, a_tee_in_front},
                      sink_case{"BinaryStlBehindASoupAdapter", binary_stl, a_soup_adapter_in_front}),
    [](const ::testing::TestParamInfo<sink_case>& i) { return std::string(i.param.name); });

// An indexed writer behind a tee: the same line through the mesh sink's
// interface.
TEST(SinkError, AnIndexedWritersFailureCrossesTheTee) {
  std::unique_ptr<indexed_meshwriter> ply = mt_make_indexed_writer(mt_format_ply, false);
  ASSERT_EQ(ply->open("/dev/full"), mt_status_success);
  tee_meshsink tee({ply.get()});
  const std::vector<float> v = many_triangles(20000);
  std::vector<uint32_t> faces;
  for (uint32_t k = 0; k < 3 * 20000; k++) faces.push_back(k);
  int st = tee.put_vertices(v.data(), 3 * 20000);
  if (st >= 0) st = tee.put_faces(faces.data(), 20000);
  if (st >= 0) st = tee.finish();
  EXPECT_EQ(st, mt_status_writefailed);
  const mt_error e = tee.sink_error();
  EXPECT_EQ(e.code, mt_status_writefailed);
  EXPECT_EQ(e.sys_errno, ENOSPC);
  EXPECT_EQ(e.message, kFull);
}

// A sink that did not refuse has nothing to say, and a tee of such sinks
// neither.
TEST(SinkError, NoRefusalNoError) {
  counting_trianglesink a, b;
  tee_trianglesink tee({&a, &b});
  const std::vector<float> tris = many_triangles(2);
  EXPECT_EQ(tee.put(tris.data(), 2), mt_status_success);
  EXPECT_EQ(tee.finish(), mt_status_success);
  EXPECT_TRUE(tee.sink_error().ok());
  EXPECT_EQ(tee.sink_error().message, "");
}

}  // namespace
