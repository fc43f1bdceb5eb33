// The tool under an address-space limit: the host mesher's memory follows the
// work, so a grid that is long along one axis runs in what a cube of the same
// cube count needs.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "support/files.hpp"
#include "support/process.hpp"
#include "support/sanitizer.hpp"

using vyntest::slurp;

namespace {

// 1 GB of address space: a third of what lines of the grid's length took for
// 10^6 x 1 x 1, and room for the program, two threads and their arenas.
constexpr long kLimitKiB = 1L << 20;

vyntest::run_result run_limited(const std::string& dir, const std::string& args) {
  const std::string cmd = "ulimit -v " + std::to_string(kLimitKiB) + " && exec " +
                          vyntest::shell_quoted(vyntest::tool_path()) + " " + args;
  return vyntest::run_program("/bin/sh", {"-c", cmd}, dir);
}

TEST(MemoryLimits, LongThinGridRunsUnderAnAddressSpaceLimit) {
  if (vyntest::kAddressSanitizer) GTEST_SKIP() << "an AddressSanitizer build cannot start under an address-space limit";
  const vyntest::temp_dir dir("vyn_memory_");
  ASSERT_FALSE(dir.path().empty());
  {
    // Far from the surface, so the run is quick and its file the empty solid.
    std::ofstream out(dir.path() + "/long.inp");
    out << "xyz_min = 5 5 5\nxyz_max = 6 6 6\nNx = 1000000\nNy = 1\nNz = 1\n";
  }
  for (const char* backend : {"cpu", "gpu"}) {
    SCOPED_TRACE(backend);
    const vyntest::run_result r =
        run_limited(dir.path(), std::string("long.inp long.stl --threads 2 --backend ") + backend);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(slurp(dir.path() + "/long.stl"), "solid levelset\nendsolid levelset\n");
  }
}

}  // namespace
