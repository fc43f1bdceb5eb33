#include "vyncufracls_marchingtets.hpp"

#include <climits>
#include <cstdio>
#include <new>

#include "vyncufracls_launchshape.hpp"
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
  for (long i = 0; i < n; i++) printf("debug buffer [%d]: %1.3f\n", static_cast<int>(i), host[i]);
}

long mt_count_tris_and_accum_offset(int* hostcounts, int* devcounts, long* hostoffsets, long* devoffsets, int nblocks,
                                    int nthreads) {
  const long T = static_cast<long>(nblocks) * nthreads;
  cudaMemcpy(hostcounts, devcounts, sizeof(int) * T, cudaMemcpyDeviceToHost);
  long R = 0;
  for (long i = 0; i < T; i++) {
    hostoffsets[i] = 9 * R;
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

int marchingtets_gpu(marchingtet_pars pars, bagoftriangles* bag) {
  if (!mt_check_grid(pars, "marchingtets_gpu")) return mt_status_badcounts;
  const mt_launchshape shape = mt_get_launchshape(pars);
  const int B = shape.nblocks;
  const long T = shape.T;

  int* devcounts = nullptr;
  int* hostcounts = nullptr;
  long* devoffsets = nullptr;
  long* hostoffsets = nullptr;
  float* devtriangles = nullptr;

  cudaMalloc(reinterpret_cast<void**>(&devcounts), sizeof(int) * T);
  hostcounts = new (std::nothrow) int[T];
  cudaMalloc(reinterpret_cast<void**>(&devoffsets), sizeof(long) * T);
  hostoffsets = new (std::nothrow) long[T];
  if (devcounts == nullptr || hostcounts == nullptr) {
    puts("marchingtets_gpu error: failed to allocate counting buffers");
    cudaGetLastError();  // reported here; must not surface as a later kernel error
    marchingtets_gpu_cleanup(&devcounts, &hostcounts, &devtriangles, &devoffsets, &hostoffsets);
    return mt_status_nomemory;
  }
  if (devoffsets == nullptr || hostoffsets == nullptr) {
    puts("marchingtets_gpu error: failed to allocate offset buffers");
    cudaGetLastError();  // reported here; must not surface as a later kernel error
    marchingtets_gpu_cleanup(&devcounts, &hostcounts, &devtriangles, &devoffsets, &hostoffsets);
    return mt_status_nomemory;
  }

  int status = mt_status_success;
  printf("debug: launching marchingtets_gpu_tricount with <%d,%d>\n", B, mt_threads_per_block);
  VYNCU_LAUNCH(marchingtets_gpu_tricount, B, mt_threads_per_block)(pars, devcounts);
  cudaDeviceSynchronize();
  cudaError_t err = cudaGetLastError();
  if (err != cudaSuccess) {
    printf("marchingtets_gpu_tricount error: %s\n", cudaGetErrorString(err));
    status = mt_status_runtimeerror;
  }

  const long total = mt_count_tris_and_accum_offset(hostcounts, devcounts, hostoffsets, devoffsets, B,
                                                    mt_threads_per_block);
  printf("marchingtets_gpu: triangle count = %ld\n", total);

  // The bag's length is an int: refuse a mesh it cannot hold rather than
  // truncate or wrap it.
  if (total < 0 || total > INT_MAX / 9) {
    printf("marchingtets_gpu error: %ld triangles exceed the limit of %d a bag can hold\n", total, INT_MAX / 9);
    marchingtets_gpu_cleanup(&devcounts, &hostcounts, &devtriangles, &devoffsets, &hostoffsets);
    return mt_status_toolarge;
  }
  const int nfloats = static_cast<int>(9 * total);

  if (nfloats > 0) {
    cudaMalloc(reinterpret_cast<void**>(&devtriangles), sizeof(float) * static_cast<size_t>(nfloats));
    if (devtriangles == nullptr) {
      puts("marchingtets_gpu error: failed to allocate the triangle buffer");
      cudaGetLastError();  // reported here; must not surface as a later kernel error
      marchingtets_gpu_cleanup(&devcounts, &hostcounts, &devtriangles, &devoffsets, &hostoffsets);
      return mt_status_nomemory;
    }
  }
  bag->trianglebuffer.resize(nfloats);
  if (bag->trianglebuffer.length != nfloats) {
    puts("marchingtets_gpu error: failed to allocate the triangle bag");
    marchingtets_gpu_cleanup(&devcounts, &hostcounts, &devtriangles, &devoffsets, &hostoffsets);
    return mt_status_nomemory;
  }

  VYNCU_LAUNCH(marchingtets_gpu_meshfill, B, mt_threads_per_block)(pars, devoffsets, devtriangles);
  cudaDeviceSynchronize();
  err = cudaGetLastError();
  if (err != cudaSuccess) {
    printf("marchingtets_gpu_meshfill error: %s\n", cudaGetErrorString(err));
    status = mt_status_runtimeerror;
  }

  cudaMemcpy(bag->trianglebuffer.data, devtriangles, sizeof(float) * static_cast<size_t>(nfloats),
             cudaMemcpyDeviceToHost);
  marchingtets_gpu_cleanup(&devcounts, &hostcounts, &devtriangles, &devoffsets, &hostoffsets);
  return status;
}

}  // namespace fractallevelset
}  // namespace vyncuda
