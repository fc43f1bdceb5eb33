// vyncufracls._core: the meshers, the area pass and the parameter reader as
// functions returning numpy arrays. The arrays are filled where the mesher
// puts its triangles and handed to numpy as they are (no second copy); the
// GIL is released while a mesher runs and taken back only at its progress
// reports, where Ctrl-C and the caller's progress callable are heard.
#include <nanobind/nanobind.h>
#include <nanobind/ndarray.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/tuple.h>
#include <nanobind/stl/vector.h>

#include <unistd.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <tuple>
#include <vector>

#include "vyncufracls_backend.hpp"
#include "vyncufracls_indexedmesher.hpp"
#include "vyncufracls_meshsink.hpp"
#include "vyncufracls_launchshape.hpp"
#include "vyncufracls_parseinputfile.hpp"
#include "vyncufracls_pars.hpp"
#include "vyncufracls_scanreport.hpp"
#include "vyncufracls_status.hpp"
#include "vyncufracls_trianglesink.hpp"

namespace nb = nanobind;
using namespace vyncuda;
using namespace vyncuda::fractallevelset;

namespace {

using vec3 = std::tuple<float, float, float>;
using ivec3 = std::tuple<int, int, int>;

// What the library prints on standard output and standard error during one
// call, caught on the file descriptors, so that its lines become exception
// messages and warnings instead of text on the Python console. The capture
// is process-wide while it lasts.
class output_capture {
 public:
  output_capture() {
    std::fflush(stdout);
    std::fflush(stderr);
    file_ = std::tmpfile();
    if (file_ == nullptr) return;
    saved_out_ = dup(1);
    saved_err_ = dup(2);
    dup2(fileno(file_), 1);
    dup2(fileno(file_), 2);
  }
  ~output_capture() { text(); }
  output_capture(const output_capture&) = delete;
  output_capture& operator=(const output_capture&) = delete;

  // Ends the capture (once) and returns what was printed.
  const std::string& text() {
    if (file_ == nullptr) return text_;
    std::fflush(stdout);
    std::fflush(stderr);
    dup2(saved_out_, 1);
    dup2(saved_err_, 2);
    close(saved_out_);
    close(saved_err_);
    std::rewind(file_);
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, file_)) > 0) text_.append(buf, n);
    std::fclose(file_);
    file_ = nullptr;
    return text_;
  }

 private:
  std::FILE* file_ = nullptr;
  int saved_out_ = -1, saved_err_ = -1;
  std::string text_;
};

// The lines of text that look like errors, else the whole text, trimmed.
std::string error_lines(const std::string& text) {
  std::string out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    if (line.find(" error: ") != std::string::npos) out += (out.empty() ? "" : "\n") + line;
    start = end + 1;
  }
  if (!out.empty()) return out;
  out = text;
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

// Turns every "... warning: ..." line into a Python UserWarning.
void raise_warnings(const std::string& text) {
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    if (line.find(" warning: ") != std::string::npos)
      if (PyErr_WarnEx(PyExc_UserWarning, line.c_str(), 1) < 0) throw nb::python_error();
    start = end + 1;
  }
}

mt_backend backend_named(const std::string& name) {
  if (name == "auto") return mt_resolve_backend(mt_backend_auto);
  if (name == "cpu") return mt_resolve_backend(mt_backend_cpu);
  if (name == "gpu") return mt_resolve_backend(mt_backend_gpu);
  throw nb::value_error(("backend must be 'auto', 'gpu' or 'cpu', not '" + name + "'").c_str());
}

marchingtet_pars record(const vec3& lo, const vec3& hi, const ivec3& n, int fractaliter, float threshold,
                        float freezethresh) {
  return make_marchingtet_pars(cuvec3f(std::get<0>(lo), std::get<1>(lo), std::get<2>(lo)),
                               cuvec3f(std::get<0>(hi), std::get<1>(hi), std::get<2>(hi)), std::get<0>(n),
                               std::get<1>(n), std::get<2>(n), fractaliter, threshold, freezethresh);
}

