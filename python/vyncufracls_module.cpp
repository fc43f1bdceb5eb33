// vyncufracls._core: the meshers, the area pass, the scan and the parameter
// reader as functions returning numpy arrays.
//
// How a call runs:
// - Its keywords are read through one table (kKeywords) into the call's
//   run plan (mt_run_plan, the tool's), which starts from the tool's
//   defaults; a new keyword is one row there, setting the plan's field.
// - The tool's checks run on the plan before any work (mt_check_run_plan:
//   the threads, the grid, the memory of the path taken), and the tool's
//   driver runs it (mt_drive_into: the same mesher and stages, with this
//   module's arrays where the tool has its writer).
// - The work runs on a thread of its own with a pool made for the call;
//   the calling thread waits without the GIL and takes it every few
//   hundredths of a second, and at the mesher's progress reports, to hear
//   Ctrl-C and to call the caller's progress callable. Ctrl-C or an
//   exception from the callable asks the pool to stop: the meshers check it
//   between pieces of samples, so the call returns within a fraction of a
//   second and raises that exception.
// - Nothing here touches file descriptors 1 and 2: the library's failures
//   come back as status codes and become exceptions (ValueError for a
//   refused parameter, MemoryError, OSError with the errno for files,
//   KeyboardInterrupt), its warnings Python warnings. Many calls may run at
//   once on different Python threads.
// - The arrays are filled where the mesher puts its triangles and handed to
//   numpy as they are (no second copy).
#include <nanobind/nanobind.h>
#include <nanobind/ndarray.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/vector.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "vyncu_workerpool.hpp"
#include "vyncufracls_backend.hpp"
#include "vyncufracls_indexedmesher.hpp"
#include "vyncufracls_launchshape.hpp"
#include "vyncufracls_meshsink.hpp"
#include "vyncufracls_parseinputfile.hpp"
#include "vyncufracls_pars.hpp"
#include "vyncufracls_runchecks.hpp"
#include "vyncufracls_runplan.hpp"
#include "vyncufracls_driver.hpp"
#include "vyncufracls_error.hpp"
#include "vyncufracls_scanreport.hpp"
#include "vyncufracls_status.hpp"
#include "vyncufracls_trianglesink.hpp"
#include "vyncufracls_vertexattributes.hpp"

namespace nb = nanobind;
using namespace vyncuda;
using namespace vyncuda::fractallevelset;

namespace {

// ---------------------------------------------------------------- errors

[[noreturn]] void raise(PyObject* type, const std::string& message) {
  PyErr_SetString(type, message.c_str());
  throw nb::python_error();
}

// OSError(errno, message[, path]): Python picks the subclass of the errno
// (FileNotFoundError, PermissionError, IsADirectoryError ...).
[[noreturn]] void raise_os_error(int err, const std::string& message, const std::string& path) {
  PyObject* args = Py_BuildValue("(iss)", err, message.c_str(), path.c_str());
  if (args != nullptr) {
    PyErr_SetObject(PyExc_OSError, args);
    Py_DECREF(args);
  }
  throw nb::python_error();
}

void warn(const std::string& message) {
  if (PyErr_WarnEx(PyExc_UserWarning, message.c_str(), 1) < 0) throw nb::python_error();
}

// The exception of a failed run's status; who names the function.
[[noreturn]] void raise_status(int status, const std::string& who) {
  switch (status) {
    case mt_status_nomemory:
      raise(PyExc_MemoryError, who + ": out of memory");
    case mt_status_toolarge:
      raise(PyExc_ValueError, who + ": more triangles or vertices than the arrays can index (int32)");
    case mt_status_badcounts:
    case mt_status_usage:
    case mt_status_failed:
      raise(PyExc_ValueError, who + ": parameters rejected");
    case mt_status_interrupted:
      raise(PyExc_KeyboardInterrupt, who + ": interrupted");
    default:
      raise(PyExc_RuntimeError, who + ": the run failed (status " + std::to_string(status) + ")");
  }
}

// ------------------------------------------------------------- requests

enum function_bit : unsigned {
  fn_mesh = 1u,
  fn_soup = 2u,
  fn_area = 4u,
  fn_scan = 8u,
  fn_field = fn_mesh | fn_soup | fn_area,  // the grid functions
  fn_all = fn_mesh | fn_soup | fn_area | fn_scan,
};

const char* function_name(unsigned f) {
  switch (f) {
    case fn_mesh:
      return "mesh";
    case fn_soup:
      return "soup";
    case fn_area:
      return "area";
    default:
      return "scan";
  }
}

// A call's own collector: the layers hand their lines to it (through
// mt_notes_scope on the threads that run the call, or as an argument)
// instead of the console, from any thread.
class python_notes : public mt_notes {
 public:
  void note(mt_note_kind kind, const std::string& line) override {
    std::string text = line;
    while (!text.empty() && text.back() == '\n') text.pop_back();
    std::lock_guard<std::mutex> lock(mutex_);
    if (kind == mt_note_warning)
      warnings_.push_back(text);
    else
      others_.push_back({kind == mt_note_error || kind == mt_note_error_out, text});
  }
  // With the GIL: each warning as a Python UserWarning.
  void raise_warnings() {
    std::vector<std::string> w;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      w.swap(warnings_);
    }
    for (const std::string& line : w) warn(line);
  }
  // The other lines (counts, the lines of a failure), one a line.
  std::string others() { return joined(false); }
  // The lines of errors: what the layers said about a failure.
  std::string errors() { return joined(true); }

