// The split of the launch order over ranks: contiguous ranges that cover
// every virtual thread once, and, where every thread is probed, ranges of
// equal estimated cost to within one thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <vector>

#include "vyncufracls_launchshape.hpp"
#include "vyncufracls_mpi.hpp"

using namespace vyncuda::fractallevelset;
using vyncuda::cuvec3f;

namespace {

struct split_case {
  const char* name;
  marchingtet_pars pars;
  int nranks;
};

std::vector<split_case> cases() {
  const cuvec3f lo(-1.2f, -1.2f, -1.2f), hi(1.2f, 1.2f, 1.2f);
  return {
      {"cube32_4", make_default_box_pars(32, 64), 4},
      {"odd_3", make_marchingtet_pars(lo, hi, 17, 23, 11, 64, 2.0f, 10.0f), 3},
      // 200 cubes, 256 threads: the last 56 threads have no cubes and cost nothing.
      {"tail_4", make_marchingtet_pars(lo, hi, 10, 5, 4, 64, 2.0f, 10.0f), 4},
      // Half the box lies far outside the bulb, where points escape at once.
      {"skewed_7", make_marchingtet_pars(cuvec3f(-1.2f, -1.2f, -1.2f), cuvec3f(1.2f, 1.2f, 6.0f), 20, 20, 60, 128,
                                         2.0f, 10.0f),
       7},
      {"more_ranks_than_threads", make_marchingtet_pars(lo, hi, 2, 1, 1, 64, 2.0f, 10.0f), 300},
      {"empty_5", make_marchingtet_pars(lo, hi, 0, 3, 3, 64, 2.0f, 10.0f), 5},
  };
}

void PrintTo(const split_case& c, std::ostream* os) { *os << c.name; }

class MpiSplit : public ::testing::TestWithParam<split_case> {};

TEST_P(MpiSplit, RangesCoverTheLaunchOrderWithEqualCosts) {
  const split_case& c = GetParam();
  const long T = mt_get_launchshape(c.pars).T;
  const std::vector<long> b = mt_mpi_split(c.pars, c.nranks, 2);
  ASSERT_EQ(b.size(), static_cast<size_t>(c.nranks) + 1);
  EXPECT_EQ(b.front(), 0);
  EXPECT_EQ(b.back(), T);
  for (int r = 0; r < c.nranks; r++) EXPECT_LE(b[r], b[r + 1]) << "rank " << r;
  if (T > mt_mpi_probe_threads) return;  // sampled, not exact

  std::vector<long> cost(static_cast<size_t>(T));
  long total = 0, dearest = 0;
  for (long t = 0; t < T; t++) {
    cost[t] = mt_mpi_thread_cost(c.pars, t);
    total += cost[t];
    dearest = std::max(dearest, cost[t]);
  }
  const double mean = static_cast<double>(total) / c.nranks;
  for (int r = 0; r < c.nranks; r++) {
    long share = 0;
    for (long t = b[r]; t < b[r + 1]; t++) share += cost[t];
    EXPECT_LE(std::abs(static_cast<double>(share) - mean), static_cast<double>(dearest) + 1.0) << "rank " << r;
  }
}

// The probe counts the updates the field makes: an orbit that cycles deep
// inside costs far fewer than the iteration count, one that escapes exactly
// its steps, the origin's NaN orbit (which cycles at once) almost nothing.
TEST(MpiProbe, CountsTheUpdatesTheFieldMakes) {
  const main_functionpars fp = make_default_box_pars(1, 256).functionpars;
  EXPECT_LT(mt_mpi_field_iterations(cuvec3f(0.05f, -0.03f, 0.02f), fp), 64);
  EXPECT_EQ(mt_mpi_field_iterations(cuvec3f(20.0f, 0.0f, 0.0f), fp), 0);
  EXPECT_LT(mt_mpi_field_iterations(cuvec3f(0.0f, 0.0f, 0.0f), fp), 8);
  main_functionpars none = fp;
  none.fractaliter = 0;
  EXPECT_EQ(mt_mpi_field_iterations(cuvec3f(0.05f, -0.03f, 0.02f), none), 0);
}

INSTANTIATE_TEST_SUITE_P(Grids, MpiSplit, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<split_case>& i) { return std::string(i.param.name); });

}  // namespace
