// The indexed mesher in slab ranges: pieces meshed on their own and joined
// by the rule of mt_indexed_range (the bottom plane's crossings named by
// edge key, the lower piece's numbers for them) give exactly the whole run's
// vertices and faces, bit for bit, for any cut of the slabs: odd grids,
// both boundaries (the closed one's extra slabs included), refined or not,
// empty pieces, one slab per piece.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "support/meshcheck.hpp"
#include "vyncufracls_indexedmesher.hpp"

using namespace vyncuda;
using namespace vyncuda::fractallevelset;

namespace {

struct range_case {
  const char* name;
  marchingtet_pars pars;
  bool closed;
  int refine;
};
void PrintTo(const range_case& c, std::ostream* os) { *os << c.name; }

mt_indexed_options options_of(const range_case& c) {
  mt_indexed_options o;
  o.closed = c.closed;
  o.refine = c.refine;
  o.nthreads = 3;
  o.scale = 1.5f;
  return o;
}

// The pieces of the cuts (slab numbers, increasing, from 0 to the last),
// joined into one mesh as a distributed run joins them.
::testing::AssertionResult join(const range_case& c, const std::vector<long>& cuts, bag_meshsink& whole) {
  mt_indexed_options o = options_of(c);
  std::vector<mt_indexed_range> ranges(cuts.size() - 1);
  std::vector<bag_meshsink> bags(ranges.size());
  for (size_t p = 0; p < ranges.size(); p++) {
    ranges[p].sbegin = cuts[p];
    ranges[p].send = cuts[p + 1];
    mt_indexed_stats st;
    o.stats = &st;
    const int status = mt_mesh_indexed_range(c.pars, o, ranges[p], bags[p]).code;
    if (status != mt_status_success) return ::testing::AssertionFailure() << "piece " << p << ": status " << status;
    if (st.nvertices != bags[p].nvertices() || st.nfaces != bags[p].nfaces())
      return ::testing::AssertionFailure() << "piece " << p << ": counts " << st.nvertices << " " << st.nfaces;
  }
  // The numbers and positions of the crossings of the plane at each cut,
  // from the nearest non-empty piece below it.
  std::vector<uint64_t> keys;
  std::vector<uint32_t> numbers;
  std::vector<float> positions;
  long below = 0;
  for (size_t p = 0; p < ranges.size(); p++) {
    const mt_indexed_range& r = ranges[p];
    if (r.sbegin == r.send) {
      if (!r.bottom_keys.empty() || !r.top_keys.empty()) return ::testing::AssertionFailure() << "empty piece " << p;
      continue;
    }
    if (r.bottom_keys != keys)
      return ::testing::AssertionFailure() << "piece " << p << ": " << r.bottom_keys.size()
                                           << " bottom keys, the piece below has " << keys.size() << " top keys";
    const long nb = static_cast<long>(r.bottom_keys.size());
    const bag_meshsink& b = bags[p];
    whole.vertices.insert(whole.vertices.end(), b.vertices.begin(), b.vertices.end());
    for (uint32_t l : b.faces) {
      if (l < nb) {
        whole.faces.push_back(numbers[l]);
      } else {
        whole.faces.push_back(static_cast<uint32_t>(below + l - nb));
      }
    }
    // The top crossings are the piece's own vertices, at the positions it put.
    for (size_t i = 0; i < r.top_keys.size(); i++) {
      const long l = r.top_numbers[i] - nb;
      if (l < 0 || l >= b.nvertices() ||
          std::memcmp(&b.vertices[3 * l], &r.top_positions[3 * i], 3 * sizeof(float)) != 0)
        return ::testing::AssertionFailure() << "piece " << p << ": top crossing " << i << " is not its vertex";
    }
    keys = r.top_keys;
    numbers.clear();
    for (uint32_t l : r.top_numbers) numbers.push_back(static_cast<uint32_t>(below + l - nb));
    positions = r.top_positions;
    below += b.nvertices();
  }
  if (!keys.empty()) return ::testing::AssertionFailure() << "the last piece has top keys";
  return ::testing::AssertionSuccess();
}

bag_meshsink one_run(const range_case& c) {
  bag_meshsink bag;
  EXPECT_EQ(mt_mesh_indexed(c.pars, options_of(c), bag).code, mt_status_success);
  return bag;
}

bool same_bits(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

// Cuts of n slabs: into `pieces` equal ones, and their variants.
std::vector<std::vector<long>> cuts_of(long n) {
  std::vector<std::vector<long>> all;
  for (long pieces : {1L, 2L, 3L, 4L, 7L}) {
    std::vector<long> c;
    for (long p = 0; p <= pieces; p++) c.push_back(n * p / pieces);
    all.push_back(c);
  }
  std::vector<long> each;  // one slab per piece
  for (long s = 0; s <= n; s++) each.push_back(s);
  all.push_back(each);
  all.push_back({0, 0, n / 2, n / 2, n / 2, n, n});  // empty pieces around the cuts
  if (n >= 2) all.push_back({0, 1, n - 1, n});         // the boundary slabs alone
  return all;
}

class IndexedRanges : public ::testing::TestWithParam<range_case> {};

TEST_P(IndexedRanges, JoinedPiecesAreTheWholeRun) {
  const range_case& c = GetParam();
  const bag_meshsink one = one_run(c);
  const long n = mt_indexed_slabs(c.pars, c.closed);
  // Slabs along the longest axis, z on a tie.
  const int counts[3] = {c.pars.Nx, c.pars.Ny, c.pars.Nz};
  const int along = counts[2] >= counts[0] && counts[2] >= counts[1] ? 2 : counts[0] >= counts[1] ? 0 : 1;
  EXPECT_EQ(mt_indexed_slab_axis(c.pars), along);
  EXPECT_EQ(n, c.pars.Nz > 0 && c.pars.Nx > 0 && c.pars.Ny > 0 ? counts[along] + (c.closed ? 2 : 0) : 0);
  for (const std::vector<long>& cuts : cuts_of(n)) {
    std::string trace;
    for (long s : cuts) trace += std::to_string(s) + " ";
    SCOPED_TRACE("cuts " + trace);
    bag_meshsink joined;
    ASSERT_TRUE(join(c, cuts, joined));
    EXPECT_EQ(joined.faces, one.faces);
    EXPECT_TRUE(same_bits(joined.vertices, one.vertices))
        << joined.nvertices() << " vertices joined, " << one.nvertices() << " in one run";
  }
  // And the joined mesh is what it should be: closed where the boundary is.
  const vyntest::manifold_report r = vyntest::check_manifold(one.vertices, one.faces);
  EXPECT_EQ(r.nonmanifold_edges, 0) << r.str();
  if (c.closed) {
    EXPECT_TRUE(r.closed_manifold()) << r.str();
  }
}

std::vector<range_case> cases() {
  const cuvec3f lo(-1.2f, -1.2f, -1.2f), hi(1.2f, 1.2f, 1.2f);
  const marchingtet_pars odd = make_marchingtet_pars(lo, hi, 7, 9, 11, 64, 2.0f, 10.0f);
  const marchingtet_pars flat = make_marchingtet_pars(lo, hi, 16, 5, 13, 64, 2.0f, 10.0f);
  const marchingtet_pars two = make_marchingtet_pars(cuvec3f(-0.9f, -0.2f, -0.2f), cuvec3f(0.9f, 0.2f, 0.2f), 1, 1,
                                                     2, 64, 2.0f, 10.0f);
  const marchingtet_pars cut = make_marchingtet_pars(cuvec3f(-1.2f, -0.3f, -1.2f), cuvec3f(0.4f, 1.2f, 0.7f), 12,
                                                     7, 15, 96, 2.0f, 10.0f);
  // Samples exactly on the sphere |p| = 1 (the tie-break) and at the centre.
  const marchingtet_pars sphere =
      make_marchingtet_pars(cuvec3f(-2.0f, -2.0f, -2.0f), cuvec3f(2.0f, 2.0f, 2.0f), 8, 4, 12, 0, 1.0f, 10.0f);
  // Long in x and in y: the slabs and so the pieces run along them.
  const marchingtet_pars thinx = make_marchingtet_pars(lo, hi, 40, 2, 3, 64, 2.0f, 10.0f);
  const marchingtet_pars thiny = make_marchingtet_pars(lo, hi, 3, 37, 2, 64, 2.0f, 10.0f);
  return {
      {"thin40x2x3closed", thinx, true, 4},  {"thin40x2x3open", thinx, false, 0},
      {"thin3x37x2closed", thiny, true, 0},  {"thin3x37x2open", thiny, false, 4},
      {"odd7x9x11closed", odd, true, 0},     {"odd7x9x11closedRefined", odd, true, 4},
      {"odd7x9x11open", odd, false, 0},      {"odd7x9x11openRefined", odd, false, 4},
      {"flat16x5x13closed", flat, true, 4},  {"flat16x5x13open", flat, false, 0},
      {"twocubesClosed", two, true, 4},      {"twocubesOpen", two, false, 0},
      {"cutboxClosed", cut, true, 4},        {"cutboxOpen", cut, false, 4},
      {"sphereTiesClosed", sphere, true, 0}, {"sphereTiesOpen", sphere, false, 8},
  };
}

INSTANTIATE_TEST_SUITE_P(Grids, IndexedRanges, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<range_case>& i) { return std::string(i.param.name); });

TEST(IndexedRanges, EmptyGridAndBadRanges) {
  const marchingtet_pars empty =
      make_marchingtet_pars(cuvec3f(-1.2f, -1.2f, -1.2f), cuvec3f(1.2f, 1.2f, 1.2f), 0, 7, 5, 64, 2.0f, 10.0f);
  mt_indexed_options o;
  bag_meshsink bag;
  mt_indexed_range r;
  EXPECT_EQ(mt_indexed_slabs(empty, true), 0);
  EXPECT_EQ(mt_mesh_indexed_range(empty, o, r, bag).code, mt_status_success);
  EXPECT_EQ(bag.nvertices() + bag.nfaces(), 0);
  EXPECT_FALSE(bag.finished);
  const marchingtet_pars p = make_default_box_pars(6, 64);
  r.sbegin = 3;
  r.send = 9;  // 6 + 2 slabs closed
  EXPECT_EQ(mt_mesh_indexed_range(p, o, r, bag).code, mt_status_usage);
  r.sbegin = 5;
  r.send = 4;
  EXPECT_EQ(mt_mesh_indexed_range(p, o, r, bag).code, mt_status_usage);
}

}  // namespace