 private:
  std::string joined(bool errors_only) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string out;
    for (const auto& line : others_)
      if (line.first || !errors_only) out += (out.empty() ? "" : "\n") + line.second;
    return out;
  }

  std::mutex mutex_;
  std::vector<std::string> warnings_;
  std::vector<std::pair<bool, std::string>> others_;  // (an error's line, the line)
};

// One call: the run plan its keywords fill in (the tool's plan, built here
// from keywords instead of the command line) and what only Python has.
struct request {
  unsigned function = fn_mesh;
  mt_run_plan plan;
  nb::object progress = nb::none();
  bool verbose = false;
  std::shared_ptr<python_notes> notes = std::make_shared<python_notes>();
  bool de_epsilon_given = false;  // else half the grid's smallest cell edge
  float simplify = 0.0f;         // the tool's --simplify: 0 for none
  float simplify_error = -1.0f;  // and --simplify-error: below 0 for none

  request() {
    // The tool's defaults: the default box at 32 cubes a side, 64 iterations.
    plan.pars = make_default_box_pars(32, 64);
    plan.indexed.refine = 0;  // the function's default; the tool's indexed formats take 4
    plan.indexed.closed = true;
    plan.requested_backend = mt_backend_auto;
    plan.threads_asked = 0;
    plan.scan_iterations = {32, 64, 128, 256};
    plan.scan_sizes = {32, 64, 128, 256, 512};
  }

  std::string who() const { return function_name(function); }
};

// Value conversions, each raising TypeError or ValueError that names the keyword.
[[noreturn]] void bad_type(const char* key, const char* wanted) {
  raise(PyExc_TypeError, std::string(key) + " must be " + wanted);
}

double number_of(nb::handle v, const char* key) {
  const double d = PyFloat_AsDouble(v.ptr());
  if (d == -1.0 && PyErr_Occurred()) {
    PyErr_Clear();
    bad_type(key, "a number");
  }
  return d;
}

int int_of(nb::handle v, const char* key) {
  if (PyFloat_Check(v.ptr())) bad_type(key, "an integer");
  int overflow = 0;
  const long long x = PyLong_AsLongLongAndOverflow(v.ptr(), &overflow);
  if (x == -1 && PyErr_Occurred()) {
    PyErr_Clear();
    bad_type(key, "an integer");
  }
  if (overflow != 0 || x < INT_MIN || x > INT_MAX)
    raise(PyExc_ValueError, std::string(key) + " must lie in the int range");
  return static_cast<int>(x);
}

bool bool_of(nb::handle v, const char* key) {
  const int b = PyObject_IsTrue(v.ptr());
  if (b < 0) {
    PyErr_Clear();
    bad_type(key, "true or false");
  }
  return b != 0;
}

std::string text_of(nb::handle v, const char* key) {
  if (!PyUnicode_Check(v.ptr())) bad_type(key, "a string");
  return nb::cast<std::string>(v);
}

// The items of a sequence (a tuple, a list, a numpy array ...).
std::vector<nb::object> items_of(nb::handle v, const char* key) {
  if (PyUnicode_Check(v.ptr()) || !PySequence_Check(v.ptr())) bad_type(key, "a sequence");
  const Py_ssize_t len = PySequence_Size(v.ptr());
  if (len < 0) {
    PyErr_Clear();
    bad_type(key, "a sequence");
  }
  std::vector<nb::object> out;
  for (Py_ssize_t i = 0; i < len; i++) {
    PyObject* item = PySequence_GetItem(v.ptr(), i);
    if (item == nullptr) throw nb::python_error();
    out.push_back(nb::steal(item));
  }
  return out;
}

cuvec3f vec3_of(nb::handle v, const char* key) {
  const std::vector<nb::object> it = items_of(v, key);
  if (it.size() != 3) bad_type(key, "three numbers (x, y, z)");
  return cuvec3f(static_cast<float>(number_of(it[0], key)), static_cast<float>(number_of(it[1], key)),
                 static_cast<float>(number_of(it[2], key)));
}

std::vector<int> ints_of(nb::handle v, const char* key) {
  std::vector<int> out;
  for (const nb::object& x : items_of(v, key)) out.push_back(int_of(x, key));
  return out;
}

mt_backend backend_of(nb::handle v, const char* key) {
  const std::string s = text_of(v, key);
  if (s == "auto") return mt_backend_auto;
  if (s == "gpu") return mt_backend_gpu;
  if (s == "cpu") return mt_backend_cpu;
  raise(PyExc_ValueError, "backend must be 'auto', 'gpu' or 'cpu', not '" + s + "'");
}

// One keyword: its name, the functions that take it, its default as the
// signature shows it, what it means, and how its value goes into the request.
struct keyword {
  const char* name;
  unsigned functions;
  const char* shown_default;
  const char* doc;
  void (*set)(request& r, nb::handle v);
};

