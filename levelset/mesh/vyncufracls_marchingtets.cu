#include <climits>
#include <cstdio>
#include <memory>
#include <new>
#include <string>

#include "vyncu_cudafunctions.hpp"
#include "vyncufracls_error.hpp"
#include "vyncufracls_launchcheck.hpp"
#include "vyncufracls_launchshape.hpp"
#include "vyncufracls_marchingtets.hpp"
#include "vyncufracls_mtcube.hpp"
#include "vyncufracls_threadwork.hpp"

namespace vyncuda {
namespace fractallevelset {

// t is the thread's index and S the stride, both 32-bit unsigned as the
// built-ins give them.
__global__ void marchingtets_gpu_tricount(marchingtet_pars pars, int* counts) {
  const unsigned t = blockIdx.x * blockDim.x + threadIdx.x;
  const unsigned S = blockDim.x * gridDim.x;
  counts[t] = mt_thread_tricount(pars, t, S);
}

__global__ void marchingtets_gpu_meshfill(marchingtet_pars pars, const long* offsets, float* triangles) {
  const unsigned t = blockIdx.x * blockDim.x + threadIdx.x;
  const unsigned S = blockDim.x * gridDim.x;
  long position = offsets[t];
  mt_thread_meshfill(pars, t, S, triangles, position);
}

__global__ void marchingtets_gpu_debug(marchingtet_pars pars, float* out) {
  const unsigned t = blockIdx.x * blockDim.x + threadIdx.x;
  const unsigned S = blockDim.x * gridDim.x;
  mt_thread_debug(pars, t, S, out + mtcube_npoints * static_cast<long>(t));
}

void mt_debug1(float* host, float* device, int nblocks, int nthreads) {
  const long n = static_cast<long>(nblocks) * nthreads;
  cudaMemcpy(host, device, sizeof(float) * n, cudaMemcpyDeviceToHost);
  for (long i = 0; i < n; i++) mt_notef(mt_note_out, "debug buffer [%d]: %1.3f\n", static_cast<int>(i), host[i]);
}

long mt_count_tris_and_accum_offset(int* hostcounts, int* devcounts, long* hostoffsets, long* devoffsets, int nblocks,
                                    int nthreads) {
  const long T = static_cast<long>(nblocks) * nthreads;
  cudaMemcpy(hostcounts, devcounts, sizeof(int) * T, cudaMemcpyDeviceToHost);
  long R = 0;
  for (long i = 0; i < T; i++) {
    hostoffsets[i] = mt_floats_per_triangle * R;
    R += hostcounts[i];
  }
  cudaMemcpy(devoffsets, hostoffsets, sizeof(long) * T, cudaMemcpyHostToDevice);
  return R;
}

void marchingtets_gpu_cleanup(int** devcounts, int** hostcounts, float** devtriangles, long** devoffsets,
                              long** hostoffsets) {
  if (*devcounts != nullptr) {
    cudaFree(*devcounts);
    *devcounts = nullptr;
  }
  if (*hostcounts != nullptr) {
    delete[] *hostcounts;
    *hostcounts = nullptr;
  }
  if (*devoffsets != nullptr) {
    cudaFree(*devoffsets);
    *devoffsets = nullptr;
  }
  if (*hostoffsets != nullptr) {
    delete[] *hostoffsets;
    *hostoffsets = nullptr;
  }
  if (*devtriangles != nullptr) {
    cudaFree(*devtriangles);
    *devtriangles = nullptr;
  }
}

namespace {

// The pipeline's five buffers, released together by the cleanup on every
// way out of a run.
struct gpu_buffers {
  int* devcounts = nullptr;
  int* hostcounts = nullptr;
  long* devoffsets = nullptr;
  long* hostoffsets = nullptr;
  float* devtriangles = nullptr;
  gpu_buffers() = default;
  gpu_buffers(const gpu_buffers&) = delete;
  gpu_buffers& operator=(const gpu_buffers&) = delete;
  ~gpu_buffers() { marchingtets_gpu_cleanup(&devcounts, &hostcounts, &devtriangles, &devoffsets, &hostoffsets); }
};

// An allocation failure, with the runtime's record of it cleared: it must
// not surface as a later kernel error.
mt_error allocation_failed(const char* what) {
  cudaGetLastError();
  return mt_stdout_error(mt_status_nomemory, std::string("failed to allocate ") + what, "marchingtets_gpu");
}

}  // namespace

mt_error marchingtets_gpu(const marchingtet_pars& pars, trianglesink& sink) {
  const mt_error refused = mt_grid_error(pars, "marchingtets_gpu");
  if (!refused.ok()) return refused;
  const mt_launchshape shape = mt_get_launchshape(pars);
  const int B = shape.nblocks;
  const long T = shape.T;

  gpu_buffers buf;
  cudaMalloc(reinterpret_cast<void**>(&buf.devcounts), sizeof(int) * T);
  buf.hostcounts = new (std::nothrow) int[T];
  cudaMalloc(reinterpret_cast<void**>(&buf.devoffsets), sizeof(long) * T);
  buf.hostoffsets = new (std::nothrow) long[T];
  if (buf.devcounts == nullptr || buf.hostcounts == nullptr) return allocation_failed("counting buffers");
  if (buf.devoffsets == nullptr || buf.hostoffsets == nullptr) return allocation_failed("offset buffers");

  mt_notef(mt_note_out, "debug: launching marchingtets_gpu_tricount with <%d,%d>\n", B, mt_threads_per_block);
  VYNCU_LAUNCH(marchingtets_gpu_tricount, B, mt_threads_per_block)(pars, buf.devcounts);
  // A failed pass stops the run here: nothing reaches the sink, which is
  // not finished, so the output in the making is dropped and whatever was
  // at its target stays.
  mt_error launched = mt_launch_error("marchingtets_gpu_tricount");
  if (!launched.ok()) return launched;

  const long total = mt_count_tris_and_accum_offset(buf.hostcounts, buf.devcounts, buf.hostoffsets, buf.devoffsets,
                                                    B, mt_threads_per_block);
  mt_notef(mt_note_out, "marchingtets_gpu: triangle count = %ld\n", total);

  const int expected = sink.expect(total);
  if (expected == mt_status_toolarge)
    return mt_stdout_error(expected,
                           std::to_string(total) + " triangles exceed the limit of " +
                               std::to_string(static_cast<int>(INT_MAX / mt_floats_per_triangle)) +
                               " a bag can hold",
                           "marchingtets_gpu");
  if (expected == mt_status_nomemory) return allocation_failed("the triangle bag");
  if (expected < 0) return mt_error::of(expected);

  const size_t nfloats = static_cast<size_t>(mt_floats_per_triangle * total);
  if (nfloats > 0) {
    cudaMalloc(reinterpret_cast<void**>(&buf.devtriangles), sizeof(float) * nfloats);
    if (buf.devtriangles == nullptr) return allocation_failed("the triangle buffer");
  }

  VYNCU_LAUNCH(marchingtets_gpu_meshfill, B, mt_threads_per_block)(pars, buf.devoffsets, buf.devtriangles);
  launched = mt_launch_error("marchingtets_gpu_meshfill");
  if (!launched.ok()) return launched;

  // Back to the host in pieces, so the host never holds a second copy of
  // the whole mesh.
  const long piece = total < mt_gpu_copyback_triangles ? total : mt_gpu_copyback_triangles;
  std::unique_ptr<float[]> staging(new (std::nothrow) float[mt_floats_per_triangle * (piece > 0 ? piece : 1)]);
  if (staging == nullptr) return allocation_failed("the copy-back buffer");
  for (long done = 0; done < total; done += piece) {
    const long n = total - done < piece ? total - done : piece;
    cudaMemcpy(staging.get(), buf.devtriangles + mt_floats_per_triangle * done,
               sizeof(float) * mt_floats_per_triangle * n, cudaMemcpyDeviceToHost);
    const int put = sink.put(staging.get(), n);
    if (put < 0) return mt_error::of(put);
  }
  // The passes ran on the device as a whole: progress is known only now.
  const int pr = sink.progress(T, T);
  if (pr < 0) return mt_error::of(pr);
  return mt_error::of(sink.finish());
}

mt_error marchingtets_gpu(marchingtet_pars pars, bagoftriangles* bag) {
  bag_trianglesink sink(bag);
  return marchingtets_gpu(pars, sink);
}

}  // namespace fractallevelset
}  // namespace vyncuda
