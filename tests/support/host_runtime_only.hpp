// Included by a test whose expectations hold only on the host runtime layer:
// its launch built-ins and thread pool, or bits that the host's math library
// gives and a device's need not. tests/CMakeLists.txt reads this include and
// leaves such a test out of the CUDA build; the check below keeps the two in
// step should the test be built there all the same.
#pragma once

#if defined(VYN_CUDA)
#error "this test needs the host runtime layer; the CUDA build leaves it out"
#endif