const keyword kKeywords[] = {
    {"xyz_min", fn_all, "(-1.2, -1.2, -1.2)", "the box's low corner",
     [](request& r, nb::handle v) { r.plan.pars.xyz_min = vec3_of(v, "xyz_min"); }},
    {"xyz_max", fn_all, "(1.2, 1.2, 1.2)", "the box's high corner",
     [](request& r, nb::handle v) { r.plan.pars.xyz_max = vec3_of(v, "xyz_max"); }},
    {"n", fn_field, "(32, 32, 32)", "cubes along x, y and z (one int: the same along each)",
     [](request& r, nb::handle v) {
       if (PyLong_Check(v.ptr())) {
         r.plan.pars.Nx = r.plan.pars.Ny = r.plan.pars.Nz = int_of(v, "n");
         return;
       }
       const std::vector<int> n = ints_of(v, "n");
       if (n.size() != 3) bad_type("n", "three cube counts (Nx, Ny, Nz)");
       r.plan.pars.Nx = n[0];
       r.plan.pars.Ny = n[1];
       r.plan.pars.Nz = n[2];
     }},
    {"fractaliter", fn_field, "64", "the field's iteration count",
     [](request& r, nb::handle v) { r.plan.pars.functionpars.fractaliter = int_of(v, "fractaliter"); }},
    {"iterations", fn_scan, "[32, 64, 128, 256]", "the scan's iteration counts",
     [](request& r, nb::handle v) { r.plan.scan_iterations = ints_of(v, "iterations"); }},
    {"sizes", fn_scan, "[32, 64, 128, 256, 512]", "the scan's grids, in cubes a side",
     [](request& r, nb::handle v) { r.plan.scan_sizes = ints_of(v, "sizes"); }},
    {"threshold", fn_all, "2.0", "the field's threshold",
     [](request& r, nb::handle v) { r.plan.pars.functionpars.threshold = static_cast<float>(number_of(v, "threshold")); }},
    {"freezethresh", fn_all, "10.0", "the escape radius",
     [](request& r, nb::handle v) { r.plan.pars.functionpars.freezethresh = static_cast<float>(number_of(v, "freezethresh")); }},
    {"refine", fn_mesh, "0", "bisection steps per vertex, 0 to 24",
     [](request& r, nb::handle v) { r.plan.indexed.refine = int_of(v, "refine"); }},
    {"boundary", fn_mesh, "'closed'", "'closed' caps the surface at the box, 'open' cuts it there",
     [](request& r, nb::handle v) {
       const std::string s = text_of(v, "boundary");
       if (s != "closed" && s != "open") raise(PyExc_ValueError, "boundary is 'closed' or 'open', not '" + s + "'");
       r.plan.indexed.closed = s == "closed";
     }},
    {"threads", fn_all, "0", "host threads, 0 for every hardware thread",
     [](request& r, nb::handle v) { r.plan.threads_asked = int_of(v, "threads"); }},
    {"backend", fn_soup | fn_area | fn_scan, "'auto'", "'auto', 'gpu' or 'cpu'",
     [](request& r, nb::handle v) { r.plan.requested_backend = backend_of(v, "backend"); }},
    {"progress", fn_mesh | fn_soup | fn_scan, "None", "called with the fraction done, in the calling thread",
     [](request& r, nb::handle v) {
       if (!v.is_none() && !PyCallable_Check(v.ptr())) bad_type("progress", "callable or None");
       r.progress = nb::borrow(v);
     }},
    {"verbose", fn_mesh | fn_soup, "False", "print the layers' lines (the counts) on sys.stdout",
     [](request& r, nb::handle v) { r.verbose = bool_of(v, "verbose"); }},
    // The field's choice, as the tool's --power, --julia, --field and
    // --de-epsilon make it, refused where the tool refuses it.
    {"power", fn_all, "8.0", "the map's power, finite and above 0",
     [](request& r, nb::handle v) {
       const float p = static_cast<float>(number_of(v, "power"));
       if (!std::isfinite(p) || !(p > 0.0f)) raise(PyExc_ValueError, "power must be finite and above 0");
       r.plan.pars.functionpars.power = p;
     }},
    {"julia", fn_all, "None", "a Julia constant (x, y, z) of finite numbers instead of the bulb",
     [](request& r, nb::handle v) {
       main_functionpars& f = r.plan.pars.functionpars;
       f.julia = !v.is_none();
       if (v.is_none()) return;
       f.juliaconst = vec3_of(v, "julia");
       if (!std::isfinite(f.juliaconst.x) || !std::isfinite(f.juliaconst.y) || !std::isfinite(f.juliaconst.z))
         raise(PyExc_ValueError, "julia must be three finite numbers");
     }},
    {"field", fn_field, "'escape'", "'escape' (the escape-time field) or 'distance' (the distance estimate)",
     [](request& r, nb::handle v) {
       const std::string s = text_of(v, "field");
       if (s != "escape" && s != "distance") raise(PyExc_ValueError, "field is 'escape' or 'distance', not '" + s + "'");
       r.plan.pars.functionpars.kind = s == "distance" ? mt_field_distance : mt_field_escape;
     }},
    {"de_epsilon", fn_field, "None", "the distance field's level (None: half the smallest cell edge)",
     [](request& r, nb::handle v) {
       if (v.is_none()) return;
       const float e = static_cast<float>(number_of(v, "de_epsilon"));
       if (!std::isfinite(e) || !(e > 0.0f)) raise(PyExc_ValueError, "de_epsilon must be finite and above 0");
       r.plan.pars.functionpars.de_epsilon = e;
       r.de_epsilon_given = true;
     }},
    // Colours and normals of the welded mesh, as the tool's --color,
    // --color-axis, --palette, --color-range and --normals make them.
    {"color", fn_mesh, "'none'",
     "per-vertex colours: 'trap' (the orbit's smallest radius), 'escape' (the smooth count), 'height' or 'none'",
     [](request& r, nb::handle v) {
       const std::string s = text_of(v, "color");
       if (!mt_color_mode_parse(s.c_str(), r.plan.attribute_options.color))
         raise(PyExc_ValueError, "color takes trap, escape, height or none, not '" + s + "'");
     }},
    {"color_axis", fn_mesh, "'y'", "the coordinate color='height' follows: 'x', 'y' or 'z'",
     [](request& r, nb::handle v) {
       const std::string s = text_of(v, "color_axis");
       if (s != "x" && s != "y" && s != "z") raise(PyExc_ValueError, "color_axis takes x, y or z, not '" + s + "'");
       r.plan.attribute_options.axis = s[0] - 'x';
     }},
    {"palette", fn_mesh, "'viridis'", "the colour map: 'viridis', 'magma' or 'grey'",
     [](request& r, nb::handle v) {
       const std::string s = text_of(v, "palette");
       if (!mt_palette_parse(s.c_str(), r.plan.attribute_options.palette))
         raise(PyExc_ValueError, "palette takes viridis, magma or grey, not '" + s + "'");
     }},
    {"color_range", fn_mesh, "None",
     "(lo, hi): the values mapped to the map's ends (None: the mesh's own range, its 1st to 99th percentile)",
     [](request& r, nb::handle v) {
       mt_attribute_options& a = r.plan.attribute_options;
       a.range_given = !v.is_none();
       if (v.is_none()) return;
       const std::vector<nb::object> it = items_of(v, "color_range");
       if (it.size() != 2) bad_type("color_range", "two numbers (lo, hi)");
       const double lo = number_of(it[0], "color_range"), hi = number_of(it[1], "color_range");
       if (!std::isfinite(lo) || !std::isfinite(hi) || !(lo < hi) || std::fabs(lo) > 1e30 || std::fabs(hi) > 1e30)
         raise(PyExc_ValueError, "color_range takes (lo, hi) with lo below hi, both finite");
       a.lo = static_cast<float>(lo);
       a.hi = static_cast<float>(hi);
     }},
    {"normals", fn_mesh, "False", "per-vertex unit normals (area-weighted, outward)",
     [](request& r, nb::handle v) { r.plan.attribute_options.normals = bool_of(v, "normals"); }},
    // Quadric simplification of the welded mesh, as the tool's --simplify
    // and --simplify-error, with their ranges and reasons.
    {"simplify", fn_mesh, "None", "keep about this fraction of the triangles, above 0 and up to 1 (quadric simplification)",
     [](request& r, nb::handle v) {
       if (v.is_none()) return;
       const double x = number_of(v, "simplify");
       if (!(x > 0.0 && x <= 1.0))
         raise(PyExc_ValueError, "simplify takes a fraction of the triangles above 0 and up to 1, not " +
                                     nb::cast<std::string>(nb::repr(v)));
       r.simplify = static_cast<float>(x);
     }},
    {"simplify_error", fn_mesh, "None", "simplify as far as a deviation of this fraction (0 to 1) of the box's largest side",
     [](request& r, nb::handle v) {
       if (v.is_none()) return;
       const double x = number_of(v, "simplify_error");
       if (!(x >= 0.0 && x <= 1.0))
         raise(PyExc_ValueError, "simplify_error takes a fraction of the box's largest side from 0 to 1, not " +
                                     nb::cast<std::string>(nb::repr(v)));
       r.simplify_error = static_cast<float>(x);
     }},
};

