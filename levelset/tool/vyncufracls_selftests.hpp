// Geometry self-tests: fixed inputs, printed findings, no pass or fail. A
// developer compares the lines with known values.
#pragma once

#include "vyncufracls_pars.hpp"

namespace vyncuda {
namespace fractallevelset {

// The self-tests' area of the record with the runner's backend choice: over
// several MPI ranks the ranks' ordered sum (the same bits, the work shared),
// otherwise mt_backend_area. The tool decides this, so the mesh layer never
// calls up into the ranks.
float mt_selftest_area(const marchingtet_pars& pars);

// The 15 sample points of the unit cube and the volume and orientation of
// its 24 tetrahedra, then their total volume.
void test_tetorientation();

// Triangle count and area of one cube for hand-picked field values.
void test_mtcube_triangulation();

// Meshes the bulb on 125^3 cubes and measures its area, printing the
// processor time of each, then writes the mesh to ./testout2.stl.
void test_marchingtets();

}  // namespace fractallevelset
}  // namespace vyncuda
