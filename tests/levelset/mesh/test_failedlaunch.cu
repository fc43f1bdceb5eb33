// A pass that fails on the device stops the GPU pipeline at once: nothing
// reaches the sink and the sink is never finished, so a writer never puts
// its unfinished file in place of what was at the target. The host
// runtime's fail_launch makes a launch fail as a faulting kernel would.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "support/files.hpp"
#include "support/host_runtime_only.hpp"
#include "vyncufracls_marchingtets.hpp"
#include "vyncufracls_marchingtets_area.hpp"
#include "vyncufracls_stlwriter.hpp"

using namespace vyncuda;
using namespace vyncuda::fractallevelset;

namespace {

marchingtet_pars grid() {
  return make_marchingtet_pars(cuvec3f(-1.2f, -1.2f, -1.2f), cuvec3f(1.2f, 1.2f, 1.2f), 12, 12, 12, 16, 2.0f, 10.0f);
}

// What the pipeline did to its sink.
class recording_sink : public trianglesink {
 public:
  int put(const float*, long n) override {
    triangles += n;
    return mt_status_success;
  }
  int finish() override {
    finished = true;
    return mt_status_success;
  }
  long triangles = 0;
  bool finished = false;
};

struct FailedPass {
  const char* name;
  long skip;  // launches that run before the one that fails
};

void PrintTo(const FailedPass& f, std::ostream* os) { *os << f.name; }

class FailedLaunch : public ::testing::TestWithParam<FailedPass> {
 protected:
  void TearDown() override { hostrt::fail_launch(-1); }
};

TEST_P(FailedLaunch, StopsThePipelineBeforeTheSinkIsFinished) {
  recording_sink sink;
  hostrt::fail_launch(GetParam().skip);
  EXPECT_EQ(marchingtets_gpu(grid(), sink), mt_status_runtimeerror);
  EXPECT_EQ(sink.triangles, 0);
  EXPECT_FALSE(sink.finished);
  EXPECT_EQ(cudaGetLastError(), cudaSuccess);  // reported, not left for the next run
  // The next run works again.
  recording_sink again;
  EXPECT_EQ(marchingtets_gpu(grid(), again), mt_status_success);
  EXPECT_GT(again.triangles, 0);
  EXPECT_TRUE(again.finished);
}

TEST_P(FailedLaunch, KeepsTheFileThatWasAtTheTarget) {
  const vyntest::temp_dir dir("vyn_failedlaunch_");
  ASSERT_FALSE(dir.path().empty());
  const std::string path = dir.path() + "/mesh.stl";
  std::ofstream(path) << "the previous run's file\n";
  stl_streamwriter writer(1);
  ASSERT_EQ(writer.open(path.c_str()), mt_status_success);
  hostrt::fail_launch(GetParam().skip);
  EXPECT_EQ(marchingtets_gpu(grid(), writer), mt_status_runtimeerror);
  // Before anyone abandons the writer: the target is still the old file.
  EXPECT_EQ(vyntest::slurp(path), "the previous run's file\n");
  writer.abandon();
  EXPECT_EQ(vyntest::slurp(path), "the previous run's file\n");
}

INSTANTIATE_TEST_SUITE_P(Passes, FailedLaunch,
                         ::testing::Values(FailedPass{"CountingPass", 0}, FailedPass{"FillingPass", 1}),
                         [](const ::testing::TestParamInfo<FailedPass>& i) { return std::string(i.param.name); });

TEST(FailedAreaLaunch, GivesNoAreaAndSaysWhy) {
  hostrt::fail_launch(0);
  int status = mt_status_success;
  EXPECT_EQ(marchingtets_area_gpu(grid(), &status), 0.0f);
  EXPECT_EQ(status, mt_status_runtimeerror);
  hostrt::fail_launch(-1);
  EXPECT_GT(marchingtets_area_gpu(grid(), &status), 0.0f);
  EXPECT_EQ(status, mt_status_success);
}

}  // namespace