// The request of one call of function f.
request request_of(unsigned f, const nb::kwargs& kwargs) {
  request r;
  r.function = f;
  r.plan.caller = function_name(f);
  r.plan.kind = f == fn_scan ? mt_run_scan : mt_run_mesh;
  r.plan.welded = f == fn_mesh;
  for (auto item : kwargs) {
    const std::string key = nb::cast<std::string>(item.first);
    const keyword* k = nullptr;
    for (const keyword& row : kKeywords)
      if (key == row.name && (row.functions & f) != 0) k = &row;
    if (k == nullptr) raise(PyExc_TypeError, r.who() + "() got an unexpected keyword argument '" + key + "'");
    k->set(r, item.second);
  }
  if (!r.de_epsilon_given) r.plan.pars.functionpars.de_epsilon = mt_half_cell_edge(r.plan.pars);
  // The colours come from the field as it now stands; the stage's scratch
  // file (when it must hold the faces) goes where temporary files go.
  if (f == fn_mesh) {
    mt_plan_simplify(r.plan, r.simplify, r.simplify_error);
    mt_plan_attribute_stage(r.plan, mt_temporary_folder());
  }
  return r;
}

// "def mesh(*, xyz_min=..., ...) -> T" and the keyword lines of the docstring.
std::string signature_of(unsigned f, const char* returns) {
  std::string s = std::string("def ") + function_name(f) + "(*";
  for (const keyword& k : kKeywords)
    if ((k.functions & f) != 0) s += std::string(", ") + k.name + "=" + k.shown_default;
  return s + ") -> " + returns;
}

