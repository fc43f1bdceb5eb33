// The split of the indexed mesher's slabs over ranks: contiguous ranges
// that cover every slab once, equal counts where every slab costs the same,
// and fewer slabs for the ranks whose slabs cut through the bulb.
#include <gtest/gtest.h>

#include <vector>

#include "vyncufracls_indexedmesher.hpp"
#include "vyncufracls_mpiwelded.hpp"

using namespace vyncuda::fractallevelset;
using vyncuda::cuvec3f;

namespace {

void expect_cover(const std::vector<long>& b, int nranks, long nslabs) {
  ASSERT_EQ(b.size(), static_cast<size_t>(nranks) + 1);
  EXPECT_EQ(b.front(), 0);
  EXPECT_EQ(b.back(), nslabs);
  for (int r = 0; r < nranks; r++) EXPECT_LE(b[r], b[r + 1]) << "rank " << r;
}

TEST(MpiSlabs, RangesCoverTheSlabsOnAnyNumberOfRanks) {
  const marchingtet_pars p =
      make_marchingtet_pars(cuvec3f(-1.2f, -1.2f, -1.2f), cuvec3f(1.2f, 1.2f, 1.2f), 7, 9, 11, 64, 2.0f, 10.0f);
  for (bool closed : {true, false})
    for (int nranks : {1, 2, 3, 4, 7, 13, 40}) {
      SCOPED_TRACE(nranks);
      expect_cover(mt_mpi_split_slabs(p, closed, nranks, 2), nranks, mt_indexed_slabs(p, closed));
    }
  const marchingtet_pars empty =
      make_marchingtet_pars(cuvec3f(-1.2f, -1.2f, -1.2f), cuvec3f(1.2f, 1.2f, 1.2f), 0, 9, 11, 64, 2.0f, 10.0f);
  expect_cover(mt_mpi_split_slabs(empty, true, 4, 2), 4, 0);
}

TEST(MpiSlabs, EqualCostsGiveEqualCounts) {
  // No iterations: every probe costs the same.
  const marchingtet_pars p =
      make_marchingtet_pars(cuvec3f(-1.2f, -1.2f, -1.2f), cuvec3f(1.2f, 1.2f, 1.2f), 5, 6, 12, 0, 1.0f, 10.0f);
  EXPECT_EQ(mt_mpi_split_slabs(p, false, 4, 2), (std::vector<long>{0, 3, 6, 9, 12}));
}

TEST(MpiSlabs, TheBulbsSlabsAreShared) {
  // The upper two thirds of the box lie far outside the bulb, where points
  // escape at once: the rank of the lower slabs gets fewer of them. At 256
  // iterations, since with the cycle shortcut the orbits inside cost only a
  // few updates more than the escaping ones at 64.
  const marchingtet_pars p =
      make_marchingtet_pars(cuvec3f(-1.2f, -1.2f, -1.2f), cuvec3f(1.2f, 1.2f, 6.0f), 20, 20, 60, 256, 2.0f, 10.0f);
  const std::vector<long> b = mt_mpi_split_slabs(p, true, 2, 2);
  expect_cover(b, 2, 62);
  EXPECT_LT(b[1], 62 / 3);
  EXPECT_GT(b[1], 0);
}

}  // namespace
