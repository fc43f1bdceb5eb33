#include <cstdio>
#include <new>

#include "vyncu_cudafunctions.hpp"
#include "vyncufracls_error.hpp"
#include "vyncufracls_launchcheck.hpp"
#include "vyncufracls_launchshape.hpp"
#include "vyncufracls_marchingtets_area.hpp"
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

namespace {

// The pass's two buffers, released by the cleanup on every way out.
struct area_buffers {
  float* devareas = nullptr;
  float* hostareas = nullptr;
  area_buffers() = default;
  area_buffers(const area_buffers&) = delete;
  area_buffers& operator=(const area_buffers&) = delete;
  ~area_buffers() { marchingtets_area_gpu_cleanup(&hostareas, &devareas); }
};

}  // namespace

mt_area_result marchingtets_area_gpu(marchingtet_pars pars) {
  mt_area_result r;
  r.error = mt_grid_error(pars, "marchingtets_area_gpu");
  if (!r.error.ok()) return r;
  const mt_launchshape shape = mt_get_launchshape(pars);
  const long T = shape.T;

  area_buffers buf;
  cudaMalloc(reinterpret_cast<void**>(&buf.devareas), sizeof(float) * T);
  buf.hostareas = new (std::nothrow) float[T];
  if (buf.devareas == nullptr || buf.hostareas == nullptr) {
    cudaGetLastError();  // reported here; must not surface as a later kernel error
    // The pipeline's own words for its counting buffers, which these are.
    r.error = mt_stdout_error(mt_status_nomemory, "failed to allocate counting buffers", "marchingtets_gpu");
    return r;
  }

  VYNCU_LAUNCH(marchingtets_gpu_areacount, shape.nblocks, shape.nthreads)(pars, buf.devareas);
  // A failed pass stops here: its buffer holds nothing to sum.
  r.error = mt_launch_error("marchingtets_gpu_areacount");
  if (!r.error.ok()) return r;

  cudaMemcpy(buf.hostareas, buf.devareas, sizeof(float) * T, cudaMemcpyDeviceToHost);
  // Strictly in thread order from 0, so repeated runs give the same bits.
  float A = 0.0f;
  for (long k = 0; k < T; k++) A = A + buf.hostareas[k];
  r.area = A;
  return r;
}

}  // namespace fractallevelset
}  // namespace vyncuda
