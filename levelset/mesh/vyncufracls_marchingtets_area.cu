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

float marchingtets_area_gpu(marchingtet_pars pars, int* status) {
  int unused;
  int& st = status != nullptr ? *status : unused;
  st = mt_status_badcounts;
  if (!mt_check_grid(pars, "marchingtets_area_gpu")) return 0.0f;
  st = mt_status_nomemory;
  const mt_launchshape shape = mt_get_launchshape(pars);
  const long T = shape.T;

  area_buffers buf;
  cudaMalloc(reinterpret_cast<void**>(&buf.devareas), sizeof(float) * T);
  buf.hostareas = new (std::nothrow) float[T];
  if (buf.devareas == nullptr || buf.hostareas == nullptr) {
    // The pipeline's own line for its counting buffers, which these are.
    mt_note(mt_note_error_out, "marchingtets_gpu error: failed to allocate counting buffers\n");
    cudaGetLastError();  // reported here; must not surface as a later kernel error
    return 0.0f;
  }

  VYNCU_LAUNCH(marchingtets_gpu_areacount, shape.nblocks, shape.nthreads)(pars, buf.devareas);
  // A failed pass stops here: its buffer holds nothing to sum.
  st = mt_status_runtimeerror;
  if (mt_launch_check("marchingtets_gpu_areacount") != vyncu_success) return 0.0f;

  cudaMemcpy(buf.hostareas, buf.devareas, sizeof(float) * T, cudaMemcpyDeviceToHost);
  // Strictly in thread order from 0, so repeated runs give the same bits.
  float A = 0.0f;
  for (long k = 0; k < T; k++) A = A + buf.hostareas[k];
  st = mt_status_success;
  return A;
}

}  // namespace fractallevelset
}  // namespace vyncuda