// The field's choice as the tool's --power, --julia, --field and
// --de-epsilon make it: ValueError for a power that is not finite and above
// 0, a Julia constant that is not three finite numbers, a field other than
// 'escape' or 'distance', an epsilon that is not finite and above 0 (None:
// half the grid's smallest cell edge).
void set_field(marchingtet_pars& p, float power, nb::object julia, const std::string& field, nb::object de_epsilon,
               const char* caller) {
  const std::string who = caller;
  if (!std::isfinite(power) || !(power > 0.0f)) throw nb::value_error((who + ": power must be finite and above 0").c_str());
  main_functionpars& f = p.functionpars;
  f.power = power;
  if (!julia.is_none()) {
    std::vector<float> c;
    try {
      c = nb::cast<std::vector<float>>(julia);
    } catch (const nb::cast_error&) {
      throw nb::value_error((who + ": julia is a constant of three finite numbers").c_str());
    }
    if (c.size() != 3 || !std::isfinite(c[0]) || !std::isfinite(c[1]) || !std::isfinite(c[2]))
      throw nb::value_error((who + ": julia is a constant of three finite numbers").c_str());
    f.julia = true;
    f.juliaconst = cuvec3f(c[0], c[1], c[2]);
  }
  if (field != "escape" && field != "distance")
    throw nb::value_error((who + ": field is 'escape' or 'distance'").c_str());
  f.kind = field == "distance" ? mt_field_distance : mt_field_escape;
  f.de_epsilon = mt_half_cell_edge(p);
  if (!de_epsilon.is_none()) {
    const float e = nb::cast<float>(de_epsilon);
    if (!std::isfinite(e) || !(e > 0.0f)) throw nb::value_error((who + ": de_epsilon must be finite and above 0").c_str());
    f.de_epsilon = e;
  }
}

// The status a sink returns when Python asked the mesher to stop (Ctrl-C,
// or the progress callable raised); the Python error is then pending.
constexpr int status_python_error = mt_status_failed;

// Hears Ctrl-C and feeds the caller's progress callable at the mesher's
// progress reports, with the GIL taken only for that moment.
class python_progress {
 public:
  explicit python_progress(nb::object callable) : callable_(std::move(callable)) {}

  int report(long done, long total) {
    nb::gil_scoped_acquire gil;
    if (PyErr_CheckSignals() != 0) return failed();
    if (!callable_.is_none()) {
      try {
        callable_(total > 0 ? static_cast<double>(done) / static_cast<double>(total) : 1.0);
      } catch (nb::python_error& e) {
        e.restore();
        return failed();
      }
    }
    return mt_status_success;
  }

  // Whether a Python error stopped the run (it is then pending).
  bool stopped() const { return stopped_; }

 private:
  int failed() {
    stopped_ = true;
    return status_python_error;
  }
  nb::object callable_;
  bool stopped_ = false;
};

// Appends n items to out; mt_status_nomemory when the vector cannot grow.
template <class T, class U>
int append(std::vector<T>* out, const U* items, long n) {
  try {
    out->insert(out->end(), items, items + n);
  } catch (const std::bad_alloc&) {
    return mt_status_nomemory;
  } catch (const std::length_error&) {
    return mt_status_nomemory;
  }
  return mt_status_success;
}

// Collects the soup: 9 floats a triangle, appended as the mesher puts them.
class soup_sink : public trianglesink {
 public:
  soup_sink(std::vector<float>* out, python_progress* progress) : out_(out), progress_(progress) {}
  int expect(long ntriangles) override {
    try {
      out_->reserve(static_cast<size_t>(mt_floats_per_triangle * ntriangles));
    } catch (const std::bad_alloc&) {
      return mt_status_nomemory;
    } catch (const std::length_error&) {
      return mt_status_nomemory;
    }
    return mt_status_success;
  }
  int put(const float* triangles, long ntriangles) override {
    return append(out_, triangles, mt_floats_per_triangle * ntriangles);
  }
  int finish() override { return mt_status_success; }
  int progress(long done, long total) override { return progress_->report(done, total); }

