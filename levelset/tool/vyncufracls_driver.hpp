// The one driver: executes a mesh plan (vyncufracls_runplan.hpp) as it is.
//
//   one pool      of plan.threads workers, started once; every stage that
//                 works in parallel runs on it (the host mesher or the host
//                 runtime's launches, the indexed mesher with its numbering
//                 and refinement, the ASCII STL writer's formatting). The
//                 ASCII STL writer adds the one thread that only writes.
//   one chain     of sinks, built once before the mesher starts, in the
//                 order the mesh flows through it:
//                   soup:   mesher -> observer -> tee(writer, preview)
//                   welded: mesher -> simplifier -> part filter
//                                  -> base cut -> part filter -> observer
//                                  -> tee(writer, preview)
//                 where an STL writer of a welded mesh takes its faces as
//                 triangles (soup_meshsink); the printing stages (part
//                 filter, base cut, and the size fit on the way out of the
//                 last of them) are there when asked for. A new stage
//                 (colour) is one more link in sink_chain::open().
//   one mesher    the soup meshers (mt_mesh, the resolved backend) or the
//                 indexed mesher (mt_mesh_indexed).
//   one summary   and one progress line, from the observer.
//
// Over several MPI ranks the same plan runs with the ranks strategy: each
// rank meshes its share into the one shared file (mpi/); what the ranks
// cannot do yet the plan has refused already.
#pragma once

#include "vyncu_workerpool.hpp"
#include "vyncufracls_error.hpp"
#include "vyncufracls_meshsink.hpp"
#include "vyncufracls_runplan.hpp"
#include "vyncufracls_trianglesink.hpp"

namespace vyncuda {
namespace fractallevelset {

// Runs a plan of kind mt_run_mesh: prints the driver's lines (open and write
// failures, the simplification, the summary) and returns an mt_status_*
// code. The output is in place when it returns success, and as it was
// otherwise.
int mt_drive(const mt_run_plan& plan);

// The same mesher and stages (the simplifier ...) into the caller's own end
// instead of the writer and the preview, on the caller's pool: triangles
// for a soup plan, mesh for a welded one. Prints nothing; returns the
// mesher's error. The Python module's arrays are such an end.
mt_error mt_drive_into(const mt_run_plan& plan, util::workerpool& pool, trianglesink* triangles, meshsink* mesh);

}  // namespace fractallevelset
}  // namespace vyncuda
