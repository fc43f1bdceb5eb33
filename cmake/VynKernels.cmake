# Kernel sources (*.cu) are written once. In the CUDA build nvcc compiles them;
# in the host build they are plain C++ that runs on the host runtime layer.
if(VYN_CUDA)
  if(NOT DEFINED CMAKE_CUDA_ARCHITECTURES OR CMAKE_CUDA_ARCHITECTURES STREQUAL "")
    # Turing to Hopper as machine code, plus PTX of the newest for later GPUs.
    set(CMAKE_CUDA_ARCHITECTURES 75-real 80-real 86-real 89-real 90)
  endif()
  set(CMAKE_CUDA_STANDARD 17)
  set(CMAKE_CUDA_STANDARD_REQUIRED ON)
  find_package(CUDAToolkit REQUIRED)
  # The GPU build may fuse multiply-adds; that is the one allowed difference.
  set(VYN_CUDA_FLAGS --Werror all-warnings -Xcompiler=-Wall)
endif()

# vyn_kernel_sources(<target> <files...>): add kernel sources to a target.
function(vyn_kernel_sources target)
  foreach(src IN LISTS ARGN)
    target_sources(${target} PRIVATE ${src})
    if(NOT VYN_CUDA)
      set_source_files_properties(${src} PROPERTIES LANGUAGE CXX COMPILE_OPTIONS "-xc++")
    endif()
  endforeach()
endfunction()

# vyn_use_runtime(<target>): link the runtime the build runs kernels on.
function(vyn_use_runtime target)
  if(VYN_CUDA)
    target_compile_definitions(${target} PUBLIC VYN_CUDA=1)
    target_link_libraries(${target} PUBLIC CUDA::cudart)
    target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CUDA>:${VYN_CUDA_FLAGS}>)
    set_target_properties(${target} PROPERTIES CUDA_SEPARABLE_COMPILATION OFF)
  endif()
endfunction()
