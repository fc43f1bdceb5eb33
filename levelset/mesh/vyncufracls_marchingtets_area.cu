#include "vyncufracls_marchingtets_area.hpp"

#include <cstdio>
#include <new>

#include "vyncufracls_launchshape.hpp"
#include "vyncufracls_threadwork.hpp"

namespace vyncuda {
namespace fractallevelset {

__global__ void marchingtets_gpu_areacount(marchingtet_pars pars, float* areas) {
  const unsigned t = blockIdx.x * blockDim.x + threadIdx.x;
  const unsigned S = blockDim.x * gridDim.x;
  areas[t] = mt_thread_areacount(pars, t, S);
}

void marchingtets_area_gpu_cleanup(float** hostareas, float** devareas) {
  if (*devareas != nullptr) {
    cudaFree(*devareas);
    *devareas = nullptr;
  }
  if (*hostareas != nullptr) {
    delete[] *hostareas;
    *hostareas = nullptr;
  }
}

float marchingtets_area_gpu(marchingtet_pars pars) {
  if (!mt_counts_valid(pars)) {
    printf("marchingtets_area_gpu error: negative cube count (%d, %d, %d)\n", pars.Nx, pars.Ny, pars.Nz);
    return 0.0f;
  }
  const mt_launchshape shape = mt_get_launchshape(pars);
  const long T = shape.T;

  float* devareas = nullptr;
  float* hostareas = nullptr;
  cudaMalloc((void**)&devareas, sizeof(float) * T);
  hostareas = new (std::nothrow) float[T];
  if (devareas == nullptr || hostareas == nullptr) {
    puts("marchingtets_gpu error: failed to allocate counting buffers");
    cudaGetLastError();  // reported here; must not surface as a later kernel error
    marchingtets_area_gpu_cleanup(&hostareas, &devareas);
    return 0.0f;
  }

  VYNCU_LAUNCH(marchingtets_gpu_areacount, shape.nblocks, shape.nthreads)(pars, devareas);
  cudaDeviceSynchronize();
  const cudaError_t err = cudaGetLastError();
  if (err != cudaSuccess) printf("marchingtets_gpu_areacount error: %s\n", cudaGetErrorString(err));

  cudaMemcpy(hostareas, devareas, sizeof(float) * T, cudaMemcpyDeviceToHost);
  // Strictly in thread order from 0, so repeated runs give the same bits.
  float A = 0.0f;
  for (long k = 0; k < T; k++) A = A + hostareas[k];

  marchingtets_area_gpu_cleanup(&hostareas, &devareas);
  return A;
}

}  // namespace fractallevelset
}  // namespace vyncuda
