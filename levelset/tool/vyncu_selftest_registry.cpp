// Every self-test entry point, by library. Add a line to the section of the
// library the entry point belongs to.
#include "vyncu_selftest_registry.hpp"

// -- includes: textlib
#include "vynstring4_convenience1.hpp"
// -- includes: cudalib
#include "vyncuarray_dops.hpp"
#include "vyncurarray.hpp"
#include "vyncurandlcg.hpp"
#include "vyncurandom_tests1.hpp"
#include "vyncu_comp128.hpp"
#include "vyncu_comp64.hpp"
#include "vyncumath.hpp"
// -- includes: levelset
#include "vyncufracls_areaselftest.hpp"
#include "vyncufracls_selftests.hpp"

namespace vyncuda {
namespace fractallevelset {

namespace {

// A row's name is the key the runner looks up with strcmp, taking the first match, so a repeated
// name would hide the later row. The order here is the order of the listing. The lambda around
// test_vyncurarray1 captures nothing, so it converts to the plain function pointer that run needs.
// The null row must stay last, because the count leaves out the final element.
const selftest_entry table[] = {
    // -- entries: textlib
    {"vynstring4_test_findright", &vyn::vynstring4_test_findright},
    {"vynstring4_test_convenience1a", &vyn::vynstring4_test_convenience1a},
    {"vynstring4_test_convenience1b", &vyn::vynstring4_test_convenience1b},
    // -- entries: cudalib
    {"test_cuarray", &vyncuda::test_cuarray},
    {"test_vyncurarray1", [] { vyncuda::test_vyncurarray1(); }},
    {"vyncurand_tests1", &vyncuda::random::vyncurand_tests1},
    {"vyncurand_tests1_randstat1", &vyncuda::random::vyncurand_tests1_randstat1},
    {"vyncurand_tests1_randstat2", &vyncuda::random::vyncurand_tests1_randstat2},
    {"vyncurand_tests2", &vyncuda::random::vyncurand_tests2},
    {"vyncurand_tests2_1", &vyncuda::random::vyncurand_tests2_1},
    {"vyncurand_tests2_2", &vyncuda::random::vyncurand_tests2_2},
    {"vyncurand_tests2_3", &vyncuda::random::vyncurand_tests2_3},
    {"vyncurand_tests2_4", &vyncuda::random::vyncurand_tests2_4},
    {"test_dprg32", &vyncuda::random::lcg::test_dprg32},
    {"test_dprg64", &vyncuda::random::lcg::test_dprg64},
    {"test_dbuff_rand_dpr32", &vyncuda::test_dbuff_rand_dpr32},
    {"test_vyncumath1", &vyncuda::test_vyncumath1},
    {"test_cucomp128_1", &vyncuda::cmp::test_cucomp128_1},
    {"test_cucomp64_1", &vyncuda::cmp::test_cucomp64_1},
    // -- entries: levelset
    {"test_tetorientation", &test_tetorientation},
    {"test_mtcube_triangulation", &test_mtcube_triangulation},
    {"test_marchingtets", &test_marchingtets},
    {"hausdorff_test", &hausdorff_test},
    {nullptr, nullptr},
};

}  // namespace

// Counts the rows without the closing null row: the 24 array elements give 23. The count is
// written unconditionally, so the pointer must not be null.
const selftest_entry* selftest_table(std::size_t* count) {
  *count = sizeof(table) / sizeof(table[0]) - 1;
  // The array has static storage, so this pointer and entries taken from it stay valid between
  // calls.
  return table;
}

}  // namespace fractallevelset
}  // namespace vyncuda
