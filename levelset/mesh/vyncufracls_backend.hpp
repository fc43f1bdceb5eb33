// Which mesher runs: the GPU pipeline (on the device in the CUDA build, on
// the host runtime layer in the host build) or the host mesher; and the one
// entry of a run, mt_mesh / mt_area, which every caller goes through with a
// backend it resolved once.
#pragma once

#include "vyncufracls_bagoftriangles.hpp"
#include "vyncufracls_error.hpp"
#include "vyncufracls_marchingtets_area.hpp"
#include "vyncufracls_pars.hpp"
#include "vyncufracls_trianglesink.hpp"
#include "vyncu_workerpool.hpp"

namespace vyncuda {
namespace fractallevelset {

enum mt_backend {
  mt_backend_auto = 0,  // the GPU pipeline when the build has CUDA and a device is present, else the host mesher
  mt_backend_gpu = 1,   // the GPU pipeline
  mt_backend_cpu = 2,   // the host mesher
};

struct mt_backend_choice {
  mt_backend backend = mt_backend_auto;
  int nthreads = 0;  // host threads; 0 = every hardware thread
};

// "auto", "gpu", "cpu".
const char* mt_backend_name(mt_backend b);

// The choice the self-tests mesh with; the runner sets it from its command
// line. Defaults to auto with every hardware thread.
void mt_set_backend_choice(const mt_backend_choice& c);
mt_backend_choice mt_get_backend_choice();

// The mesher a request runs on: cpu stays cpu; gpu and auto run the GPU
// pipeline in the host build, and in the CUDA build when a device is
// present. auto in the host build is the host mesher. A CUDA build without a
// usable device prints one line saying so (once per process) and gives cpu.
mt_backend mt_resolve_backend(mt_backend requested);

// Meshes the record's zero level set with the resolved backend (gpu or cpu,
// from mt_resolve_backend) on the run's pool of host threads (the host
// mesher's workers, or the host runtime's kernel launches), handing the
// triangles to sink in output order and calling sink.finish(). The bytes do
// not depend on the backend. Notes the mesher's counts; returns success or
// the mesher's error with its line (a sink's own failure is passed on as
// its code: the sink knows why).
mt_error mt_mesh(const marchingtet_pars& pars, mt_backend resolved, trianglesink& sink, util::workerpool& pool);
// About how many bytes of host memory mt_mesh holds at its peak for this
// grid, beyond the sink's own: the host mesher's working set, or the GPU
// pipeline's host buffers (with its device buffers, which are host memory in
// the host build). The triangle buffer of the GPU pipeline is sized only
// once the triangles are counted and checked then.
long mt_mesh_memory_estimate(const marchingtet_pars& pars, mt_backend resolved, int nthreads);
// The area of the record's zero level set with the resolved backend; the
// same bits from either. Or why the area is not known (a refused grid, the
// GPU pass failed: mt_status_runtimeerror), with its line.
mt_area_result mt_area(const marchingtet_pars& pars, mt_backend resolved, util::workerpool& pool);
// The same on a pool of nthreads (0 = every hardware thread) for the call.
mt_error mt_mesh(const marchingtet_pars& pars, mt_backend resolved, trianglesink& sink, int nthreads);
mt_area_result mt_area(const marchingtet_pars& pars, mt_backend resolved, int nthreads);


// Meshes into *bag / measures the area with the self-tests' choice; the
// results are those of marchingtets_gpu / marchingtets_area_gpu.
mt_error mt_backend_mesh(const marchingtet_pars& pars, bagoftriangles* bag);
mt_area_result mt_backend_area(const marchingtet_pars& pars);
// "marchingtets_gpu" or "marchingtets_cpu": who mesh() runs now.
const char* mt_backend_mesher_name();
// "marchingtets_area_gpu" or "marchingtets_area_cpu".
const char* mt_backend_area_name();

}  // namespace fractallevelset
}  // namespace vyncuda