 private:
  std::vector<float>* out_;
  python_progress* progress_;
};

// Collects the welded mesh: vertices and faces appended as the mesher puts
// them, the faces narrowed to numpy's int32 indices.
class mesh_collector : public meshsink {
 public:
  mesh_collector(std::vector<float>* vertices, std::vector<int32_t>* faces, python_progress* progress)
      : vertices_(vertices), faces_(faces), progress_(progress) {}
  int put_vertices(const float* xyz, long n) override {
    if (static_cast<long>(vertices_->size() / 3) + n > INT32_MAX) return mt_status_toolarge;
    return append(vertices_, xyz, 3 * n);
  }
  int put_faces(const uint32_t* indices, long n) override { return append(faces_, indices, 3 * n); }
  int finish() override { return mt_status_success; }
  int progress(long done, long total) override { return progress_->report(done, total); }

 private:
  std::vector<float>* vertices_;
  std::vector<int32_t>* faces_;
  python_progress* progress_;
};

// Runs f() without the GIL, with the library's printed lines caught into
// *printed; returns what f returns.
template <class F>
auto run_released(F f, std::string* printed) {
  output_capture capture;
  auto result = [&] {
    nb::gil_scoped_release nogil;
    return f();
  }();
  *printed = capture.text();
  return result;
}

// Raises the Python exception for a failed run: the pending Python error
// when Python stopped it, MemoryError for a failed allocation, ValueError
// for a refused grid, RuntimeError otherwise; each with the tool's lines.
[[noreturn]] void raise_status(int status, const python_progress& progress, const std::string& printed) {
  if (progress.stopped()) throw nb::python_error();
  const std::string msg = error_lines(printed);
  if (status == mt_status_nomemory) {
    PyErr_SetString(PyExc_MemoryError, msg.c_str());
    throw nb::python_error();
  }
  if (status == mt_status_badcounts || status == mt_status_toolarge) throw nb::value_error(msg.c_str());
  throw std::runtime_error(msg);
}

template <class T>
nb::capsule owner_of(T* p) {
  return nb::capsule(p, [](void* q) noexcept { delete static_cast<T*>(q); });
}

nb::object soup(const vec3& xyz_min, const vec3& xyz_max, const ivec3& n, int fractaliter, float threshold,
                float freezethresh, int threads, nb::object progress_callable, const std::string& backend,
                bool verbose, float power, nb::object julia, const std::string& field, nb::object de_epsilon) {
  marchingtet_pars pars = record(xyz_min, xyz_max, n, fractaliter, threshold, freezethresh);
  set_field(pars, power, julia, field, de_epsilon, "soup");
  const mt_backend resolved = backend_named(backend);
  auto* triangles = new std::vector<float>();
  nb::capsule owner = owner_of(triangles);
  python_progress progress(progress_callable);
  soup_sink sink(triangles, &progress);
  std::string printed;
  const int status = run_released([&] { return mt_mesh(pars, resolved, sink, threads); }, &printed);
  if (verbose) PySys_WriteStdout("%s", printed.c_str());
  if (status < 0) raise_status(status, progress, printed);
  const size_t shape[3] = {triangles->size() / mt_floats_per_triangle, 3, 3};
  return nb::cast(nb::ndarray<nb::numpy, float>(triangles->data(), 3, shape, owner));
}

