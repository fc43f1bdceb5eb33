#include "vyncufracls_runplan.hpp"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <thread>

#include "vyncu_workerpool.hpp"
#include "vyncufracls_feedback.hpp"
#include "vyncufracls_gltfwriter.hpp"
#include "vyncufracls_launchshape.hpp"
#include "vyncufracls_memory.hpp"
#include "vyncufracls_parseinputfile.hpp"
#include "vyncufracls_runchecks.hpp"
#include "vynmathutil25_threading.hpp"
#if defined(VYN_MPI)
#include "vyncufracls_mpi.hpp"
#endif

namespace vyncuda {
namespace fractallevelset {

namespace {

const char* const kUsage = "useage: (execname) [inputfile.inp] [optional outputfile.stl]";

double mib(long bytes) { return static_cast<double>(bytes) / (1024.0 * 1024.0); }

// Default bisection steps of the indexed formats, chosen by measurement
// (bench_refine, default field at 125^3 and 200^3): from 4 steps on there is
// no float32 zero-area face and the smallest angles are as good as they get
// (more steps only add time: 1.5 times the unrefined run at 4, 2.3 at 8),
// and a vertex is within 1/16 of its edge of the true crossing; at 16 steps
// zero-area faces come back (neighbouring vertices within float spacing).
constexpr int default_indexed_refine = 4;

// The one place that decides whether the mesh is welded: PLY, OBJ and 3MF
// always are; the STL formats come from the soup meshers unless an option
// of the welded mesh asks otherwise.
bool plan_welded(const mt_cmdline_options& o, mt_meshformat format) {
  return mt_meshformat_indexed(format) || o.boundary >= 0 || o.refine >= 0 || o.simplify > 0.0f ||
         o.simplify_error >= 0.0f || o.size_mm > 0.0f || o.scale_given || o.color != mt_color_none || o.normals ||
         !o.viewer.empty() || o.keep_largest || o.min_part >= 0.0f || o.base > 0.0f;
}

// --print S: the largest body on a 1 mm base, S millimetres, as 3MF for a
// .3mf name and binary STL otherwise (or as --format says).
void plan_print(mt_cmdline_options& o, const std::string& output) {
  if (!(o.print_mm > 0.0f)) return;
  o.keep_largest = true;
  if (!(o.base > 0.0f)) o.base = 1.0f;
  o.size_mm = o.print_mm;
  if (!o.format_given) {
    o.format = mt_meshformat_of_path(output.c_str()) == mt_format_3mf ? mt_format_3mf : mt_format_binary_stl;
    o.format_given = true;
  }
}

// The printing stages. --size-mm is the written object's largest extent, so
// whenever one of them runs the mesher works in box units and the last
// stage scales (--scale multiplying after the size); --base is in
// millimetres with a size, in box units without.
void plan_printing(const mt_cmdline_options& o, mt_run_plan& plan) {
  plan.filter_parts = o.keep_largest || o.min_part >= 0.0f;
  plan.parts.keep_largest = o.keep_largest;
  plan.parts.min_part = o.min_part;
  plan.base = o.base > 0.0f;
  plan.base_options.axis = o.build_axis;
  plan.base_options.height = o.base;
  plan.base_options.size = o.size_mm;
  plan.fit = plan.filter_parts || plan.base || o.size_mm > 0.0f;
  plan.fit_options.size = o.size_mm;
  plan.fit_options.factor = o.scale;
  if (plan.fit) plan.indexed.scale = 1.0f;
}

// Colours and normals for the stage before the writers, and the page.
// Says once for each attribute asked for that the output's format cannot
// carry; the page's scripts are looked for before anything is touched.
int plan_attributes(const mt_cmdline_options& o, mt_run_plan& plan) {
  mt_attribute_options& a = plan.attribute_options;
  a.color = o.color;
  a.axis = o.color_axis;
  a.palette = o.palette;
  a.range_given = o.color_range_given;
  a.lo = o.color_lo;
  a.hi = o.color_hi;
  a.normals = o.normals;
  mt_plan_attribute_stage(plan, mt_folder_of(plan.output));
  unsigned carried = 0;
  if (mt_meshformat_indexed(plan.format)) carried = mt_make_indexed_writer(plan.format, false)->carries();
  const char* what = mt_meshformat_name(plan.format);
  if ((plan.attributes & mt_attr_color) && !(carried & mt_attr_color))
    fprintf(stderr, "inputmain warning: %s carries no vertex colours; --color applies to ply, obj, 3mf, glb and html\n",
            what);
  if ((plan.attributes & mt_attr_normals) && !(carried & mt_attr_normals))
    fprintf(stderr, "inputmain warning: %s carries no normals; --normals applies to ply, obj, glb and html\n", what);
  if (plan.format == mt_format_html || !plan.viewer.empty()) {
    std::string missing;
    if (!mt_viewer_scripts_found(&missing)) {
      fprintf(stderr, "inputmain error: the viewer page needs three.js from libjs-three, and %s is missing\n",
              missing.c_str());
      return mt_status_failed;
    }
  }
  return mt_status_success;
}

// The worker threads for a request of n, capped once at what the machine
// runs at once; *capped tells whether the request was cut.
int plan_threads(int n, bool* capped) {
  const unsigned hw = std::thread::hardware_concurrency();
  *capped = n > 0 && hw != 0 && static_cast<unsigned>(n) > hw;
  return util::resolve_host_threads(*capped ? static_cast<int>(hw) : n);
}

std::string formatted(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string formatted(const char* format, ...) {
  char line[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  return line;
}

// The grid, checked once: a negative count gives a grid outside the box and
// an invalid launch; a grid past the launch limits cannot be meshed.
mt_error grid_refusal(const marchingtet_pars& p) {
  if (p.Nx < 0 || p.Ny < 0 || p.Nz < 0)
    return mt_error(mt_status_badcounts,
                    formatted("cube counts must not be negative (Nx = %d, Ny = %d, Nz = %d)", p.Nx, p.Ny, p.Nz));
  if (!mt_grid_launchable(p))
    return mt_error(mt_status_badcounts, formatted("grid of %d x %d x %d cubes needs more than %ld blocks", p.Nx,
                                                   p.Ny, p.Nz, mt_max_blocks));
  return mt_ok();
}

int check_grid(const marchingtet_pars& p) {
  const mt_error e = grid_refusal(p);
  if (e.ok()) return mt_status_success;
  fputs(mt_error_line(e, "inputmain").c_str(), stdout);
  return e.code;
}

// A run that needs more memory than the machine can give fails before the
// output is touched.
mt_error memory_refusal(const mt_run_plan& plan) {
  const char* bound = "";
  const long have = mt_available_memory(&bound);
  if (have >= 0 && plan.memory_need > have)
    return mt_error(mt_status_nomemory,
                    formatted("out of memory: a grid of %d x %d x %d cubes needs about %.1f MiB, and the %s is %.1f MiB",
                              plan.pars.Nx, plan.pars.Ny, plan.pars.Nz, mib(plan.memory_need), bound, mib(have)));
  // Under an address-space limit the threads' stacks count too: a run that
  // fits its data but not its stacks could not start its threads.
  const long room = mt_available_address_space();
  const long need = plan.memory_need + mt_memory_thread_stacks(plan.threads);
  if (room >= 0 && need > room)
    return mt_error(mt_status_nomemory,
                    formatted("out of memory: a grid of %d x %d x %d cubes needs about %.1f MiB with the stacks of %d "
                              "threads, and the room under the address-space limit is %.1f MiB",
                              plan.pars.Nx, plan.pars.Ny, plan.pars.Nz, mib(need), plan.threads + 1, mib(room)));
  return mt_ok();
}

int check_memory(const mt_run_plan& plan) {
  const mt_error e = memory_refusal(plan);
  if (e.ok()) return mt_status_success;
  fputs(mt_error_line(e, "inputmain").c_str(), stderr);
  return e.code;
}

// What the welded mesher takes from the command line: the boundary (closed
// by default for the indexed formats), the bisection steps and the scale
// (--scale; with a printing stage the last of them scales instead).
void plan_indexed(const mt_cmdline_options& o, mt_run_plan& plan) {
  mt_indexed_options& io = plan.indexed;
  io.nthreads = plan.threads;
  io.closed = o.boundary >= 0 ? o.boundary == 1 : mt_meshformat_indexed(plan.format);
  io.refine = o.refine >= 0 ? o.refine : default_indexed_refine;
  const cuvec3f side = plan.pars.xyz_max - plan.pars.xyz_min;
  const float l = std::max(std::fabs(side.x), std::max(std::fabs(side.y), std::fabs(side.z)));
  io.scale = o.scale;
  if (o.size_mm > 0.0f && l > 0.0f) io.scale = (o.size_mm / l) * o.scale;
  plan.largest_side = l;
  plan_printing(o, plan);
  mt_plan_simplify(plan, o.simplify, o.simplify_error);
}

// The field from the command line: the parameter file's exponent, isjulia
// and juliac stay carried and not consulted; a file that sets them as if
// they were gets one warning naming the options that do it.
void plan_field(const mt_cmdline_options& o, const inputpars* file, marchingtet_pars& p) {
  if (file != nullptr && (file->exponent != 8.0f || file->isjulia))
    fputs("inputmain warning: the parameter file's exponent and isjulia are not consulted; --power and --julia set "
          "the map\n",
          stderr);
  main_functionpars& f = p.functionpars;
  f.power = o.power;
  f.julia = o.julia;
  f.juliaconst = cuvec3f(o.julia_c[0], o.julia_c[1], o.julia_c[2]);
  f.kind = o.field == mt_field_distance ? mt_field_distance : mt_field_escape;
  f.de_epsilon = o.de_epsilon > 0.0f ? o.de_epsilon : mt_half_cell_edge(p);
}

#if defined(VYN_MPI)
// The options a run over several ranks cannot take yet, refused with one
// line rather than dropped: 0 when there is none.
const char* ranks_refusal(const mt_cmdline_options& o, const mt_run_plan& plan) {
  if (o.progress) return "--progress";
  if (o.quiet) return "--quiet";
  (void)plan;
  return nullptr;
}
#endif

// The run's files checked against the input and each other before any is
// touched: naming the input as the output, or the preview as the mesh, is a
// mistake on the command line (through a link, a hard link or another
// spelling as well).
int check_files(const mt_run_plan& plan, const char* caller) {
  outputset outs;
  mt_run_files(plan, outs);
  if (outs.check() == mt_status_success) return mt_status_success;
  fprintf(stderr, "%s error: %s; refusing to overwrite it\n", caller, outs.conflict().c_str());
  return mt_status_usage;
}

}  // namespace

void mt_run_files(const mt_run_plan& plan, outputset& outs) {
  if (!plan.input.empty()) outs.add_input(plan.input, "the input file");
  if (plan.kind == mt_run_scan) {
    for (const char* ext : {".csv", ".json", ".svg"}) outs.add_output(plan.scan_prefix + ext, "the scan's file");
    return;
  }
  outs.add_output(plan.output, "the output");
  if (!plan.viewer.empty()) outs.add_output(plan.viewer, "the viewer page");
  if (!plan.preview.empty()) outs.add_output(plan.preview, "the preview");
}

long mt_run_memory_estimate(const mt_run_plan& plan) {
  // The path taken: the soup meshers on their backend, or the indexed
  // mesher into its writer (and the simplifier); vyncufracls_memory.hpp.
  if (plan.welded) return mt_memory_welded(plan.pars, plan.format, plan.simplify, plan.ascii_ply, plan.threads);
  return mt_memory_soup(plan.pars, plan.backend, plan.format, plan.threads);
}

void mt_plan_simplify(mt_run_plan& plan, float ratio, float error) {
  const cuvec3f side = plan.pars.xyz_max - plan.pars.xyz_min;
  const float l = std::max(std::fabs(side.x), std::max(std::fabs(side.y), std::fabs(side.z)));
  plan.simplify = ratio > 0.0f || error >= 0.0f;
  plan.simplify_options.ratio = ratio > 0.0f ? ratio : 1.0f;
  plan.simplify_options.error = error;
  // The simplifier comes before the printing stages, which leave the
  // mesher's scale at 1: the bound is in the units the simplifier sees.
  plan.simplify_options.extent = l * plan.indexed.scale;
  // Its pieces are cut across the axis the mesher's slabs run along.
  plan.simplify_options.slab_axis = mt_indexed_slab_axis(plan.pars, plan.indexed.slab_axis);
}

void mt_plan_attribute_stage(mt_run_plan& plan, const std::string& scratch_folder) {
  mt_attribute_options& a = plan.attribute_options;
  plan.attributes = (a.color != mt_color_none ? mt_attr_color : 0u) | (a.normals ? mt_attr_normals : 0u);
  a.scale = plan.indexed.scale;
  a.field = plan.pars.functionpars;
  a.scratch_folder = scratch_folder;
  plan.color_range_given = a.range_given;
}

mt_error mt_check_run_plan(mt_run_plan& plan, mt_notes& notes) {
  bool capped = false;
  plan.threads = plan_threads(plan.threads_asked, &capped);
  if (capped)
    notes.note(mt_note_warning, formatted("%s warning: %d threads asked for, but the machine runs %d at once; using %d\n",
                                          plan.caller, plan.threads_asked, plan.threads, plan.threads));
  mt_error e = mt_box_refusal(plan.pars, plan.caller, notes);
  if (!e.ok()) return e;
  e = grid_refusal(plan.pars);
  if (!e.ok()) return e;
  plan.memory_need = mt_run_memory_estimate(plan);
  return memory_refusal(plan);
}

int mt_make_run_plan(int argc, char** argv, mt_run_plan& plan) {
  mt_cmdline_options o;
  if (mt_parse_cmdline_options(argc, argv, o, plan.caller, nullptr, mt_option_toolonly) < 0) return mt_status_usage;
  // The threads, capped once; the text library's threaded copies share the
  // limit from the first. The warning comes where it always has, after the
  // parameter file's lines.
  bool capped = false;
  plan.threads_asked = o.choice.nthreads;
  plan.threads = plan_threads(o.choice.nthreads, &capped);
  vyn::set_threaded_execute_limit(plan.threads);
  if (o.help) {
    puts(kUsage);
    puts("without an output path the mesh is written to ./output.stl");
    mt_print_cmdline_options(mt_option_toolonly);
    plan.kind = mt_run_done;
    return mt_status_help;
  }
  if (o.version) {
    fputs(mt_version_text().c_str(), stderr);
    plan.kind = mt_run_done;
    return mt_status_help;
  }
  plan.requested_backend = o.choice.backend;
  plan.progress = progress_mode_for(fileno(stderr), o.progress, o.quiet);
  plan.preview = o.preview;
  plan.viewer = o.viewer;
  plan.preview_size = o.preview_size;
#if defined(VYN_MPI)
  plan.ranks = mt_mpi_size();
#endif

  if (o.scan) {
    plan.kind = mt_run_scan;
    if (argc > 2) {
      fprintf(stderr, "scanmain error: --scan takes at most one parameter file, not also '%s'\n", argv[2]);
      return mt_status_usage;
    }
    plan.scan_prefix = o.scan_prefix;
    plan.scan_iterations = o.scan_iterations.empty() ? std::vector<int>{32, 64, 128, 256} : o.scan_iterations;
    plan.scan_sizes = o.scan_sizes.empty() ? std::vector<int>{32, 64, 128, 256, 512} : o.scan_sizes;
    if (argc > 1) plan.input = argv[1];
    const int files = check_files(plan, "scanmain");
    if (files < 0) return files;
    if (argc > 1) {
      inputpars ipars;
      if (parse_input(argv[1], &ipars) < 0) return mt_status_failed;
      copy_to_marchingtet_pars(ipars, plan.pars);
      if (!mt_check_box(plan.pars, "scanmain")) return mt_status_failed;
      plan_field(o, &ipars, plan.pars);
    } else {
      plan.pars = make_default_box_pars(plan.scan_sizes.front(), plan.scan_iterations.front());
      plan_field(o, nullptr, plan.pars);
    }
    plan.scan_powers = o.scan_powers;
    plan.backend = mt_resolve_backend(plan.requested_backend);
    return mt_status_success;
  }
  if (!o.scan_iterations.empty() || !o.scan_sizes.empty()) {
    fputs("inputmain error: --scan-iterations and --scan-sizes need --scan PREFIX\n", stderr);
    return mt_status_usage;
  }
  if (!o.scan_powers.empty()) {
    fputs("inputmain error: --scan-powers needs --scan PREFIX\n", stderr);
    return mt_status_usage;
  }

  // Chosen before the input argument is looked at.
  if (argc > 2) plan.output = argv[2];
  if (argc < 2) {
    puts(kUsage);
    return mt_status_usage;
  }
  // Refused before any work: a path of nothing would mesh the whole grid
  // and only then fail to create "", and a third name is a mistake (a
  // second output, a preview without its option) better said than ignored.
  if (argc > 3) {
    fprintf(stderr, "inputmain error: one parameter file and one output path at most, not also '%s'\n", argv[3]);
    return mt_status_usage;
  }
  if (plan.output.empty()) {
    fputs("inputmain error: the output path is empty\n", stderr);
    return mt_status_usage;
  }
  plan.input = argv[1];
  plan.kind = mt_run_mesh;
  const int files = check_files(plan, plan.caller);
  if (files < 0) return files;

  inputpars ipars;
  if (parse_input(argv[1], &ipars) < 0) return mt_status_failed;
  copy_to_marchingtet_pars(ipars, plan.pars);
  if (plan.pars.Nx < 0 || plan.pars.Ny < 0 || plan.pars.Nz < 0) return check_grid(plan.pars);
  if (!mt_check_box(plan.pars, plan.caller)) return mt_status_failed;
  plan_field(o, &ipars, plan.pars);

  plan.backend = mt_resolve_backend(plan.requested_backend);
  plan_print(o, plan.output);
  plan.format = o.format_given ? o.format : mt_meshformat_of_path(plan.output.c_str());
  plan.welded = plan_welded(o, plan.format);
  plan.ascii_ply = o.ascii;
  if (o.ascii && plan.format != mt_format_ply) fprintf(stderr, "inputmain warning: --ascii applies to PLY only\n");
  if (capped)
    fprintf(stderr, "inputmain warning: %d threads asked for, but the machine runs %d at once; using %d\n",
            plan.threads_asked, plan.threads, plan.threads);
  plan_indexed(o, plan);
  const int attributes = plan_attributes(o, plan);
  if (attributes < 0) return attributes;

  const int grid = check_grid(plan.pars);
  if (grid < 0) return grid;
  plan.memory_need = mt_run_memory_estimate(plan);
  const int memory = check_memory(plan);
  if (memory < 0) return memory;
  // The welding needs each crossing's edge, which the GPU pipeline does not
  // return: the welded mesh is always made by the host mesher.
  if (plan.welded && plan.backend == mt_backend_gpu)
    fprintf(stderr, "inputmain: %s is welded on the host mesher; --backend gpu does not apply to it\n",
            mt_meshformat_name(plan.format));
  if (plan.welded) plan.backend = mt_backend_cpu;
#if defined(VYN_MPI)
  if (plan.ranks > 1) {
    if (const char* what = ranks_refusal(o, plan)) {
      fprintf(stderr, "%s error: %s needs a single process (%d ranks)\n", plan.caller, what, plan.ranks);
      return mt_status_usage;
    }
  }
#endif
  plan.kind = mt_run_mesh;
  return mt_status_success;
}

}  // namespace fractallevelset
}  // namespace vyncuda
