// curarray<T>: mirrored host/device sub-arrays, push, pull and delete.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/capture.hpp"
#include "support/process.hpp"
#include "vyncurarray.hpp"

using vyncuda::curarray;

namespace {

// The device-resident record as raw bytes.
struct devrecord {
  // These members must follow curarray's own order and types, because record() copies the bytes
  // straight over them.
  int device;
  curarray<int>* devptr;
  int N;
  int* Narr;
  int** hostarr;
  int** devarr;
};
// Only the size is compared, so reordering members of curarray has to be repeated above by hand.
static_assert(sizeof(devrecord) == sizeof(curarray<int>), "record layout");

// Holds one curarray and reads its device side back for comparison. record() fetches the device
// record, dev_lengths() and dev_pointers() follow the tables it points to, and dev_elements()
// combines the two. These readers go through a_.devptr, so a test must upload first.
class Curarray : public ::testing::Test {
 protected:
  // Runs after a failed assertion too, so tests need not release a_ themselves.
  void TearDown() override { EXPECT_EQ(vyncuda::curarray_host_release(&a_), 1); }

  // n sub-arrays, sub-array i holding len(i) elements valued 100 * i + j.
  template <class F>
  void make(int n, F len) {
    // A failed ASSERT in this helper leaves make() only; the calling test carries on.
    ASSERT_EQ(vyncuda::curarray_host_init(&a_, n), 1);
    for (int i = 0; i < n; ++i) {
      // The resize provides the buffer that the loop fills. Element 2 of sub-array 5 becomes 502,
      // so data that lands in the wrong place is visible.
      ASSERT_EQ(vyncuda::curarray_host_resize(&a_, i, len(i)), 1);
      for (int j = 0; j < a_.Narr[i]; ++j) a_.hostarr[i][j] = 100 * i + j;
    }
  }

  devrecord record() {
    // Zeroed so that a failed copy leaves N at 0 and the readers below return empty vectors.
    devrecord r{};
    EXPECT_EQ(cudaMemcpy(&r, a_.devptr, sizeof(r), cudaMemcpyDeviceToHost), cudaSuccess);
    return r;
  }
  std::vector<int> dev_lengths() {
    devrecord r = record();
    std::vector<int> out(static_cast<size_t>(r.N));
    // r.Narr is a device address: the host cannot read through it and needs this second copy.
    cudaMemcpy(out.data(), r.Narr, sizeof(int) * out.size(), cudaMemcpyDeviceToHost);
    return out;
  }
  std::vector<int*> dev_pointers() {
    devrecord r = record();
    std::vector<int*> out(static_cast<size_t>(r.N));
    cudaMemcpy(out.data(), r.devarr, sizeof(int*) * out.size(), cudaMemcpyDeviceToHost);
    return out;
  }
  std::vector<int> dev_elements(int i) {
    // Length and address are fetched anew on each call, so the result reflects the device as it is
    // now, not what a_ remembers.
    std::vector<int> out(static_cast<size_t>(dev_lengths()[static_cast<size_t>(i)]));
    cudaMemcpy(out.data(), dev_pointers()[static_cast<size_t>(i)], sizeof(int) * out.size(), cudaMemcpyDeviceToHost);
    return out;
  }
  std::vector<int> host_elements(int i) { return std::vector<int>(a_.hostarr[i], a_.hostarr[i] + a_.Narr[i]); }

  // Writes a device sub-array directly, as a kernel resizing it would.
  void set_device_subarray(int i, const std::vector<int>& v) {
    // The record and the old address are read before anything changes, since the table entry is
    // overwritten at the end. The host's Narr and devarr are not updated and stay stale until a
    // pull.
    devrecord r = record();
    int* old = dev_pointers()[static_cast<size_t>(i)];
    // Stays null for an empty v, which together with length 0 is how an empty sub-array is stored.
    int* fresh = nullptr;
    if (!v.empty()) {
      ASSERT_EQ(cudaMalloc((void**)&fresh, sizeof(int) * v.size()), cudaSuccess);
      cudaMemcpy(fresh, v.data(), sizeof(int) * v.size(), cudaMemcpyHostToDevice);
    }
    cudaFree(old);
    int n = static_cast<int>(v.size());
    cudaMemcpy(r.Narr + i, &n, sizeof(int), cudaMemcpyHostToDevice);
    cudaMemcpy(r.devarr + i, &fresh, sizeof(int*), cudaMemcpyHostToDevice);
  }

