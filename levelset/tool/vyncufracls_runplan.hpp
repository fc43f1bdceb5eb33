// One run, resolved once: everything the driver needs, taken from the
// command line and the parameter file into one plain value before any
// output is touched. Nothing after mt_make_run_plan reads argv, the options
// or the parameter file, or decides any of these again: the driver
// (vyncufracls_driver.hpp) and the area scan execute the plan as it is.
//
// Adding an option: give it a row in the options table
// (vyncufracls_options.cpp), a field in the part of mt_run_plan it belongs
// to below (with its default: "not asked for"), one line in
// mt_make_run_plan that fills it, and read it in the driver's stage that
// uses it. If it decides whether the mesh is welded, add it to
// plan_welded() in vyncufracls_runplan.cpp, the one place that decides it;
// if it cannot run over ranks, to ranks_refusal() there.
#pragma once

#include <string>
#include <vector>

#include "vyncufracls_backend.hpp"
#include "vyncufracls_basecut.hpp"
#include "vyncufracls_error.hpp"
#include "vyncufracls_indexedmesher.hpp"
#include "vyncufracls_meshwriters.hpp"
#include "vyncufracls_options.hpp"
#include "vyncufracls_outputset.hpp"
#include "vyncufracls_parts.hpp"
#include "vyncufracls_pars.hpp"
#include "vyncufracls_progress.hpp"
#include "vyncufracls_simplify.hpp"
#include "vyncufracls_vertexattributes.hpp"

namespace vyncuda {
namespace fractallevelset {

// What the run does.
enum mt_run_kind {
  mt_run_mesh = 0,  // mesh the parameter file's grid into the output
  mt_run_scan = 1,  // the area scan (--scan PREFIX)
  mt_run_done = 2,  // nothing more: --help or --version was printed
};

struct mt_run_plan {
  mt_run_kind kind = mt_run_mesh;
  // The program's name for its lines: "<caller> error: ...".
  const char* caller = "inputmain";

  // ---- input: the parameter file and the grid and field it gives.
  std::string input;      // empty for a scan without one
  marchingtet_pars pars;  // the grid, the box and the field's parameters (--power, --julia, --field, --de-epsilon)

  // ---- output: the target and what is written there.
  std::string output = "./output.stl";
  mt_meshformat format = mt_format_ascii_stl;
  // Made by the indexed (welded) mesher rather than the soup meshers:
  // decided once, by plan_welded().
  bool welded = false;
  bool ascii_ply = false;  // text PLY
  // The welded mesher's options (boundary, refinement, scale); its pool is
  // the run's, handed over by the driver.
  mt_indexed_options indexed;
  float largest_side = 0.0f;  // the box's largest side, before scaling
  // Simplification of the welded mesh, when simplify is set.
  bool simplify = false;
  mt_simplify_options simplify_options;

  // ---- printing: the stages between the simplifier and the writer, in
  // this order: the part filter, the base cut, the part filter again (after
  // a cut), the size fit on the way out of the last of them. With any of
  // them the mesher works in box units (indexed.scale 1) and the fit scales.
  bool filter_parts = false;  // --keep-largest or --min-part
  mt_part_options parts;
  bool base = false;  // --base
  mt_base_options base_options;
  bool fit = false;  // --size-mm (or --scale behind another printing stage)
  mt_fit_options fit_options;

  // ---- colours and normals of the welded mesh (the stage just before the
  // writers), and the viewer page beside the output.
  unsigned attributes = 0;  // the mt_vertex_attribute_bits asked for
  mt_attribute_options attribute_options;
  bool color_range_given = false;
  std::string viewer;  // the page's path, empty for none

  // ---- where the mesher runs.
  mt_backend backend = mt_backend_cpu;  // resolved: gpu or cpu; the welded mesh is always cpu
  mt_backend requested_backend = mt_backend_auto;
  // The run's worker threads, resolved and capped once (at least 1): the
  // size of the one pool every stage uses, and the text library's limit.
  // The writer's own thread, which only writes, comes on top.
  int threads = 1;
  int threads_asked = 0;  // what --threads said (0 = every hardware thread)
  int ranks = 1;          // processes of an MPI run

  // ---- feedback.
  progress_mode progress = progress_off;
  std::string preview;  // the preview's path, empty for none
  int preview_size = 1024;

  // ---- memory: what the path actually taken needs at its peak, about, in
  // bytes (mt_run_memory_estimate); -1 when unknown.
  long memory_need = -1;

  // ---- the area scan.
  std::string scan_prefix;
  std::vector<int> scan_iterations;  // the lists, defaults filled in
  std::vector<int> scan_sizes;
  std::vector<float> scan_powers;  // empty: the one power of pars
};

// Resolves the plan from the command line (options anywhere; argv[1] the
// parameter file, argv[2] the output) and the parameter file, printing every
// line a resolution has to print (usage, option errors, the parameter file's
// lines, warnings) in the order the tool has always printed them, and
// running every check that needs no output touched (the input as the output,
// the grid, memory, what cannot run over ranks). mt_status_success with
// plan.kind set when there is a run to do; mt_status_help after --help or
// --version (kind mt_run_done); a negative mt_status_* code otherwise.
int mt_make_run_plan(int argc, char** argv, mt_run_plan& plan);

// Every file the plan reads and writes, into outs: the parameter file as
// an input; the output and the preview, or the scan's three files, as
// outputs. The plan checks them against each other before any output is
// touched; the driver and the scan hold them in one set while they run, so
// that the files of a run are put in place together, all or none.
void mt_run_files(const mt_run_plan& plan, outputset& outs);

// About how many bytes the plan's path holds at its peak: the soup mesher's
// (or the GPU pipeline's) working set, or the welded path's. The one place
// a path's estimate is chosen.
long mt_run_memory_estimate(const mt_run_plan& plan);

// The rest of the colour and normal stage's plan, from the choice already in
// plan.attribute_options (color, axis, palette, range, normals): the bits
// asked for, the mesher's scale and the field the colours are taken from
// (so call it once plan.indexed.scale and plan.pars are final), and where
// the stage's scratch file goes. For the tool and for callers that fill
// the choice in themselves (the Python module).
void mt_plan_attribute_stage(mt_run_plan& plan, const std::string& scratch_folder);

// The simplifier's plan: keep about the fraction ratio of the faces (0 or
// less: no count target) within error times the box's largest side (below
// 0: no bound); the extent that bound is relative to is taken from
// plan.pars and plan.indexed.scale, so call it once both and the printing
// stages are final. The values are taken as already checked. For the tool
// and for the Python module.
void mt_plan_simplify(mt_run_plan& plan, float ratio, float error);

// The checks mt_make_run_plan runs, for a plan another caller filled in (the
// Python module, from its keywords: pars, welded, indexed, backend resolved,
// threads_asked): caps plan.threads at what the machine runs (a warning in
// notes when it cuts), then checks the box (mt_box_refusal: a corner that is
// not finite is refused, an inverted axis swapped with a warning), the grid
// and the memory of the path taken (filling in memory_need). Prints nothing;
// the refusal is the error.
mt_error mt_check_run_plan(mt_run_plan& plan, mt_notes& notes);

}  // namespace fractallevelset
}  // namespace vyncuda
