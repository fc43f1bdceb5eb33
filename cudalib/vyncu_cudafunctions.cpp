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

cuda_launchresult cuda_launchcheck(const char* kernel) {
  cuda_launchresult r;
  r.kernel = kernel != nullptr ? kernel : "";
  r.error = cuda_launcherror();
  if (r.error == cudaSuccess) return r;
  r.status = vyncu_failure;
  r.text = cudaGetErrorString(r.error);
  return r;
}

}  // namespace vyncuda