std::string doc_of(unsigned f, const char* summary) {
  std::string s = std::string(summary) + "\n\nKeywords:\n";
  for (const keyword& k : kKeywords)
    if ((k.functions & f) != 0) s += std::string("  ") + k.name + ": " + k.doc + "\n";
  return s;
}

// ----------------------------------------------------- checks before work

// The lines a layer has to say; its warnings become Python warnings once
// the GIL is held again (the rest is for the tool's console).
// The exception of a library error: its errno makes an OSError, its code
// the rest.
[[noreturn]] void raise_error(const mt_error& e, const std::string& who) {
  if (e.message.empty()) raise_status(e.code, who);
  const std::string text = (e.who.empty() ? who : e.who) + ": " + e.message;
  if (e.sys_errno != 0) raise_os_error(e.sys_errno, text, "");
  switch (e.code) {
    case mt_status_nomemory:
      raise(PyExc_MemoryError, text);
    case mt_status_interrupted:
      raise(PyExc_KeyboardInterrupt, text);
    case mt_status_badcounts:
    case mt_status_toolarge:
    case mt_status_usage:
    case mt_status_failed:
      raise(PyExc_ValueError, text);
    default:
      raise(PyExc_RuntimeError, text);
  }
}

// The tool's checks before any work, on the call's plan: the threads
// (capped at the machine's, with a warning), the grid and the memory of the
// path taken.
void check_plan(request& r) {
  if (r.plan.threads_asked < 0) raise(PyExc_ValueError, r.who() + ": threads must not be negative");
  if (r.plan.indexed.refine < 0 || r.plan.indexed.refine > mt_max_refine)
    raise(PyExc_ValueError, r.who() + ": refine takes 0 to " + std::to_string(mt_max_refine) + " bisection steps");
  mt_error e;
  {
    const mt_notes_scope scope(*r.notes);
    r.plan.backend = r.plan.welded ? mt_backend_cpu : mt_resolve_backend(r.plan.requested_backend);
    e = mt_check_run_plan(r.plan, *r.notes);
  }
  r.notes->raise_warnings();
  if (!e.ok()) raise_error(e, r.who());
}

// After the work, with the GIL: the layers' warnings as Python warnings,
// their other lines on sys.stdout when verbose, and a failed status as its
// exception, with the lines that said why.
void finish_call(request& r, int status, const mt_error& failure = mt_ok()) {
  // A layer's error comes back with its line, which joins the lines the
  // call's layers noted, as the console would have shown it among them.
  if (!failure.ok()) {
    const std::string line = mt_error_line(failure, r.who().c_str());
    if (!line.empty()) r.notes->note(failure.on_stdout ? mt_note_error_out : mt_note_error, line);
  }
  r.notes->raise_warnings();
  if (r.verbose) {
    const std::string lines = r.notes->others();
    if (!lines.empty()) PySys_WriteStdout("%s\n", lines.c_str());
  }
  if (status >= 0) return;
  const std::string why = r.notes->errors();
  if (why.empty() || status == mt_status_interrupted) raise_status(status, r.who());
  raise_error(mt_error(status, why, 0, r.who()), r.who());
}

// ---------------------------------------------------------- the runner

// Runs a call's work on a thread of its own, on a pool made for the call,
// while the calling thread waits without the GIL; see the top of the file.
class runner {
 public:
  runner(int nthreads, nb::object progress, mt_notes& notes)
      : pool_(nthreads), progress_(std::move(progress)), notes_(notes) {}

  util::workerpool& pool() { return pool_; }

  // From the work's thread: the fraction done. mt_status_interrupted once
  // the caller asked to stop.
  int report(long done, long total) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      fraction_ = total > 0 ? static_cast<double>(done) / static_cast<double>(total) : 1.0;
      fresh_ = true;
    }
    wake_.notify_one();
    return pool_.stop_requested() ? mt_status_interrupted : mt_status_success;
  }

  // Runs work() (which returns a status) and returns its status, or throws
  // the pending Python error when Ctrl-C or the progress callable stopped
  // it, or the exception the work threw.
  template <class Work>
  int run(Work work) {
    int status = mt_status_success;
    std::exception_ptr failure;
    bool done = false;
    std::thread worker([&] {
      const mt_notes_scope scope(notes_);
      try {
        status = work();
      } catch (...) {
        failure = std::current_exception();
      }
      std::lock_guard<std::mutex> lock(mutex_);
      done = true;
      wake_.notify_one();
    });
    bool stopped = false;  // a Python error is pending
    for (;;) {
      bool finished, fresh;
      double fraction;
      {
        nb::gil_scoped_release nogil;
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait_for(lock, std::chrono::milliseconds(20), [&] { return done || fresh_; });
        finished = done;
        fresh = fresh_;
        fraction = fraction_;
        fresh_ = false;
      }
      if (!stopped && PyErr_CheckSignals() != 0) stopped = true;
      if (!stopped && fresh && !progress_.is_none()) {
        try {
          progress_(fraction);
        } catch (nb::python_error& e) {
          e.restore();
          stopped = true;
        }
      }
      if (stopped) pool_.request_stop();
      if (finished) break;
    }
    {
      nb::gil_scoped_release nogil;
      worker.join();
    }
    if (stopped) throw nb::python_error();
    if (failure) std::rethrow_exception(failure);
    return status;
  }

 private:
  util::workerpool pool_;
  nb::object progress_;
  mt_notes& notes_;
  std::mutex mutex_;
  std::condition_variable wake_;
  double fraction_ = 0.0;
  bool fresh_ = false;
};

