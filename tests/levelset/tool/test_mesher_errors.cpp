// A mesher's failure reaches the tool as the one error type, with its line:
// the meshers return it and print nothing, the driver hands it on as it is
// (mt_drive_into) or prints it on the stream it has always gone to
// (mt_drive), before its own lines.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <fstream>
#include <ostream>
#include <string>

#include "support/files.hpp"
#include "vyncu_workerpool.hpp"
#include "vyncufracls_driver.hpp"
#include "vyncufracls_error.hpp"
#include "vyncufracls_launchshape.hpp"
#include "vyncufracls_meshsink.hpp"
#include "vyncufracls_runplan.hpp"
#include "vyncufracls_trianglesink.hpp"

using namespace vyncuda;
using namespace vyncuda::fractallevelset;

namespace {

// Where a sink refuses, and with what status.
enum refusal_point { at_put, at_expect, at_finish };

class refusing_sink : public trianglesink {
 public:
  refusing_sink(refusal_point where, int status) : where_(where), status_(status) {}
  int put(const float*, long) override { return where_ == at_put ? status_ : mt_status_success; }
  int expect(long) override { return where_ == at_expect ? status_ : mt_status_success; }
  int finish() override { return where_ == at_finish ? status_ : mt_status_success; }

 private:
  refusal_point where_;
  int status_;
};

mt_run_plan soup_plan(mt_backend backend, int n) {
  mt_run_plan plan;
  plan.pars = make_default_box_pars(n, 16);
  plan.backend = backend;
  plan.threads = 2;
  return plan;
}

const std::string kBagLimit = std::to_string(INT_MAX / mt_floats_per_triangle);
const std::string kPastLaunchLimit = "grid of 100000 x 100000 x 100000 cubes needs more than " +
                                     std::to_string(mt_max_blocks) + " blocks\n";

struct mesher_failure {
  const char* name;
  mt_backend backend;
  int n;                // cubes a side
  refusal_point where;  // where the sink refuses
  int sink_status;      // and with what (mt_status_success: it does not)
  int code;             // the error the driver returns
  std::string line;     // its line as the tool prints it; "" when the sink alone knows why
};

void PrintTo(const mesher_failure& f, std::ostream* os) { *os << f.name; }

class MesherFailure : public ::testing::TestWithParam<mesher_failure> {};

TEST_P(MesherFailure, ReachesTheToolAsItsErrorWithItsLine) {
  const mesher_failure& c = GetParam();
  const mt_run_plan plan = soup_plan(c.backend, c.n);
  util::workerpool pool(2);
  refusing_sink sink(c.where, c.sink_status);
  mt_silent_notes quiet;  // the counts and launch lines the meshers note on the way
  const mt_notes_scope scope(quiet);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  const mt_error e = mt_drive_into(plan, pool, &sink, nullptr);
  // Nothing below the tool printed it.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(e.code, c.code);
  EXPECT_EQ(mt_error_line(e, "inputmain"), c.line);
  if (!e.message.empty()) {
    EXPECT_TRUE(e.on_stdout);  // the meshers' errors have always gone there
  }
}

INSTANTIATE_TEST_SUITE_P(
    Meshers, MesherFailure,
    ::testing::Values(
        mesher_failure{"HostMesherPastTheBagLimitAtPut", mt_backend_cpu, 12, at_put, mt_status_toolarge,
                       mt_status_toolarge,
                       "marchingtets_cpu error: more than " + kBagLimit + " triangles, the limit a bag can hold\n"},
        mesher_failure{"HostMesherPastTheBagLimitAtFinish", mt_backend_cpu, 12, at_finish, mt_status_toolarge,
                       mt_status_toolarge,
                       "marchingtets_cpu error: more than " + kBagLimit + " triangles, the limit a bag can hold\n"},
        mesher_failure{"HostMesherBagUnallocated", mt_backend_cpu, 12, at_finish, mt_status_nomemory,
                       mt_status_nomemory, "marchingtets_cpu error: failed to allocate the triangle bag\n"},
        mesher_failure{"HostMesherFailedWrite", mt_backend_cpu, 12, at_put, mt_status_writefailed,
                       mt_status_writefailed, ""},
        mesher_failure{"HostMesherGridPastTheLaunchLimit", mt_backend_cpu, 100000, at_put, mt_status_success,
                       mt_status_badcounts, "marchingtets_cpu error: " + kPastLaunchLimit},
        mesher_failure{"GpuPipelineGridPastTheLaunchLimit", mt_backend_gpu, 100000, at_put, mt_status_success,
                       mt_status_badcounts, "marchingtets_gpu error: " + kPastLaunchLimit},
        mesher_failure{"GpuPipelineBagUnallocated", mt_backend_gpu, 12, at_expect, mt_status_nomemory,
                       mt_status_nomemory, "marchingtets_gpu error: failed to allocate the triangle bag\n"},
        mesher_failure{"GpuPipelineFailedWrite", mt_backend_gpu, 12, at_put, mt_status_writefailed,
                       mt_status_writefailed, ""}),
    [](const ::testing::TestParamInfo<mesher_failure>& i) { return std::string(i.param.name); });

// The GPU pipeline counts first, so its line names the count it refused.
TEST(MesherFailure, GpuPipelineNamesTheCountPastTheBagLimit) {
  const mt_run_plan plan = soup_plan(mt_backend_gpu, 12);
  util::workerpool pool(2);
  refusing_sink sink(at_expect, mt_status_toolarge);
  long counted = -1;
  class counting_notes : public mt_notes {
   public:
    explicit counting_notes(long& n) : n_(n) {}
    void note(mt_note_kind, const std::string& line) override {
      std::sscanf(line.c_str(), "marchingtets_gpu: triangle count = %ld", &n_);
    }

   private:
    long& n_;
  } notes(counted);
  const mt_notes_scope scope(notes);
  const mt_error e = mt_drive_into(plan, pool, &sink, nullptr);
  ASSERT_GT(counted, 0);
  EXPECT_EQ(e.code, mt_status_toolarge);
  EXPECT_EQ(mt_error_line(e, "inputmain"), "marchingtets_gpu error: " + std::to_string(counted) +
                                               " triangles exceed the limit of " + kBagLimit + " a bag can hold\n");
}

// The welded path's mesher: its line goes to standard error.
TEST(MesherFailure, TheIndexedMeshersErrorReachesTheToolWithItsLine) {
  mt_run_plan plan = soup_plan(mt_backend_cpu, 12);
  plan.welded = true;
  plan.pars.Ny = -1;
  util::workerpool pool(2);
  bag_meshsink bag;
  testing::internal::CaptureStderr();
  const mt_error e = mt_drive_into(plan, pool, nullptr, &bag);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(e.code, mt_status_badcounts);
  EXPECT_EQ(mt_error_line(e, "inputmain"), "marchingtets_indexed error: negative cube count (12, -1, 12)\n");
  EXPECT_FALSE(e.on_stdout);
  EXPECT_FALSE(bag.finished);
}

// The tool's own run of a plan whose mesher fails: the mesher's line on
// standard output, as it always was, and the old file kept.
TEST(MesherFailure, TheDriverPrintsTheMeshersLine) {
  const vyntest::temp_dir dir("vyn_mesher_errors_");
  ASSERT_FALSE(dir.path().empty());
  mt_run_plan plan = soup_plan(mt_backend_cpu, 100000);
  plan.output = dir.path() + "/mesh.stl";
  std::ofstream(plan.output) << "the previous run's file\n";
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  const int status = mt_drive(plan);
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(status, mt_status_badcounts);
  EXPECT_EQ(out, "marchingtets_cpu error: " + kPastLaunchLimit);
  EXPECT_EQ(err, "");
  EXPECT_EQ(vyntest::slurp(plan.output), "the previous run's file\n");
}

#if !defined(VYN_CUDA)
// A launch that fails on the host runtime: the pass's line on standard
// output, then the driver's on standard error, and the old file kept.
TEST(MesherFailure, TheDriverSaysAFailedLaunchAndKeepsTheOldFile) {
  const vyntest::temp_dir dir("vyn_mesher_errors_");
  ASSERT_FALSE(dir.path().empty());
  mt_run_plan plan = soup_plan(mt_backend_gpu, 12);
  plan.output = dir.path() + "/mesh.stl";
  std::ofstream(plan.output) << "the previous run's file\n";
  hostrt::fail_launch(1);  // the filling pass
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  const int status = mt_drive(plan);
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  hostrt::fail_launch(-1);
  EXPECT_EQ(status, mt_status_runtimeerror);
  const std::string line = "marchingtets_gpu_meshfill error: unspecified launch failure\n";
  ASSERT_GE(out.size(), line.size());
  EXPECT_EQ(out.substr(out.size() - line.size()), line);  // after the launch and count lines
  EXPECT_EQ(err, "inputmain error: " + plan.output + " was not written; whatever was there is left as it was\n");
  EXPECT_EQ(vyntest::slurp(plan.output), "the previous run's file\n");
}
#endif

}  // namespace
