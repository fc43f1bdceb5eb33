// The lowest floor of every file that touches CUDA.
//
// In the CUDA build (VYN_CUDA defined) this is the real runtime. In the host
// build it is the host runtime layer, which gives __host__, __device__ and
// __global__ an empty meaning and runs kernel launches on a pool of host
// threads. Nothing above this header knows which build it is in.
//
// The one launch form, used only in .cu files:
//     VYNCU_LAUNCH(kernel, grid, block)(arg0, arg1, ...);
// which is kernel<<<grid, block>>>(arg0, arg1, ...) under nvcc.
#pragma once

#if defined(VYN_CUDA)
#include <cuda_runtime.h>
#if defined(__CUDACC__)
#define VYNCU_LAUNCH(kernel, grid, block) kernel<<<(grid), (block)>>>
#endif
#else
#include "hostruntime/vyncu_hostruntime.hpp"
#define VYNCU_LAUNCH(kernel, grid, block) ::vyncuda::hostrt::launcher(kernel, (grid), (block))
#endif

// True while compiling code that will run on a GPU (device pass of nvcc).
#if defined(__CUDA_ARCH__)
#define VYNCU_DEVICE_PASS 1
#else
#define VYNCU_DEVICE_PASS 0
#endif