// The host runtime layer runs one launch at a time on one borrowed pool:
// calls on the GPU pipeline from several Python threads take turns.
std::mutex gpu_turn;

// Runs the request's work through a runner, turning what the library
// throws (a failed allocation, a thread it could not start) into Python's
// exceptions. Returns the work's status.
template <class Work>
int run_call(const request& r, Work work) {
  try {
    runner run(r.plan.threads, r.progress, *r.notes);
    if (r.plan.backend == mt_backend_gpu) {
      std::unique_lock<std::mutex> turn(gpu_turn, std::defer_lock);
      {
        nb::gil_scoped_release nogil;
        turn.lock();
      }
      return run.run([&] { return work(run); });
    }
    return run.run([&] { return work(run); });
  } catch (const std::bad_alloc&) {
    raise(PyExc_MemoryError, r.who() + ": out of memory");
  } catch (const std::length_error&) {
    raise(PyExc_MemoryError, r.who() + ": out of memory");
  } catch (const std::system_error& e) {
    raise_os_error(e.code().value(), r.who() + ": could not start the threads (" + e.what() + ")", "");
  }
}

// ------------------------------------------------------------ the sinks

// The sinks are bags (sink_bag) of numpy's arrays, whose progress is the
// call's.

// Collects the soup: 9 floats a triangle, appended as the mesher puts them.
class soup_sink : public trianglesink, public sink_bag {
 public:
  soup_sink(std::vector<float>* out, runner* run) : out_(out), run_(run) {}
  int expect(long ntriangles) override { return reserve(*out_, mt_floats_per_triangle * ntriangles); }
  int put(const float* triangles, long ntriangles) override {
    return append(*out_, triangles, mt_floats_per_triangle * ntriangles);
  }
  int finish() override { return bag_finish(); }
  int progress(long done, long total) override { return run_->report(done, total); }

 private:
  std::vector<float>* out_;
  runner* run_;
};

// Collects the welded mesh: vertices (with their colours and normals, when
// the attribute stage gives them) and faces appended as the mesher puts
// them, the faces narrowed to numpy's int32 indices.
class mesh_collector : public meshsink, public sink_bag {
 public:
  mesh_collector(std::vector<float>* vertices, std::vector<int32_t>* faces, std::vector<uint8_t>* rgb,
                 std::vector<float>* normals, runner* run)
      : vertices_(vertices), faces_(faces), rgb_(rgb), normals_(normals), run_(run) {}
  // numpy's int32 indices number at most INT32_MAX vertices.
  int put_vertices(const float* xyz, long n) override { return append(*vertices_, xyz, 3 * n, 3L * INT32_MAX); }
  int put_vertices_with(const float* xyz, const mt_vertex_attributes& a, long n) override {
    const int status = put_vertices(xyz, n);
    if (status < 0) return status;
    if (a.rgb != nullptr) {
      const int s = append(*rgb_, a.rgb, 3 * n);
      if (s < 0) return s;
    }
    if (a.normals != nullptr) return append(*normals_, a.normals, 3 * n);
    return mt_status_success;
  }
  int put_faces(const uint32_t* indices, long n) override { return append(*faces_, indices, 3 * n); }
  int finish() override { return bag_finish(); }
  int progress(long done, long total) override { return run_->report(done, total); }

 private:
  std::vector<float>* vertices_;
  std::vector<int32_t>* faces_;
  std::vector<uint8_t>* rgb_;
  std::vector<float>* normals_;
  runner* run_;
};

template <class T>
nb::capsule owner_of(T* p) {
  return nb::capsule(p, [](void* q) noexcept { delete static_cast<T*>(q); });
}

// ------------------------------------------------------------ functions

nb::object soup(nb::kwargs kwargs) {
  request r = request_of(fn_soup, kwargs);
  check_plan(r);
  auto* triangles = new std::vector<float>();
  nb::capsule owner = owner_of(triangles);
  mt_error failure;
  const int status = run_call(r, [&](runner& run) {
    soup_sink sink(triangles, &run);
    failure = mt_drive_into(r.plan, run.pool(), &sink, nullptr);
    return failure.code;
  });
  finish_call(r, status, failure);
  const size_t shape[3] = {triangles->size() / mt_floats_per_triangle, 3, 3};
  return nb::cast(nb::ndarray<nb::numpy, float>(triangles->data(), 3, shape, owner));
}

