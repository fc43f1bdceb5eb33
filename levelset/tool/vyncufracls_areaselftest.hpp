// The self-tests' area scan (hausdorff_test, named so for the Hausdorff
// dimension it estimates): the level-set area of the bulb over a range of
// iteration counts and grid resolutions, printed against the cube size, from
// which the growth of the measured area under refinement can be read.
#pragma once

namespace vyncuda {
namespace fractallevelset {

// One measurement on the box (-1.2)^3 .. (1.2)^3 with n cubes per axis,
// threshold 2.0, escape radius 10.0: runtime in milliseconds of processor
// time, the area in squared box units and the area counted in cube faces
// (area / d / d with d the cube edge).
void hausdorff_test1a(int iterations, int n, float& runtime, float& area, float& scaledarea);

// For each of the niterations iteration counts, nruns measurements from n =
// nfirst doubling, one line "iterations,n,runtime,area,scaledarea" each, and
// an empty line after each group.
void hausdorff_scan(const int* iterations, int niterations, int nfirst, int nruns);

// The full scan: iterations 32, 64, 128, 256, each at n = 32 .. 512.
void hausdorff_test();

}  // namespace fractallevelset
}  // namespace vyncuda
