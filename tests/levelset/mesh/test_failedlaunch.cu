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
  long skip;           // launches that run before the one that fails
  const char* kernel;  // the pass that failed, as the error names it
};

void PrintTo(const FailedPass& f, std::ostream* os) { *os << f.name; }

class FailedLaunch : public ::testing::TestWithParam<FailedPass> {
 protected:
  void TearDown() override { hostrt::fail_launch(-1); }
};

TEST_P(FailedLaunch, StopsThePipelineBeforeTheSinkIsFinished) {
  recording_sink sink;
  hostrt::fail_launch(GetParam().skip);
  EXPECT_EQ(marchingtets_gpu(grid(), sink).code, mt_status_runtimeerror);
  EXPECT_EQ(sink.triangles, 0);
  EXPECT_FALSE(sink.finished);
  EXPECT_EQ(cudaGetLastError(), cudaSuccess);  // reported, not left for the next run
  // The next run works again.
  recording_sink again;
  EXPECT_EQ(marchingtets_gpu(grid(), again).code, mt_status_success);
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
  EXPECT_EQ(marchingtets_gpu(grid(), writer).code, mt_status_runtimeerror);
  // Before anyone abandons the writer: the target is still the old file.
  EXPECT_EQ(vyntest::slurp(path), "the previous run's file\n");
  writer.abandon();
  EXPECT_EQ(vyntest::slurp(path), "the previous run's file\n");
}

INSTANTIATE_TEST_SUITE_P(Passes, FailedLaunch,
                         ::testing::Values(FailedPass{"CountingPass", 0, "marchingtets_gpu_tricount"},
                                           FailedPass{"FillingPass", 1, "marchingtets_gpu_meshfill"}),
                         [](const ::testing::TestParamInfo<FailedPass>& i) { return std::string(i.param.name); });

// The failure comes back as the run's error, naming the pass and the
// runtime's reason, for the caller to say; the pipeline itself prints
// nothing of it.
TEST_P(FailedLaunch, ReturnsTheErrorWithItsLineAndPrintsNothing) {
  recording_sink sink;
  hostrt::fail_launch(GetParam().skip);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  const mt_error e = marchingtets_gpu(grid(), sink);
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(e.code, mt_status_runtimeerror);
  EXPECT_EQ(e.who, GetParam().kernel);
  EXPECT_EQ(e.message, "unspecified launch failure");
  EXPECT_TRUE(e.on_stdout);  // where the line has always gone
  EXPECT_EQ(mt_error_line(e, "inputmain"), std::string(GetParam().kernel) + " error: unspecified launch failure\n");
  EXPECT_EQ(out.find("error"), std::string::npos) << out;
  EXPECT_EQ(err, "");
}

TEST(FailedAreaLaunch, GivesNoAreaAndSaysWhy) {
  hostrt::fail_launch(0);
  testing::internal::CaptureStdout();
  const mt_area_result failed = marchingtets_area_gpu(grid());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(failed.area, 0.0f);
  EXPECT_EQ(failed.error.code, mt_status_runtimeerror);
  EXPECT_EQ(mt_error_line(failed.error, ""), "marchingtets_gpu_areacount error: unspecified launch failure\n");
  hostrt::fail_launch(-1);
  const mt_area_result again = marchingtets_area_gpu(grid());
  EXPECT_GT(again.area, 0.0f);
  EXPECT_TRUE(again.ok());
}

}  // namespace