// The named tuple mesh() returns when colours or normals are asked for:
// Mesh(vertices, faces, colors, normals), made once at import.
PyObject* mesh_result_type = nullptr;

nb::object mesh(nb::kwargs kwargs) {
  request r = request_of(fn_mesh, kwargs);
  check_plan(r);
  auto* vertices = new std::vector<float>();
  nb::capsule vowner = owner_of(vertices);
  auto* faces = new std::vector<int32_t>();
  nb::capsule fowner = owner_of(faces);
  auto* rgb = new std::vector<uint8_t>();
  nb::capsule cowner = owner_of(rgb);
  auto* normals = new std::vector<float>();
  nb::capsule nowner = owner_of(normals);
  mt_error failure;
  const int status = run_call(r, [&](runner& run) {
    mesh_collector sink(vertices, faces, rgb, normals, &run);
    failure = mt_drive_into(r.plan, run.pool(), nullptr, &sink);
    return failure.code;
  });
  finish_call(r, status, failure);
  const size_t nv = vertices->size() / 3;
  const size_t vshape[2] = {nv, 3};
  const size_t fshape[2] = {faces->size() / 3, 3};
  nb::object v = nb::cast(nb::ndarray<nb::numpy, float>(vertices->data(), 2, vshape, vowner));
  nb::object f = nb::cast(nb::ndarray<nb::numpy, int32_t>(faces->data(), 2, fshape, fowner));
  // Neither asked for: the two arrays, as callers unpack them.
  if (r.plan.attributes == 0) return nb::make_tuple(v, f);
  nb::object colors = nb::none(), normal_array = nb::none();
  if (r.plan.attributes & mt_attr_color) {
    if (rgb->size() != 3 * nv) raise(PyExc_RuntimeError, "mesh: the colours do not match the vertices");
    colors = nb::cast(nb::ndarray<nb::numpy, uint8_t>(rgb->data(), 2, vshape, cowner));
  }
  if (r.plan.attributes & mt_attr_normals) {
    if (normals->size() != 3 * nv) raise(PyExc_RuntimeError, "mesh: the normals do not match the vertices");
    normal_array = nb::cast(nb::ndarray<nb::numpy, float>(normals->data(), 2, vshape, nowner));
  }
  return nb::borrow(mesh_result_type)(v, f, colors, normal_array);
}

float area(nb::kwargs kwargs) {
  request r = request_of(fn_area, kwargs);
  check_plan(r);
  mt_area_result a;
  const int status = run_call(r, [&](runner& run) {
    a = mt_area(r.plan.pars, r.plan.backend, run.pool());
    return a.error.code;
  });
  finish_call(r, status, a.error);
  return a.area;
}

// The area scan: one area pass per (iterations, n), in the tool's order,
// with the fit of log(scaledarea) against log(n) for each iteration count.
// Checked as its largest grid.
nb::dict scan(nb::kwargs kwargs) {
  request r = request_of(fn_scan, kwargs);
  const std::vector<int>& iterations = r.plan.scan_iterations;
  const std::vector<int>& sizes = r.plan.scan_sizes;
  for (int v : iterations)
    if (v < 1) raise(PyExc_ValueError, "scan: iteration counts must be positive");
  for (int v : sizes)
    if (v < 1 || v > 2048) raise(PyExc_ValueError, "scan: sizes must lie between 1 and 2048 cubes a side");
  const marchingtet_pars base = r.plan.pars;
  if (!sizes.empty()) r.plan.pars = scan_run_pars(base, 1, *std::max_element(sizes.begin(), sizes.end()));
  check_plan(r);
  std::vector<scan_run> runs;
  const long total = static_cast<long>(iterations.size() * sizes.size());
  mt_error failure;  // the first failed pass: the scan stops there
  const int status = run_call(r, [&](runner& run) {
    const auto pass = [&](const marchingtet_pars& p) {
      const mt_area_result a = mt_area(p, r.plan.backend, run.pool());
      if (failure.ok()) failure = a.error;
      return a.area;
    };
    for (int it : iterations)
      for (int n : sizes) {
        runs.push_back(scan_measure(base, it, n, pass));
        if (!failure.ok()) return failure.code;
        if (run.report(static_cast<long>(runs.size()), total) < 0) return mt_status_interrupted;
      }
    return mt_status_success;
  });
  finish_call(r, status, failure);
  nb::list rows;
  for (const scan_run& s : runs) {
    nb::dict d;
    d["iterations"] = s.iterations;
    d["n"] = s.n;
    d["edge"] = s.edge;
    d["area"] = s.area;
    d["scaledarea"] = s.scaledarea;
    d["processor_ms"] = s.processor_ms;
    d["wall_ms"] = s.wall_ms;
    rows.append(d);
  }
  nb::dict fits;
  for (const scan_fit& f : scan_fits(runs)) {
    nb::dict d;
    d["D"] = f.slope;
    d["D_error"] = f.slope_stderr;
    d["intercept"] = f.intercept;
    d["points"] = f.npoints;
    nb::list local;
    for (const scan_local_slope& l : f.local) local.append(nb::make_tuple(l.n_from, l.n_to, l.slope));
    d["local_slopes"] = local;
    fits[nb::int_(f.iterations)] = d;
  }
  nb::dict out;
  out["runs"] = rows;
  out["fit"] = fits;
  return out;
}

