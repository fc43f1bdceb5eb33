// The area scan as data a researcher can keep: one measured run, the fit of
// the growth of the scaled area under refinement, and the three files a scan
// leaves behind (a CSV table, a JSON record with the fits, an SVG plot).
//
// With d the cube edge, scaledarea = area / d^2 counts the area in cube
// faces. For a surface of box-counting dimension D it grows like
// (1/d)^D ~ n^D, so the least-squares slope of ln(scaledarea) against ln(n)
// estimates D (2 for a smooth surface).
//
// Nothing here prints; the scan command (vyncufracls_scan.hpp) drives it.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "vyncufracls_backend.hpp"
#include "vyncufracls_pars.hpp"

namespace vyncuda {
namespace fractallevelset {

// One measurement.
struct scan_run {
  int iterations = 0;
  int n = 0;                  // cubes a side
  float edge = 0.0f;          // cube edge d: the box's x extent / n
  float area = 0.0f;          // squared box units, the area pass's bits
  float scaledarea = 0.0f;    // area / d / d
  float runtime = 0.0f;       // processor milliseconds, narrowed as the scan line prints them
  double processor_ms = 0.0;  // processor time of the whole process, summed over threads
  double wall_ms = 0.0;
};

// The record of one run: base's box, threshold and escape radius (and the
// rest of its field values) with n cubes along every axis and the iteration
// count.
marchingtet_pars scan_run_pars(const marchingtet_pars& base, int iterations, int n);

// Measures one run with the area pass of the resolved backend (one pass,
// no triangle stored) on nthreads host threads (0 = every hardware thread).
scan_run scan_measure(const marchingtet_pars& base, int iterations, int n, mt_backend resolved, int nthreads);
// The same with the run's own area pass (the scan's pool, or the ranks').
using scan_area_pass = std::function<float(const marchingtet_pars& pars)>;
scan_run scan_measure(const marchingtet_pars& base, int iterations, int n, const scan_area_pass& area);

struct scan_local_slope {
  int n_from = 0;
  int n_to = 0;
  double slope = 0.0;  // d ln(scaledarea) / d ln(n) between the two sizes
};

// The fit of one iteration count.
struct scan_fit {
  int iterations = 0;
  int npoints = 0;     // runs with a positive, finite scaled area: the ones fitted
  double slope = 0.0;  // the estimate of D; NaN with fewer than two distinct sizes
  double slope_stderr = 0.0;  // standard error of the slope; NaN with fewer than three points
  double intercept = 0.0;     // ln(scaledarea) at n = 1 on the fitted line
  std::vector<scan_local_slope> local;  // between successive distinct sizes, in increasing n
};

// Least squares of ln(scaledarea) on ln(n) over the points of one iteration
// count (runs of other counts are ignored).
scan_fit scan_fit_iterations(const std::vector<scan_run>& runs, int iterations);

// One fit per iteration count, in the order the counts first appear.
std::vector<scan_fit> scan_fits(const std::vector<scan_run>& runs);

// What a scan was asked for: the base record and the lists; backend names
// the resolved backend ("cpu" or "gpu").
struct scan_setup {
  marchingtet_pars base;
  std::vector<int> iterations;
  std::vector<int> sizes;
  std::string backend;
};

// The CSV table: the header
// "iterations,n,cube_edge,area,scaledarea,processor_ms,wall_ms" and one row
// per run. Floats are written in their shortest form that reads back to the
// same bits.
std::string scan_csv(const std::vector<scan_run>& runs);
// The JSON record: the setup, the runs and the fits (NaN written as null).
std::string scan_json(const scan_setup& setup, const std::vector<scan_run>& runs);
// The log-log plot: one series per iteration count with markers (circles of
// class "marker") and its fitted line (class "fit"), axes with ticks and
// labels, a legend with each D and its error and a title naming the field
// and the box.
std::string scan_svg(const scan_setup& setup, const std::vector<scan_run>& runs);

// Writes prefix.csv, prefix.json and prefix.svg, each atomically through
// outputfile. mt_status_success, or mt_status_writefailed with *failed (if
// given) set to the path that could not be written. When a live outputset
// lists the three paths they are put in place together, all or none;
// otherwise files written before a failed one stay written.
int scan_save(const std::string& prefix, const scan_setup& setup, const std::vector<scan_run>& runs,
              std::string* failed = nullptr);

// The field's name in the files: "power-8 bulb" for the default field,
// "power-P bulb" or "power-P Julia set of [x, y, z]" otherwise, with
// ", distance estimate less E" for the distance field.
std::string scan_field_name(const main_functionpars& f);

// A scan over powers (--scan-powers): the fits of each power's own scan.
struct scan_power_result {
  float power = 8.0f;
  std::vector<scan_fit> fits;
};

// D per power and iteration count: the CSV table
// "power,iterations,points,D,D_stderr,local_slopes" (local slopes as
// "n_from-n_to:slope" separated by blanks), the JSON record and a plot of
// D against the power, one series per iteration count.
std::string scan_powers_csv(const std::vector<scan_power_result>& results);
std::string scan_powers_json(const scan_setup& setup, const std::vector<scan_power_result>& results);
std::string scan_powers_svg(const std::vector<scan_power_result>& results);
// Writes prefix.csv, .json and .svg of the powers' summary, as scan_save.
int scan_save_powers(const std::string& prefix, const scan_setup& setup,
                     const std::vector<scan_power_result>& results, std::string* failed = nullptr);

}  // namespace fractallevelset
}  // namespace vyncuda