nb::tuple mesh(const vec3& xyz_min, const vec3& xyz_max, const ivec3& n, int fractaliter, float threshold,
               float freezethresh, int refine, int threads, nb::object progress_callable, const std::string& boundary,
               bool verbose, float power, nb::object julia, const std::string& field, nb::object de_epsilon) {
  if (refine < 0 || refine > mt_max_refine) throw nb::value_error("mesh: refine takes 0 to 24 bisection steps");
  if (boundary != "closed" && boundary != "open") throw nb::value_error("mesh: boundary is 'closed' or 'open'");
  marchingtet_pars pars = record(xyz_min, xyz_max, n, fractaliter, threshold, freezethresh);
  set_field(pars, power, julia, field, de_epsilon, "mesh");
  mt_indexed_options options;
  options.nthreads = threads;
  options.refine = refine;
  options.closed = boundary == "closed";
  auto* vertices = new std::vector<float>();
  nb::capsule vowner = owner_of(vertices);
  auto* faces = new std::vector<int32_t>();
  nb::capsule fowner = owner_of(faces);
  python_progress progress(progress_callable);
  mesh_collector sink(vertices, faces, &progress);
  std::string printed;
  const int status = run_released([&] { return mt_mesh_indexed(pars, options, sink); }, &printed);
  if (verbose) PySys_WriteStdout("%s", printed.c_str());
  if (status < 0) raise_status(status, progress, printed);
  const size_t vshape[2] = {vertices->size() / 3, 3};
  const size_t fshape[2] = {faces->size() / 3, 3};
  return nb::make_tuple(nb::ndarray<nb::numpy, float>(vertices->data(), 2, vshape, vowner),
                        nb::ndarray<nb::numpy, int32_t>(faces->data(), 2, fshape, fowner));
}

float area(const vec3& xyz_min, const vec3& xyz_max, const ivec3& n, int fractaliter, float threshold,
           float freezethresh, int threads, const std::string& backend, float power, nb::object julia,
           const std::string& field, nb::object de_epsilon) {
  marchingtet_pars pars = record(xyz_min, xyz_max, n, fractaliter, threshold, freezethresh);
  set_field(pars, power, julia, field, de_epsilon, "area");
  const mt_backend resolved = backend_named(backend);
  std::string printed;
  const float a = run_released([&] { return mt_area(pars, resolved, threads); }, &printed);
  if (!mt_counts_valid(pars) || !mt_grid_launchable(pars)) throw nb::value_error(error_lines(printed).c_str());
  return a;
}