nb::dict read_parameters(const std::string& path) {
  // What the reader would refuse before reading, with the system's reason.
  {
    std::FILE* f = std::fopen(path.c_str(), "r");
    if (f == nullptr) {
      const int err = errno;
      raise_os_error(err, "could not open " + path + " for reading: " + std::strerror(err), path);
    }
    std::fclose(f);
    struct stat st;
    if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
      raise_os_error(EISDIR, "could not open " + path + " for reading: " + std::strerror(EISDIR), path);
  }
  inputpars p;
  python_notes notes;
  const int status = parse_input(path.c_str(), &p, notes);
  notes.raise_warnings();
  if (status < 0) raise(PyExc_ValueError, notes.errors());
  auto v = [](const cuvec3f& c) { return nb::make_tuple(c.x, c.y, c.z); };
  nb::dict d;
  d["xyz_min"] = v(p.xyz_min);
  d["xyz_max"] = v(p.xyz_max);
  d["Nx"] = p.Nx;
  d["Ny"] = p.Ny;
  d["Nz"] = p.Nz;
  d["nblockdiv"] = p.nblockdiv;
  d["nthreads"] = p.nthreads;
  d["isjulia"] = p.isjulia;
  d["juliac"] = v(p.juliac);
  d["exponent"] = p.exponent;
  d["fractaliter"] = p.fractaliter;
  d["threshold"] = p.threshold;
  d["freezethresh"] = p.freezethresh;
  d["scale"] = p.scale;
  d["operatingmode"] = p.operatingmode;
  d["verbosity"] = p.verbosity;
  return d;
}

// The table as Python sees it: (name, functions, default) rows.
nb::list keywords() {
  nb::list out;
  for (const keyword& k : kKeywords) {
    nb::list fns;
    for (unsigned f : {fn_mesh, fn_soup, fn_area, fn_scan})
      if ((k.functions & f) != 0) fns.append(function_name(f));
    out.append(nb::make_tuple(k.name, fns, k.shown_default, k.doc));
  }
  return out;
}

}  // namespace

NB_MODULE(_core, m) {
  m.doc() = "The power-8 bulb's zero level set: meshers, area pass, scan and parameter reader.";
  m.attr("__version__") = VYN_VERSION;
  // The signatures and docstrings are made from the keyword table once and
  // live as long as the module.
  // Mesh(vertices, faces, colors, normals): a tuple whose fields have names.
  nb::object mesh_type = nb::module_::import_("collections").attr("namedtuple")(
      "Mesh", nb::make_tuple("vertices", "faces", "colors", "normals"));
  mesh_type.attr("__module__") = "vyncufracls";
  mesh_type.attr("__doc__") =
      "The welded mesh with its attributes: vertices float32 (V, 3), faces int32 (F, 3), colors uint8 (V, 3) "
      "sRGB or None, normals float32 (V, 3) unit length or None.";
  m.attr("Mesh") = mesh_type;
  mesh_result_type = mesh_type.release().ptr();  // held as long as the process
  static const std::string sig_mesh = signature_of(fn_mesh, "tuple[numpy.ndarray, numpy.ndarray] | Mesh");
  static const std::string doc_mesh = doc_of(
      fn_mesh,
      "The welded, crack-free mesh as (vertices, faces): float32 (V, 3) and int32 (F, 3), wound outward.\n"
      "With color other than 'none' or normals=True it is a Mesh named tuple (vertices, faces, colors, normals):\n"
      "colors uint8 (V, 3) sRGB, normals float32 (V, 3) unit length, each None when not asked for.");
  static const std::string sig_soup = signature_of(fn_soup, "numpy.ndarray");
  static const std::string doc_soup =
      doc_of(fn_soup, "The (T, 3, 3) float32 triangles of the ASCII STL file, in its order, with its values.");
  static const std::string sig_area = signature_of(fn_area, "float");
  static const std::string doc_area = doc_of(fn_area, "The area pass's value: the same bits as the tool's area pass.");
  static const std::string sig_scan = signature_of(fn_scan, "dict");
  static const std::string doc_scan =
      doc_of(fn_scan,
             "The area scan as a dict: 'runs' (one dict a run, the tool's areas bit for bit) and 'fit' (per "
             "iteration count: D, its standard error D_error, the intercept and the local slopes).");
  m.def("mesh", &mesh, nb::sig(sig_mesh.c_str()), doc_mesh.c_str());
  m.def("soup", &soup, nb::sig(sig_soup.c_str()), doc_soup.c_str());
  m.def("area", &area, nb::sig(sig_area.c_str()), doc_area.c_str());
  m.def("scan", &scan, nb::sig(sig_scan.c_str()), doc_scan.c_str());
  m.def("read_parameters", &read_parameters, nb::arg("path"),
        "The parameter file's record as a dict. A file that cannot be opened raises OSError with its errno, "
        "rejected values ValueError with the reader's lines; its warnings are UserWarning.");
  m.def("keywords", &keywords, "The keywords as (name, functions, default, meaning) rows.");
}
