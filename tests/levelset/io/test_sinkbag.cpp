// The one bag of both sink kinds: what a mesher hands on is kept in order,
// what cannot be kept is refused with a status (never thrown through the
// mesher) and the store is left as it was, and the bag keeps what the
// mesher said of its run.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <vector>

#include "vyncufracls_bagoftriangles.hpp"
#include "vyncufracls_meshsink.hpp"
#include "vyncufracls_sinkbag.hpp"
#include "vyncufracls_trianglesink.hpp"

using namespace vyncuda::fractallevelset;

namespace {

TEST(SinkBag, AppendKeepsOrderAndRefusesPastTheLimitUnchanged) {
  struct append_case {
    long held;   // items already in the store
    long n;      // items appended, at most 4
    long limit;  // -1: none
    int status;
  };
  const append_case cases[] = {
      {0, 3, -1, mt_status_success}, {2, 3, 5, mt_status_success}, {2, 4, 5, mt_status_toolarge},
      {5, 1, 5, mt_status_toolarge}, {0, 0, 0, mt_status_success}, {4, -2, 4, mt_status_success},
  };
  const int items[4] = {7, 8, 9, 10};
  for (const append_case& c : cases) {
    SCOPED_TRACE(testing::Message() << "held " << c.held << ", n " << c.n << ", limit " << c.limit);
    std::vector<long> store(static_cast<size_t>(c.held), -1);
    const std::vector<long> before = store;
    EXPECT_EQ(sink_bag::append(store, items, c.n, c.limit), c.status);
    if (c.status < 0 || c.n <= 0) {
      EXPECT_EQ(store, before);
      continue;
    }
    ASSERT_EQ(static_cast<long>(store.size()), c.held + c.n);
    for (long k = 0; k < c.n; k++) EXPECT_EQ(store[static_cast<size_t>(c.held + k)], items[k]);
  }
}

// Both bags, fed as a mesher feeds them: the same triangle, then its
// progress and the finish.
TEST(SinkBag, BothKindsKeepTheMeshAndWhatTheMesherSaid) {
  const float tri[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
  const uint32_t face[3] = {0, 1, 2};

  bagoftriangles triangles;
  bag_trianglesink soup(&triangles);
  bag_meshsink mesh;
  trianglesink& ts = soup;
  meshsink& ms = mesh;
  sink_bag* bags[] = {&soup, &mesh};
  for (const sink_bag* b : bags) {
    EXPECT_FALSE(b->finished);
    EXPECT_EQ(b->done, 0);
  }

  EXPECT_EQ(ts.put(tri, 1), mt_status_success);
  EXPECT_EQ(ms.put_vertices(tri, 3), mt_status_success);
  EXPECT_EQ(ms.put_faces(face, 1), mt_status_success);
  EXPECT_EQ(ts.progress(5, 8), mt_status_success);
  EXPECT_EQ(ms.progress(5, 8), mt_status_success);
  for (const sink_bag* b : bags) {
    EXPECT_FALSE(b->finished);
    EXPECT_EQ(b->done, 5);
    EXPECT_EQ(b->total, 8);
  }
  EXPECT_EQ(ts.finish(), mt_status_success);
  EXPECT_EQ(ms.finish(), mt_status_success);
  for (const sink_bag* b : bags) EXPECT_TRUE(b->finished);

  ASSERT_EQ(triangles.ntriangles(), 1);
  for (int k = 0; k < 9; k++) EXPECT_EQ(triangles.trianglebuffer.data[k], tri[k]);
  EXPECT_EQ(mesh.vertices, std::vector<float>(tri, tri + 9));
  EXPECT_EQ(mesh.faces, std::vector<uint32_t>(face, face + 3));
}

// A soup past the bag's int length is refused before anything is read or
// kept, and the bag keeps what it held before the run.
TEST(SinkBag, ATriangleBagPastItsLengthIsRefusedAndKeepsItsContents) {
  bagoftriangles triangles;
  triangles.trianglebuffer.resize(9);
  triangles.trianglebuffer.data[0] = 42.0f;
  bag_trianglesink soup(&triangles);
  const long past = INT_MAX / mt_floats_per_triangle + 1L;
  EXPECT_EQ(soup.expect(past), mt_status_toolarge);
  const float tri[9] = {};
  EXPECT_EQ(soup.put(tri, past), mt_status_toolarge);
  EXPECT_EQ(soup.ntriangles(), 0);
  EXPECT_EQ(triangles.trianglebuffer.length, 9);
  EXPECT_EQ(triangles.trianglebuffer.data[0], 42.0f);
  EXPECT_FALSE(soup.finished);
}

}  // namespace
