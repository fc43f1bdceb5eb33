// Bulk buffer operations of the text library: setting a run of elements to one
// value and converting one buffer into another. Runs of 5000 elements or more
// are split over up to 50 worker threads (fewer when the process sets a
// limit), each writing its own contiguous share, all joined before the call
// returns.
#pragma once

#include <atomic>
#include <new>
#include <system_error>
#include <thread>
#include <utility>

namespace vyn {

static constexpr int vynmathutil25_success = 1;
static constexpr int vynmathutil25_failure = -1;
static constexpr int vynmathutil25_maxthreads = 50;  // most workers one operation starts
static constexpr long vynmathutil25_threadpsz = 5000;  // problem size that goes multi-threaded

// Number of workers for a reported hardware concurrency: at least 1, at most 50.
inline int vynmathutil25_workercount(long hardware) {
  if (hardware <= 0) return 1;
  if (hardware > vynmathutil25_maxthreads) return vynmathutil25_maxthreads;
  return static_cast<int>(hardware);
}

// The most worker threads one operation starts, 1 to 50: a process that
// bounds its threads (a --threads option) sets it once; n of 0 or less
// gives back the default of 50.
inline std::atomic<int>& threaded_execute_limit_store() {
  static std::atomic<int> limit{vynmathutil25_maxthreads};
  return limit;
}
inline void set_threaded_execute_limit(int n) {
  threaded_execute_limit_store().store(n <= 0 ? vynmathutil25_maxthreads : vynmathutil25_workercount(n));
}
inline int threaded_execute_limit() { return threaded_execute_limit_store().load(); }

// The share [*start, *end) of worker threadnum out of nthreads in a problem of
// n elements, for a given block size. The last worker takes the remainder.
inline void vynmathutil25_share(int threadnum, int nthreads, long n, long block, long* start, long* end) {
  long s = static_cast<long>(threadnum) * block;
  long e = n;
  if (threadnum < nthreads - 1) e = (s + block < n) ? s + block : n;
  if (s >= n) e = s;  // empty share
  *start = s;
  *end = e;
}

// Runs fn(threadnum, nthreads, args...) once on the calling thread when psize is
// below 5000, otherwise on one worker thread per hardware thread (1 to 50, at
// most the limit above).
// Every worker gets its own copy of each argument. Returns 1, or -1 when a
// worker could not be started (its share is then left undone).
template <typename F, typename... Args>
int threaded_execute(F&& fn, long psize, Args&&... args) {
  if (psize < vynmathutil25_threadpsz) {
    fn(0, 1, args...);
    return vynmathutil25_success;
  }
  int n = vynmathutil25_workercount(static_cast<long>(std::thread::hardware_concurrency()));
  if (n > threaded_execute_limit()) n = threaded_execute_limit();
  std::thread* slots[vynmathutil25_maxthreads] = {};
  int result = vynmathutil25_success;
  for (int t = 0; t < n; ++t) {
    try {
      slots[t] = new (std::nothrow) std::thread(fn, t, n, args...);
    } catch (const std::system_error&) {
      // The platform refused the thread; the storage is already released.
      slots[t] = nullptr;
    }
    if (slots[t] == nullptr) result = vynmathutil25_failure;
  }
  for (int t = 0; t < n; ++t) {
    if (slots[t] != nullptr) {
      slots[t]->join();
      delete slots[t];
      slots[t] = nullptr;
    }
  }
  return result;
}

// Worker body: copy-assigns val into buffer elements I1 + j for the share j of
// this worker in [0, I2 - I1).
template <typename T>
void buffer_set_tf(int threadnum, int nthreads, T* buffer, long I1, long I2, T val) {
  long n = I2 - I1;
  if (n < 0) n = 0;
  long block = (nthreads > 0) ? n / nthreads : n;
  if (block == 0) block = 1;
  long start = 0, end = 0;
  vynmathutil25_share(threadnum, nthreads, n, block, &start, &end);
  for (long j = start; j < end; ++j) buffer[I1 + j] = val;
}

// The element conversion: a temporary T1 built from the source element, then
// handed to the destination slot by move assignment.
template <typename T1, typename T2>
inline void buffer_convert_element(T1* dst, const T2* src) {
  T1 tmp(*src);
  *dst = std::move(tmp);
}

// Worker body: converts src[src_offset + j] into dst[dst_offset + j] for the
// share j of this worker in [0, N).
template <typename T1, typename T2>
void buffer_cast_copy_tf(int threadnum, int nthreads, T1* dst, const T2* src, long dst_offset, long src_offset,
                         long N) {
  long block = (nthreads > 0) ? N / nthreads : N;
  long start = 0, end = 0;
  vynmathutil25_share(threadnum, nthreads, N, block, &start, &end);
  for (long j = start; j < end; ++j) buffer_convert_element(&dst[dst_offset + j], &src[src_offset + j]);
}

// Sets buffer[I1] to buffer[I2 - 1] to val. Negative bounds count as 0 and a
// reversed range is empty.
template <typename T>
int buffer_set(T* buffer, long I1, long I2, T val) {
  if (I1 < 0) I1 = 0;
  if (I2 < 0) I2 = 0;
  if (I2 < I1) I2 = I1;
  const long n = I2 - I1;
  if (n >= vynmathutil25_threadpsz) {
    void (*body)(int, int, T*, long, long, T) = &buffer_set_tf<T>;
    return threaded_execute(body, n, buffer, I1, I2, val);
  }
  for (long j = 0; j < n; ++j) buffer[I1 + j] = val;
  return vynmathutil25_success;
}

// dst[dst_offset + i] = T1(src[src_offset + i]) for i in [0, N).
template <typename T1, typename T2>
int buffer_cast_copy(T1* dst, const T2* src, long dst_offset, long src_offset, long N) {
  void (*body)(int, int, T1*, const T2*, long, long, long) = &buffer_cast_copy_tf<T1, T2>;
  return threaded_execute(body, N, dst, src, dst_offset, src_offset, N);
}

// dst[i] = T1(src[i]) for i in [0, N); nothing for N below 1.
template <typename T1, typename T2>
int buffer_cast_copy(T1* dst, const T2* src, long N) {
  if (N < 1) return vynmathutil25_success;
  if (N < vynmathutil25_threadpsz) {
    for (long i = 0; i < N; ++i) buffer_convert_element(&dst[i], &src[i]);
    return vynmathutil25_success;
  }
  return buffer_cast_copy(dst, src, 0L, 0L, N);
}

// The same conversion as the three-argument copy; the source is left as it is.
template <typename T1, typename T2>
int buffer_cast_move(T1* dst, const T2* src, long N) {
  if (N >= vynmathutil25_threadpsz) return buffer_cast_copy(dst, src, 0L, 0L, N);
  for (long i = 0; i < N; ++i) buffer_convert_element(&dst[i], &src[i]);
  return vynmathutil25_success;
}

}  // namespace vyn