  curarray<int> a_;
};

// The self-test's sequence, checking both sides after every step.
TEST_F(Curarray, SelfTestSequence) {
  make(100, [](int) { return 0; });
  ASSERT_EQ(vyncuda::curarray_device_upload(&a_), 1);
  // -7 is no device number, so a failed query cannot match a_.device by accident.
  int gpu = -7;
  cudaGetDevice(&gpu);
  EXPECT_EQ(a_.device, gpu);
  ASSERT_NE(a_.devptr, nullptr);
  devrecord r = record();
  EXPECT_EQ(r.device, gpu);
  // The device's own record carries no devptr and no hostarr; both are null there.
  EXPECT_EQ(r.devptr, nullptr);
  EXPECT_EQ(r.N, 100);
  EXPECT_EQ(r.hostarr, nullptr);
  EXPECT_EQ(dev_lengths(), std::vector<int>(100, 0));
  EXPECT_EQ(dev_pointers(), std::vector<int*>(100, nullptr));

  // The host now has length 5 where the device still has 0, so the push must allocate. The pull
  // after it finds equal lengths and must leave the zeros as they are.
  for (int i = 0; i < 100; ++i) ASSERT_EQ(vyncuda::curarray_host_resize(&a_, i, 5), 1);
  EXPECT_EQ(vyncuda::curarray_push(&a_), 1);
  EXPECT_EQ(vyncuda::curarray_pull(&a_), 1);
  EXPECT_EQ(dev_lengths(), std::vector<int>(100, 5));
  std::vector<int*> ptrs = dev_pointers();
  for (int i = 0; i < 100; ++i) {
    ASSERT_EQ(a_.Narr[i], 5);
    ASSERT_NE(ptrs[static_cast<size_t>(i)], nullptr);
    // The host keeps its own table of device addresses, which must agree with the table on the
    // device.
    ASSERT_EQ(a_.devarr[i], ptrs[static_cast<size_t>(i)]);
    ASSERT_EQ(host_elements(i), std::vector<int>(5, 0));
  }

  // Lengths cycle through 0 to 4, so every sub-array shrinks and twenty of them become empty.
  for (int i = 0; i < 100; ++i) ASSERT_EQ(vyncuda::curarray_host_resize(&a_, i, i % 5), 1);
  EXPECT_EQ(vyncuda::curarray_push(&a_), 1);
  EXPECT_EQ(vyncuda::curarray_pull(&a_), 1);
  // The elements are zeros up to here. The fill makes sub-array 4 hold 0, 1, 2, 3, and the pull
  // must bring that to the host.
  EXPECT_EQ(vyncuda::test_vyncurarray1_fill(&a_), 1);
  EXPECT_EQ(vyncuda::curarray_pull(&a_), 1);
  for (int i = 0; i < 100; ++i) {
    int n = i % 5;
    ASSERT_EQ(a_.Narr[i], n) << i;
    std::vector<int> want;
    for (int j = 0; j < n; ++j) want.push_back(j);
    ASSERT_EQ(host_elements(i), want) << i;
    ASSERT_EQ(dev_elements(i), want) << i;
    if (n == 0) {
      EXPECT_EQ(a_.hostarr[i], nullptr);
      EXPECT_EQ(a_.devarr[i], nullptr);
    }
  }
}

TEST_F(Curarray, PullFollowsDeviceLengthChanges) {
  make(10, [](int) { return 3; });
  ASSERT_EQ(vyncuda::curarray_device_upload(&a_), 1);
  int* untouched = a_.hostarr[5];
  // From length 3, one sub-array grows to 7, one becomes empty and one shrinks to 1, all without
  // the host knowing.
  set_device_subarray(4, {40, 41, 42, 43, 44, 45, 46});
  set_device_subarray(6, {});
  set_device_subarray(7, {7});

  EXPECT_EQ(vyncuda::curarray_pull(&a_), 1);
  EXPECT_EQ(a_.Narr[4], 7);
  EXPECT_EQ(host_elements(4), (std::vector<int>{40, 41, 42, 43, 44, 45, 46}));
  // The device buffer was replaced as well, so the pull has to refresh the address and not just
  // the length and data.
  EXPECT_EQ(a_.devarr[4], dev_pointers()[4]);
  EXPECT_EQ(a_.Narr[6], 0);
  EXPECT_EQ(a_.hostarr[6], nullptr);
  EXPECT_EQ(a_.devarr[6], nullptr);
  EXPECT_EQ(host_elements(7), std::vector<int>{7});
  EXPECT_EQ(a_.hostarr[5], untouched) << "a sub-array of unchanged length keeps its host buffer";
  EXPECT_EQ(host_elements(5), (std::vector<int>{500, 501, 502}));
}

TEST_F(Curarray, PushWithUnchangedLayoutOnlyCopiesData) {
  make(6, [](int i) { return i; });
  ASSERT_EQ(vyncuda::curarray_device_upload(&a_), 1);
  // With equal lengths the push must reuse the device buffers; a reallocation could show up as a
  // changed address.
  std::vector<int*> before = dev_pointers();
  std::vector<int> lengths = dev_lengths();
  for (int i = 0; i < 6; ++i)
    for (int j = 0; j < a_.Narr[i]; ++j) a_.hostarr[i][j] = -(10 * i + j);

  EXPECT_EQ(vyncuda::curarray_push(&a_), 1);
  EXPECT_EQ(dev_pointers(), before);
  EXPECT_EQ(dev_lengths(), lengths);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(dev_elements(i), host_elements(i)) << i;
}

TEST_F(Curarray, PushFollowsHostLengthChanges) {
  make(4, [](int) { return 2; });
  ASSERT_EQ(vyncuda::curarray_device_upload(&a_), 1);
  std::vector<int*> before = dev_pointers();
  // The host lengths go from 2, 2, 2, 2 to 2, 5, 0, 2 while the device keeps the old ones until
  // the push.
  ASSERT_EQ(vyncuda::curarray_host_resize(&a_, 1, 5), 1);
  ASSERT_EQ(vyncuda::curarray_host_resize(&a_, 2, 0), 1);

  EXPECT_EQ(vyncuda::curarray_push(&a_), 1);
  EXPECT_EQ(dev_lengths(), (std::vector<int>{2, 5, 0, 2}));
  // The host resize kept 100 and 101 and zero-filled the rest, and the push copies all five.
  EXPECT_EQ(dev_elements(1), (std::vector<int>{100, 101, 0, 0, 0}));
  std::vector<int*> after = dev_pointers();
  // Neighbours of unchanged length keep their device buffers.
  EXPECT_EQ(after[0], before[0]);
  EXPECT_EQ(after[3], before[3]);
  EXPECT_EQ(after[2], nullptr);
  EXPECT_EQ(a_.devarr[1], after[1]);
  EXPECT_EQ(a_.devarr[2], nullptr);
}

// Push and pull have nothing to work with until the first upload, and
// delete has nothing to release; none of them touches the host side.
TEST_F(Curarray, WithoutDeviceSideNothingHappens) {
  make(3, [](int i) { return i + 1; });
  int* host1 = a_.hostarr[1];
  std::string out = vyntest::captured_stdout([&] {
    // A missing device side has its own return code for push and pull, whereas delete counts it as
    // success because the wanted state already holds.
    EXPECT_EQ(vyncuda::curarray_push(&a_), vyncuda::curarray_nodevice);
    EXPECT_EQ(vyncuda::curarray_pull(&a_), vyncuda::curarray_nodevice);
    EXPECT_EQ(vyncuda::curarray_device_delete(&a_), 1);
  });
  EXPECT_EQ(out, "");
  EXPECT_EQ(a_.device, -1);
  EXPECT_EQ(a_.devptr, nullptr);
  EXPECT_EQ(a_.hostarr[1], host1);
  EXPECT_EQ(host_elements(1), (std::vector<int>{100, 101}));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(a_.devarr[i], nullptr);
}

TEST(CurarrayNull, NullRecordIsRefused) {
  // The element type is spelled out because a bare nullptr gives the template nothing to deduce it
  // from.
  EXPECT_EQ(vyncuda::curarray_push<int>(nullptr), vyncuda::curarray_nullrecord);
  EXPECT_EQ(vyncuda::curarray_pull<int>(nullptr), vyncuda::curarray_nullrecord);
  EXPECT_EQ(vyncuda::curarray_device_delete<int>(nullptr), vyncuda::curarray_nullrecord);
  EXPECT_EQ(vyncuda::curarray_device_upload<int>(nullptr), vyncuda::curarray_nullrecord);
  EXPECT_EQ(vyncuda::test_vyncurarray1_fill(nullptr), vyncuda::curarray_nullrecord);
}

// Under the leak checker this also shows that every device buffer goes back.
TEST_F(Curarray, DeleteReleasesTheDeviceSideOnly) {
  make(5, [](int i) { return 2 * i; });
  ASSERT_EQ(vyncuda::curarray_device_upload(&a_), 1);
  ASSERT_EQ(vyncuda::curarray_device_upload(&a_), 1) << "a second upload replaces the first device side";
  // Pushing after the second upload shows that the host's device addresses belong to the new
  // device side.
  ASSERT_EQ(vyncuda::curarray_push(&a_), 1);
  EXPECT_EQ(vyncuda::curarray_device_delete(&a_), 1);
  EXPECT_EQ(a_.devptr, nullptr);
  EXPECT_EQ(a_.device, -1);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(a_.devarr[i], nullptr);
    EXPECT_EQ(a_.Narr[i], 2 * i);
  }
  EXPECT_EQ(host_elements(4), (std::vector<int>{400, 401, 402, 403, 404, 405, 406, 407}));
  // Deleting again is allowed and still returns 1.
  EXPECT_EQ(vyncuda::curarray_device_delete(&a_), 1);
}

