// Error trap, thread plan and the processor clock.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "vyncu_cputhreading.hpp"
#include "vyncu_cudafunctions.hpp"
#include "vyncu_util.hpp"

namespace {

__global__ void nothing() {}

struct plan_case {
  int n;
  unsigned hardware;
  int want;
};

TEST(ThreadPlan, Table) {
  const plan_case cases[] = {
      {0, 16, 1},       {1024, 16, 1},    {1025, 16, 1},   {2048, 16, 2}, {1000000, 16, 8}, {1000000, 4, 2},
      {1000000, 0, 1},  {1000000, 1, 1},  {1000000, 2, 1}, {1000000, 3, 1}, {5000, 8, 4},    {10240, 8, 6},
      {-5, 16, 1},
  };
  for (const plan_case& c : cases)
    EXPECT_EQ(vyncuda::util::vyncpu_cputhreading_threadplan(c.n, c.hardware), c.want)
        << "n=" << c.n << " hardware=" << c.hardware;
}

TEST(ErrorTrap, SilentWithoutErrorAndReportsOnce) {
  cudaGetLastError();
  testing::internal::CaptureStdout();
  EXPECT_EQ(vyncuda::cuda_errortrap("debug: error trap kf1"), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

  VYNCU_LAUNCH(nothing, 1, 2000)();
  testing::internal::CaptureStdout();
  EXPECT_EQ(vyncuda::cuda_errortrap("debug: error trap kf1"), 1);
  EXPECT_EQ(vyncuda::cuda_errortrap("debug: error trap kf1"), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "debug: error trap kf1 :invalid configuration argument\n");
}

// The launch check hands back what it found and says nothing: the caller
// decides where the line goes.
TEST(LaunchCheck, ReturnsTheFailureAndPrintsNothing) {
  cudaGetLastError();
  VYNCU_LAUNCH(nothing, 1, 2000)();
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  const vyncuda::cuda_launchresult failed = vyncuda::cuda_launchcheck("nothing");
  const vyncuda::cuda_launchresult after = vyncuda::cuda_launchcheck("nothing");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_FALSE(failed.ok());
  EXPECT_EQ(failed.status, vyncuda::vyncu_failure);
  EXPECT_EQ(failed.error, cudaErrorInvalidConfiguration);
  EXPECT_STREQ(failed.kernel, "nothing");
  EXPECT_STREQ(failed.text, "invalid configuration argument");
  // Read and cleared: the next check finds nothing.
  EXPECT_TRUE(after.ok());
  EXPECT_EQ(after.error, cudaSuccess);
  EXPECT_STREQ(after.text, "");
}

TEST(TimeMsec, SleepingUsesLittleProcessorTime) {
  double t0 = vyncuda::util::time_msec();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  double t1 = vyncuda::util::time_msec();
  EXPECT_GE(t1, t0);
  EXPECT_LT(t1 - t0, 25.0);
}

}  // namespace
