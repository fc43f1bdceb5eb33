// Self-tests of the random numbers: sample values and running statistics of
// the generators, and timed buffer fills dumped to array files (the binary
// layout of fwrite_ndarray). They print to standard output and return nothing.
#pragma once

namespace vyncuda {
namespace random {

// Sample draws from fixed seeds, then both statistics functions. Reseeds the
// global state (seeds 1, 1, 0, 2, 2).
void vyncurand_tests1();
// Extremes, mean, deviation and step sizes of 100000 randnf values, seed 2.
void vyncurand_tests1_randstat1();
// The same for 100000 randn values, seed 2, in double precision.
void vyncurand_tests1_randstat2();

// vyncurand_tests2_1 ... _4 in order. Does not reseed: the buffers follow
// from whatever the global state is, and every fill advances it.
void vyncurand_tests2();
// One timed fill of 4096 x 4096 elements each, dumped under "../test_scripts/":
// hbuff_randf, dbuff_randf, hbuff_randint(0, 10), dbuff_randint(0, 10).
void vyncurand_tests2_1();
void vyncurand_tests2_2();
void vyncurand_tests2_3();
void vyncurand_tests2_4();
// vyncurand_tests2_<part> (part 1 to 4) on a side x side array: the same
// code, files and messages with a buffer small enough for quick checks.
void vyncurand_tests2_sized(int part, int side);

}  // namespace random

// Two timed dpr32 device fills (uniform, then normal, the seed continuing
// from 15) of 5000 x 5000 floats, both dumped into
// "./test_scripts/test_dbuff_rand_dpr32.bin".
void test_dbuff_rand_dpr32();
// The same on side x side floats.
void test_dbuff_rand_dpr32_sized(int side);

}  // namespace vyncuda