TEST_F(Curarray, PendingRuntimeErrorIsReportedByPush) {
  make(2, [](int) { return 1; });
  ASSERT_EQ(vyncuda::curarray_device_upload(&a_), 1);
  // Changed after the upload, so the device holds 100 here until a push succeeds in copying 77.
  a_.hostarr[1][0] = 77;
  // The runtime keeps the error pending until someone reads it, so the push reports a failure that
  // it did not cause.
  cudaSetDevice(99);  // records an error on this thread
  std::string out =
      vyntest::captured_stdout([&] { EXPECT_EQ(vyncuda::curarray_push(&a_), vyncuda::curarray_runtime); });
  EXPECT_EQ(out, "curarray_push cuda error: :invalid device ordinal\n");
  EXPECT_EQ(dev_elements(1), std::vector<int>{77}) << "the push carries on";
}

TEST_F(Curarray, HostResizeKeepsLeadingElements) {
  make(2, [](int) { return 3; });
  ASSERT_EQ(vyncuda::curarray_host_resize(&a_, 0, 5), 1);
  EXPECT_EQ(host_elements(0), (std::vector<int>{0, 1, 2, 0, 0}));
  ASSERT_EQ(vyncuda::curarray_host_resize(&a_, 1, 2), 1);
  EXPECT_EQ(host_elements(1), (std::vector<int>{100, 101}));
  // A negative length empties the sub-array, and an empty one has a null buffer.
  ASSERT_EQ(vyncuda::curarray_host_resize(&a_, 1, -1), 1);
  EXPECT_EQ(a_.Narr[1], 0);
  EXPECT_EQ(a_.hostarr[1], nullptr);
  // With two sub-arrays the valid indices are 0 and 1; the count itself and -1 are refused.
  EXPECT_EQ(vyncuda::curarray_host_resize(&a_, 2, 1), vyncuda::curarray_badshape);
  EXPECT_EQ(vyncuda::curarray_host_resize(&a_, -1, 1), vyncuda::curarray_badshape);
}

TEST(TestVyncurarray1, PrintsTheSizesAndReportsNoError) {
  // Starts at -1 so that the 0 checked below must come from the self-test.
  int status = -1;
  std::string out = vyntest::captured_stdout([&] { status = vyncuda::test_vyncurarray1(); });
  EXPECT_EQ(out, vyntest::expected_output("test_vyncurarray1"));
  EXPECT_EQ(status, 0);
}

TEST(TestVyncurarray1, ThroughTheRunner) {
  // The direct call above covers the function; this one needs the separate runner program and
  // skips without it.
  if (!vyntest::selftest_runner_built()) GTEST_SKIP() << "self-test runner not built";
  const vyntest::run_result r = vyntest::run_selftest_runner({"test_vyncurarray1"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, vyntest::expected_output("test_vyncurarray1"));
}

}  // namespace