// The area scan: one area pass per (iterations, n), in the tool's order,
// with the fit of log(scaledarea) against log(n) for each iteration count.
// Ctrl-C is heard between runs.
nb::dict scan(const std::vector<int>& iterations, const std::vector<int>& sizes, const vec3& xyz_min,
              const vec3& xyz_max, float threshold, float freezethresh, int threads, nb::object progress_callable,
              const std::string& backend, float power, nb::object julia) {
  for (int v : iterations)
    if (v < 1) throw nb::value_error("scan: iteration counts must be positive");
  for (int v : sizes)
    if (v < 1 || v > 2048) throw nb::value_error("scan: sizes must lie between 1 and 2048 cubes a side");
  marchingtet_pars base = record(xyz_min, xyz_max, ivec3(1, 1, 1), 1, threshold, freezethresh);
  set_field(base, power, julia, "escape", nb::none(), "scan");
  const mt_backend resolved = backend_named(backend);
  python_progress progress(progress_callable);
  std::vector<scan_run> runs;
  const long total = static_cast<long>(iterations.size() * sizes.size());
  for (int it : iterations)
    for (int n : sizes) {
      std::string printed;
      runs.push_back(run_released([&] { return scan_measure(base, it, n, resolved, threads); }, &printed));
      if (progress.report(static_cast<long>(runs.size()), total) < 0) throw nb::python_error();
    }
  nb::list rows;
  for (const scan_run& r : runs) {
    nb::dict d;
    d["iterations"] = r.iterations;
    d["n"] = r.n;
    d["edge"] = r.edge;
    d["area"] = r.area;
    d["scaledarea"] = r.scaledarea;
    d["processor_ms"] = r.processor_ms;
    d["wall_ms"] = r.wall_ms;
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
  inputpars p;
  int status;
  std::string printed;
  {
    output_capture capture;
    status = parse_input(path.c_str(), &p);
    printed = capture.text();
  }
  if (status < 0) {
    const std::string msg = error_lines(printed);
    if (msg.find("could not open") != std::string::npos) {
      PyErr_SetString(PyExc_OSError, msg.c_str());
      throw nb::python_error();
    }
    throw nb::value_error(msg.c_str());
  }
  raise_warnings(printed);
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

}  // namespace

NB_MODULE(_core, m) {
  m.doc() = "The power-8 bulb's zero level set: meshers, area pass and parameter reader.";
  const vec3 lo(-1.2f, -1.2f, -1.2f), hi(1.2f, 1.2f, 1.2f);
  const ivec3 n32(32, 32, 32);
  m.def("mesh", &mesh, nb::arg("xyz_min") = lo, nb::arg("xyz_max") = hi, nb::arg("n") = n32,
        nb::arg("fractaliter") = 64, nb::arg("threshold") = 2.0f, nb::arg("freezethresh") = 10.0f,
        nb::arg("refine") = 0, nb::arg("threads") = 0, nb::arg("progress") = nb::none(),
        nb::arg("boundary") = "closed", nb::arg("verbose") = false, nb::arg("power") = 8.0f,
        nb::arg("julia") = nb::none(), nb::arg("field") = "escape", nb::arg("de_epsilon") = nb::none(),
        "The welded, crack-free mesh as (vertices, faces): float32 (V, 3) and int32 (F, 3), wound outward.");
  m.def("soup", &soup, nb::arg("xyz_min") = lo, nb::arg("xyz_max") = hi, nb::arg("n") = n32,
        nb::arg("fractaliter") = 64, nb::arg("threshold") = 2.0f, nb::arg("freezethresh") = 10.0f,
        nb::arg("threads") = 0, nb::arg("progress") = nb::none(), nb::arg("backend") = "auto",
        nb::arg("verbose") = false, nb::arg("power") = 8.0f, nb::arg("julia") = nb::none(),
        nb::arg("field") = "escape", nb::arg("de_epsilon") = nb::none(),
        "The (T, 3, 3) float32 triangles of the ASCII STL file, in its order, with its values.");
  m.def("area", &area, nb::arg("xyz_min") = lo, nb::arg("xyz_max") = hi, nb::arg("n") = n32,
        nb::arg("fractaliter") = 64, nb::arg("threshold") = 2.0f, nb::arg("freezethresh") = 10.0f,
        nb::arg("threads") = 0, nb::arg("backend") = "auto", nb::arg("power") = 8.0f,
        nb::arg("julia") = nb::none(), nb::arg("field") = "escape", nb::arg("de_epsilon") = nb::none(),
        "The area pass's value: the same bits as the tool's area pass.");
  m.def("scan", &scan, nb::arg("iterations") = std::vector<int>{32, 64, 128, 256},
        nb::arg("sizes") = std::vector<int>{32, 64, 128, 256, 512}, nb::arg("xyz_min") = lo,
        nb::arg("xyz_max") = hi, nb::arg("threshold") = 2.0f, nb::arg("freezethresh") = 10.0f,
        nb::arg("threads") = 0, nb::arg("progress") = nb::none(), nb::arg("backend") = "auto",
        nb::arg("power") = 8.0f, nb::arg("julia") = nb::none(),
        "The area scan as a dict: 'runs' (one dict a run, the tool's areas bit for bit) and 'fit' (per "
        "iteration count: D, its standard error D_error, the intercept and the local slopes).");
  m.def("read_parameters", &read_parameters, nb::arg("path"),
        "The parameter file's record as a dict; the reader's errors raise OSError or ValueError with its "
        "message, its warnings become UserWarning.");
}
