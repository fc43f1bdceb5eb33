// cuarray<T>: host resizing and device-resident copies.
#include <gtest/gtest.h>

#include "vyncuarray.hpp"

using vyncuda::cuarray;

namespace {

TEST(CuArray, ResizeKeepsLeadingElementsAndZeroFills) {
  cuarray<float> a;
  EXPECT_EQ(a.length, 0);
  EXPECT_EQ(a.data, nullptr);
  a.resize(100);
  ASSERT_EQ(a.length, 100);
  // Fresh elements must be zero; writing 1 to 100 then makes the survivors of later resizes
  // recognisable.
  for (int i = 0; i < 100; ++i) {
    EXPECT_EQ(a.data[i], 0.0f);
    a.data[i] = static_cast<float>(i + 1);
  }
  a.resize(3);
  ASSERT_EQ(a.length, 3);
  // Elements 3 and 4 held 4 and 5 before the array shrank, and must come back as zeros, not as
  // those old values.
  a.resize(5);
  ASSERT_EQ(a.length, 5);
  const float want[5] = {1, 2, 3, 0, 0};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(a.data[i], want[i]);
  float* before = a.data;
  a.resize(5);
  EXPECT_EQ(a.data, before) << "same length leaves the storage alone";
  a.resize(0);
  EXPECT_EQ(a.length, 0);
  // A negative length is taken as 0.
  a.resize(-4);
  EXPECT_EQ(a.length, 0);
}

TEST(CuArray, FailedResizeLeavesTheArrayAsItWas) {
  struct big {
    double v[16];
  };
  cuarray<big> a;
  a.resize(2);
  a.data[1].v[3] = 7.0;
  big* before = a.data;
  // The new storage has to be obtained before the old is given up; otherwise length, pointer and
  // contents could not all survive the failure.
  a.resize(2147483647);  // 274 GB: the allocation fails
  EXPECT_EQ(a.length, 2);
  EXPECT_EQ(a.data, before);
  EXPECT_EQ(a.data[1].v[3], 7.0);
}

// Reads a device-resident record back the way kernels see it.
template <class T>
void read_back(cuarray<T>* dev, int* len, T** data) {
  // Mirrors the length and data members in their order. Copying into this plain struct keeps a
  // device address out of any host cuarray.
  struct raw {
    int length;
    T* data;
  } r;
  ASSERT_EQ(cudaMemcpy(&r, dev, sizeof r, cudaMemcpyDeviceToHost), cudaSuccess);
  *len = r.length;
  *data = r.data;
}

TEST(CuArray, DeviceCopyOfEmptyArrayHoldsZeroAndNull) {
  cuarray<int> a;
  cuarray<int>* dev = nullptr;
  EXPECT_EQ(a._device_send_overwrite(&dev), 1);
  ASSERT_NE(dev, nullptr);
  // Both start at values the record cannot hold, so 0 and null must have come from the device.
  int len = -1;
  int* data = reinterpret_cast<int*>(0x1);
  read_back(dev, &len, &data);
  EXPECT_EQ(len, 0);
  EXPECT_EQ(data, nullptr);
  cuarray<int>::device_release(&dev);
  EXPECT_EQ(dev, nullptr);
}

TEST(CuArray, SendingTwiceReplacesTheFirstCopy) {
  cuarray<float> a;
  a.resize(4);
  for (int i = 0; i < 4; ++i) a.data[i] = 0.5f * i;
  cuarray<float>* dev = nullptr;
  ASSERT_EQ(a._device_send_overwrite(&dev), 1);
  // Tells the copies apart: element 3 was 1.5 in the first one.
  a.data[3] = 42.0f;
  ASSERT_EQ(a._device_send_overwrite(&dev), 1);  // ASan reports a leak if the first copy stayed
  int len = 0;
  float* data = nullptr;
  read_back(dev, &len, &data);
  ASSERT_EQ(len, 4);
  float out[4];
  ASSERT_EQ(cudaMemcpy(out, data, sizeof out, cudaMemcpyDeviceToHost), cudaSuccess);
  EXPECT_EQ(out[1], 0.5f);
  EXPECT_EQ(out[3], 42.0f);
  EXPECT_NE(data, a.data) << "the device copy is independent of the host array";
  cuarray<float>::device_release(&dev);
}

}  // namespace
