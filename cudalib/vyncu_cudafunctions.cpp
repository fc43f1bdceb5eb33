#include "vyncu_cudafunctions.hpp"

#include <cstdio>

namespace vyncuda {

int cuda_errortrap(const char* msg) {
  cudaError_t err = cudaGetLastError();
  if (err == cudaSuccess) return 0;
  printf("%s :%s\n", msg, cudaGetErrorString(err));
  return 1;
}

cudaError_t cuda_launcherror() {
  cudaDeviceSynchronize();
  return cudaGetLastError();
}

int cuda_launchcheck(const char* kernel) {
  const cudaError_t err = cuda_launcherror();
  if (err == cudaSuccess) return vyncu_success;
  printf("%s error: %s\n", kernel, cudaGetErrorString(err));
  return vyncu_failure;
}

}  // namespace vyncuda
