#include "vyncufracls_scanreport.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>

#include "vyncu_util.hpp"
#include "vyncufracls_console.hpp"
#include "vyncufracls_outputfile.hpp"
#include "vyncufracls_status.hpp"

namespace vyncuda {
namespace fractallevelset {

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// The shortest text that reads back to the same bits; "null" for NaN and
// the infinities, which neither JSON nor a spreadsheet reads.
template <typename T>
std::string num(T v) {
  if (!std::isfinite(v)) return "null";
  char buf[64];
  // The type of v decides the digits: the float 0.1f gives 0.1, while the same value widened to
  // double would need 0.10000000149011612. The buffer is longer than any shortest float or double.
  const std::to_chars_result r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

// A number for people: up to `digits` significant digits.
std::string fmt(double v, int digits = 6) {
  char buf[64];
  snprintf(buf, sizeof buf, "%.*g", digits, v);
  return buf;
}

// Milliseconds to the microsecond, as a JSON number.
std::string num_ms(double v) { return std::isfinite(v) ? fmt(v, 9) : "null"; }

// One pass over the input, so the ampersands of the added entities are not escaped again.
std::string xml_escaped(const std::string& s) {
  std::string r;
  for (char c : s) {
    switch (c) {
      case '&':
        r += "&amp;";
        break;
      case '<':
        r += "&lt;";
        break;
      case '>':
        r += "&gt;";
        break;
      case '"':
        r += "&quot;";
        break;
      default:
        r += c;
    }
  }
  return r;
}

// The fit and both plot axes take logarithms, so zero, negative, NaN and infinite values must be
// kept out. A run that finds no surface has area 0 and drops out here.
bool fittable(const scan_run& r) { return r.n > 0 && r.scaledarea > 0.0f && std::isfinite(r.scaledarea); }

std::string vec3(const cuvec3f& v) { return "(" + fmt(v.x) + ", " + fmt(v.y) + ", " + fmt(v.z) + ")"; }

std::string json_vec3(const cuvec3f& v) { return "[" + num(v.x) + ", " + num(v.y) + ", " + num(v.z) + "]"; }

std::string json_ints(const std::vector<int>& v) {
  std::string s = "[";
  for (size_t i = 0; i < v.size(); i++) s += (i ? ", " : "") + std::to_string(v[i]);
  return s + "]";
}

// "D = 2.412 ± 0.031", or what is missing.
std::string d_text(const scan_fit& f) {
  if (!std::isfinite(f.slope)) return "no fit (fewer than two sizes)";
  std::string s = "D = " + fmt(f.slope, 4);
  if (std::isfinite(f.slope_stderr))
    s += " \u00b1 " + fmt(f.slope_stderr, 2);
  else
    s += " (two sizes, no error)";
  return s;
}

}  // namespace

// The box stays as in base, so a larger n means smaller cubes: a width of 2.4 with n = 32 gives an
// edge of 0.075.
marchingtet_pars scan_run_pars(const marchingtet_pars& base, int iterations, int n) {
  marchingtet_pars p = base;
  p.Nx = p.Ny = p.Nz = n;
  p.functionpars.fractaliter = iterations;
  return p;
}

scan_run scan_measure(const marchingtet_pars& base, int iterations, int n, mt_backend resolved, int nthreads) {
  return scan_measure(base, iterations, n,
                      [&](const marchingtet_pars& pars) {
    const mt_area_result a = mt_area(pars, resolved, nthreads);
    mt_print_error(a.error, "scanmain");
    return a.area;
  });
}

scan_run scan_measure(const marchingtet_pars& base, int iterations, int n, const scan_area_pass& area) {
  const marchingtet_pars pars = scan_run_pars(base, iterations, n);
  scan_run r;
  r.iterations = iterations;
  r.n = n;
  r.edge = (pars.xyz_max.x - pars.xyz_min.x) / static_cast<float>(n);

  const auto w0 = std::chrono::steady_clock::now();
  const double c0 = util::time_msec();
  const float t0 = static_cast<float>(c0);
  r.area = area(pars);
  const double c1 = util::time_msec();
  const auto w1 = std::chrono::steady_clock::now();

  r.runtime = static_cast<float>(c1) - t0;
  r.processor_ms = c1 - c0;
  r.wall_ms = std::chrono::duration<double, std::milli>(w1 - w0).count();
  r.scaledarea = r.area / r.edge / r.edge;
  return r;
}

// Least-squares fit of ln(scaledarea) = intercept + slope * ln(n) over the fittable runs of one
// iteration count. What cannot be determined stays NaN: slope, intercept and error with fewer than
// two points or no spread in ln(n), only the error with exactly two points. npoints and local are
// filled in before those early returns.
scan_fit scan_fit_iterations(const std::vector<scan_run>& runs, int iterations) {
  scan_fit f;
  f.iterations = iterations;
  f.slope = f.slope_stderr = f.intercept = kNaN;

  std::vector<std::pair<double, double>> pts;  // (ln n, ln scaledarea)
  std::vector<int> ns;
  for (const scan_run& r : runs) {
    if (r.iterations != iterations || !fittable(r)) continue;
    pts.emplace_back(std::log(static_cast<double>(r.n)), std::log(static_cast<double>(r.scaledarea)));
    ns.push_back(r.n);
  }
  f.npoints = static_cast<int>(pts.size());

  // Local slopes: successive distinct sizes, the first run of each size.
  std::vector<size_t> order(pts.size());
  for (size_t i = 0; i < order.size(); i++) order[i] = i;
  // Sorting indices keeps pts and ns aligned. The sort must be stable so that, among runs of one
  // size, the first in the list comes first and is the one used.
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return ns[a] < ns[b]; });
  for (size_t k = 1, prev = 0; k < order.size(); k++) {
    const size_t a = order[prev], b = order[k];
    // With sizes 32, 32, 64 the second 32 is skipped and the slope runs from the first 32 to 64;
    // without this test the pair 32, 32 would divide by zero.
    if (ns[b] == ns[a]) continue;
    // A scaled area going from 1000 at n = 32 to 5000 at n = 64 gives ln 5 / ln 2 = 2.32.
    f.local.push_back({ns[a], ns[b], (pts[b].second - pts[a].second) / (pts[b].first - pts[a].first)});
    prev = k;
  }

  if (pts.size() < 2) return f;
  const double k = static_cast<double>(pts.size());
  double xbar = 0.0, ybar = 0.0;
  for (const auto& p : pts) {
    xbar += p.first;
    ybar += p.second;
  }
  xbar /= k;
  ybar /= k;
  double sxx = 0.0, sxy = 0.0;
  for (const auto& p : pts) {
    sxx += (p.first - xbar) * (p.first - xbar);
    sxy += (p.first - xbar) * (p.second - ybar);
  }
  if (!(sxx > 0.0)) return f;  // one size only
  f.slope = sxy / sxx;
  f.intercept = ybar - f.slope * xbar;
  // Two points lie exactly on their line and k - 2 would be 0, so the error stays NaN.
  if (pts.size() > 2) {
    double ssr = 0.0;
    for (const auto& p : pts) {
      const double e = p.second - (f.intercept + f.slope * p.first);
      ssr += e * e;
    }
    // Two degrees of freedom are spent on slope and intercept, hence k - 2. Four points with ssr =
    // 0.02 and sxx = 2 give sqrt(0.02 / 2 / 2) = 0.071.
    f.slope_stderr = std::sqrt(ssr / (k - 2.0) / sxx);
  }
  return f;
}

// Fits come in the order in which the iteration counts first appear in runs. scan_svg picks
// colours by this index, which is what ties a line, its markers and its legend entry together. A
// count without a fittable run still gets an entry, with a NaN slope.
std::vector<scan_fit> scan_fits(const std::vector<scan_run>& runs) {
  std::vector<int> seen;
  std::vector<scan_fit> fits;
  for (const scan_run& r : runs) {
    if (std::find(seen.begin(), seen.end(), r.iterations) != seen.end()) continue;
    seen.push_back(r.iterations);
    fits.push_back(scan_fit_iterations(runs, r.iterations));
  }
  return fits;
}

std::string scan_csv(const std::vector<scan_run>& runs) {
  std::string s = "iterations,n,cube_edge,area,scaledarea,processor_ms,wall_ms\n";
  for (const scan_run& r : runs) {
    // Edge and areas are written so that they read back exactly; the times are rounded to six
    // digits.
    s += std::to_string(r.iterations) + "," + std::to_string(r.n) + "," + num(r.edge) + "," + num(r.area) + "," +
         num(r.scaledarea) + "," + fmt(r.processor_ms, 6) + "," + fmt(r.wall_ms, 6) + "\n";
  }
  return s;
}

std::string scan_field_name(const main_functionpars& f) {
  std::string s = "power-" + num(f.power) + (f.julia ? " Julia set of " + json_vec3(f.juliaconst) : " bulb");
  if (f.kind == mt_field_distance) s += ", distance estimate less " + num(f.de_epsilon);
  return s;
}

std::string scan_json(const scan_setup& setup, const std::vector<scan_run>& runs) {
  const marchingtet_pars& b = setup.base;
  std::string s = "{\n";
  s += "  \"field\": \"" + scan_field_name(b.functionpars) + "\",\n";
  s += "  \"box\": {\"min\": " + json_vec3(b.xyz_min) + ", \"max\": " + json_vec3(b.xyz_max) + "},\n";
  s += "  \"threshold\": " + num(b.functionpars.threshold) + ",\n";
  s += "  \"escape_radius\": " + num(b.functionpars.freezethresh) + ",\n";
  s += "  \"backend\": \"" + setup.backend + "\",\n";
  s += "  \"iterations\": " + json_ints(setup.iterations) + ",\n";
  s += "  \"sizes\": " + json_ints(setup.sizes) + ",\n";
  s += "  \"runs\": [";
  for (size_t i = 0; i < runs.size(); i++) {
    const scan_run& r = runs[i];
    s += std::string(i ? "," : "") + "\n    {\"iterations\": " + std::to_string(r.iterations) +
         ", \"n\": " + std::to_string(r.n) + ", \"cube_edge\": " + num(r.edge) + ", \"area\": " + num(r.area) +
         ", \"scaledarea\": " + num(r.scaledarea) + ", \"processor_ms\": " + num_ms(r.processor_ms) +
         ", \"wall_ms\": " + num_ms(r.wall_ms) + "}";
  }
  s += runs.empty() ? "],\n" : "\n  ],\n";
  s += "  \"fits\": [";
  const std::vector<scan_fit> fits = scan_fits(runs);
  for (size_t i = 0; i < fits.size(); i++) {
    const scan_fit& f = fits[i];
    s += std::string(i ? "," : "") + "\n    {\"iterations\": " + std::to_string(f.iterations) +
         ", \"points\": " + std::to_string(f.npoints) + ", \"slope\": " + num(f.slope) +
         ", \"slope_stderr\": " + num(f.slope_stderr) + ", \"intercept\": " + num(f.intercept) +
         ",\n     \"local_slopes\": [";
    for (size_t j = 0; j < f.local.size(); j++)
      s += std::string(j ? ", " : "") + "{\"n_from\": " + std::to_string(f.local[j].n_from) +
           ", \"n_to\": " + std::to_string(f.local[j].n_to) + ", \"slope\": " + num(f.local[j].slope) + "}";
    s += "],\n     \"D\": " + num(f.slope) + ", \"D_stderr\": " + num(f.slope_stderr) + "}";
  }
  s += fits.empty() ? "]\n" : "\n  ]\n";
  s += "}\n";
  return s;
}

namespace {

// The plot's frame in SVG pixels and the log10 ranges it shows.
struct plot_frame {
  double left = 90, top = 70, right = 680, bottom = 520;
  double xlo = 0, xhi = 1, ylo = 0, yhi = 1;
  // Takes the plain value, not its logarithm; n must be above 0 and xhi above xlo. With xlo = 1
  // and xhi = 3, n = 100 lands halfway, at 90 + 0.5 * 590 = 385.
  double X(double n) const { return left + (std::log10(n) - xlo) / (xhi - xlo) * (right - left); }
  // SVG's y axis points down, so the offset is subtracted from bottom to put larger areas higher.
  double Y(double v) const { return bottom - (std::log10(v) - ylo) / (yhi - ylo) * (bottom - top); }
};

const char* const kColours[] = {"#1f77b4", "#d62728", "#2ca02c", "#9467bd",
                                "#ff7f0e", "#8c564b", "#e377c2", "#17becf"};

const char* colour(size_t i) { return kColours[i % (sizeof kColours / sizeof kColours[0])]; }

std::string px(double v) {
  char buf[32];
  snprintf(buf, sizeof buf, "%.2f", v);
  return buf;
}

// A tick label: whole numbers in full, others in %g.
std::string tick_label(double v) {
  // Three digits of %g would show 1000 as 1e+03. The tolerance grows with v because a tick
  // computed with pow may land just off the whole number.
  if (v >= 1.0 && v < 1e15 && std::fabs(v - std::round(v)) < 1e-9 * v) return fmt(std::round(v), 15);
  return fmt(v, 3);
}

void pad_range(double& lo, double& hi) {
  // A single size or area leaves no range, and X or Y would divide by zero; 0.1 on each side
  // centres the point. Otherwise 5% is added at both ends: 1.5 to 2.7 becomes 1.44 to 2.76.
  if (!(hi - lo > 1e-9)) {
    lo -= 0.1;
    hi += 0.1;
    return;
  }
  const double p = 0.05 * (hi - lo);
  lo -= p;
  hi += p;
}

// Values v in [10^lo, 10^hi] of the form m * 10^k, m from mantissas.
std::vector<double> log_ticks(double lo, double hi, const std::vector<double>& mantissas) {
  std::vector<double> t;
  // The exponent range is generous because each candidate is tested below. For lo = 2.8, hi = 4.1
  // and mantissas 1, 2, 5 the ticks are 1000, 2000, 5000 and 10000; they ascend only if the
  // mantissas do.
  for (int k = static_cast<int>(std::floor(lo)) - 1; k <= static_cast<int>(std::ceil(hi)); k++)
    for (double m : mantissas) {
      const double v = m * std::pow(10.0, k);
      const double l = std::log10(v);
      if (l >= lo && l <= hi) t.push_back(v);
    }
  return t;
}

}  // namespace

std::string scan_svg(const scan_setup& setup, const std::vector<scan_run>& runs) {
  const double W = 1000, H = 600;
  plot_frame f;

  std::vector<int> ns;
  double smin = 0, smax = 0;
  bool any = false;
  for (const scan_run& r : runs) {
    if (!fittable(r)) continue;
    ns.push_back(r.n);
    if (!any || r.scaledarea < smin) smin = r.scaledarea;
    if (!any || r.scaledarea > smax) smax = r.scaledarea;
    any = true;
  }
  // The fitted lines' ends stay inside the frame too.
  const std::vector<scan_fit> fits = scan_fits(runs);
  for (const scan_fit& fit : fits) {
    if (!std::isfinite(fit.slope)) continue;
    for (const scan_run& r : runs) {
      if (r.iterations != fit.iterations || !fittable(r)) continue;
      const double v = std::exp(fit.intercept + fit.slope * std::log(static_cast<double>(r.n)));
      smin = std::min(smin, v);
      smax = std::max(smax, v);
    }
  }
  if (ns.empty())
    for (int n : setup.sizes)
      if (n > 0) ns.push_back(n);
  std::sort(ns.begin(), ns.end());
  ns.erase(std::unique(ns.begin(), ns.end()), ns.end());
  f.xlo = ns.empty() ? 0.0 : std::log10(static_cast<double>(ns.front()));
  f.xhi = ns.empty() ? 3.0 : std::log10(static_cast<double>(ns.back()));
  f.ylo = any ? std::log10(smin) : 0.0;
  f.yhi = any ? std::log10(smax) : 3.0;
  pad_range(f.xlo, f.xhi);
  pad_range(f.ylo, f.yhi);

  std::vector<double> xt;
  if (!ns.empty() && ns.size() <= 10)
    for (int n : ns) xt.push_back(n);
  else
    for (double v = 1; v <= 1e9; v *= 2)
      if (std::log10(v) >= f.xlo && std::log10(v) <= f.xhi) xt.push_back(v);
  std::vector<double> yt = log_ticks(f.ylo, f.yhi, {1});
  if (yt.size() < 3) yt = log_ticks(f.ylo, f.yhi, {1, 2, 5});
  if (yt.size() < 2) yt = log_ticks(f.ylo, f.yhi, {1, 1.5, 2, 3, 4, 5, 6, 7, 8, 9});

  const marchingtet_pars& b = setup.base;
  std::string s;
  s += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  s += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + fmt(W) + "\" height=\"" + fmt(H) +
       "\" viewBox=\"0 0 " + fmt(W) + " " + fmt(H) + "\" font-family=\"DejaVu Sans, Arial, sans-serif\">\n";
  s += "<rect width=\"" + fmt(W) + "\" height=\"" + fmt(H) + "\" fill=\"#ffffff\"/>\n";
  s += "<text class=\"title\" x=\"" + px(W / 2) +
       "\" y=\"28\" text-anchor=\"middle\" font-size=\"17\">Area scan of the " +
       xml_escaped(scan_field_name(b.functionpars)) + ": scaled area against cubes a side</text>\n";
  s += "<text class=\"subtitle\" x=\"" + px(W / 2) + "\" y=\"50\" text-anchor=\"middle\" font-size=\"13\">" +
       xml_escaped("box " + vec3(b.xyz_min) + " to " + vec3(b.xyz_max) + ", threshold " +
                   fmt(b.functionpars.threshold) + ", escape radius " + fmt(b.functionpars.freezethresh) + "; " +
                   (setup.backend == "gpu" ? "GPU pipeline" : "host mesher") + " area pass") +
       "</text>\n";

  // Grid, ticks and labels.
  s += "<g class=\"grid\" stroke=\"#dddddd\" stroke-width=\"1\">\n";
  for (double v : xt)
    s += "<line x1=\"" + px(f.X(v)) + "\" y1=\"" + px(f.top) + "\" x2=\"" + px(f.X(v)) + "\" y2=\"" + px(f.bottom) +
         "\"/>\n";
  for (double v : yt)
    s += "<line x1=\"" + px(f.left) + "\" y1=\"" + px(f.Y(v)) + "\" x2=\"" + px(f.right) + "\" y2=\"" + px(f.Y(v)) +
         "\"/>\n";
  s += "</g>\n";
  s += "<rect class=\"frame\" x=\"" + px(f.left) + "\" y=\"" + px(f.top) + "\" width=\"" + px(f.right - f.left) +
       "\" height=\"" + px(f.bottom - f.top) + "\" fill=\"none\" stroke=\"#000000\" stroke-width=\"1\"/>\n";
  s += "<g class=\"xticks\" font-size=\"12\" text-anchor=\"middle\">\n";
  for (double v : xt)
    s += "<line x1=\"" + px(f.X(v)) + "\" y1=\"" + px(f.bottom) + "\" x2=\"" + px(f.X(v)) + "\" y2=\"" +
         px(f.bottom + 6) + "\" stroke=\"#000000\"/><text x=\"" + px(f.X(v)) + "\" y=\"" + px(f.bottom + 21) +
         "\">" + tick_label(v) + "</text>\n";
  s += "</g>\n";
  s += "<g class=\"yticks\" font-size=\"12\" text-anchor=\"end\">\n";
  for (double v : yt)
    s += "<line x1=\"" + px(f.left - 6) + "\" y1=\"" + px(f.Y(v)) + "\" x2=\"" + px(f.left) + "\" y2=\"" +
         px(f.Y(v)) + "\" stroke=\"#000000\"/><text x=\"" + px(f.left - 9) + "\" y=\"" + px(f.Y(v) + 4) + "\">" +
         tick_label(v) + "</text>\n";
  s += "</g>\n";
  s += "<text class=\"xlabel\" x=\"" + px((f.left + f.right) / 2) + "\" y=\"" + px(f.bottom + 46) +
       "\" text-anchor=\"middle\" font-size=\"13\">cubes a side n (cube edge d = box width / n), log scale</text>\n";
  s += "<text class=\"ylabel\" transform=\"translate(22 " + px((f.top + f.bottom) / 2) +
       ") rotate(-90)\" text-anchor=\"middle\" font-size=\"13\">scaled area = area / d\u00b2 (cube faces), log "
       "scale</text>\n";

  // Series: the fitted lines under the markers.
  s += "<g class=\"fits\" stroke-width=\"1.5\" stroke-dasharray=\"7 4\">\n";
  for (size_t i = 0; i < fits.size(); i++) {
    const scan_fit& fit = fits[i];
    if (!std::isfinite(fit.slope)) continue;
    int nlo = 0, nhi = 0;
    for (const scan_run& r : runs) {
      if (r.iterations != fit.iterations || !fittable(r)) continue;
      if (nlo == 0 || r.n < nlo) nlo = r.n;
      if (r.n > nhi) nhi = r.n;
    }
    const double vlo = std::exp(fit.intercept + fit.slope * std::log(static_cast<double>(nlo)));
    const double vhi = std::exp(fit.intercept + fit.slope * std::log(static_cast<double>(nhi)));
    s += "<line class=\"fit\" data-iterations=\"" + std::to_string(fit.iterations) + "\" x1=\"" + px(f.X(nlo)) +
         "\" y1=\"" + px(f.Y(vlo)) + "\" x2=\"" + px(f.X(nhi)) + "\" y2=\"" + px(f.Y(vhi)) + "\" stroke=\"" +
         colour(i) + "\"/>\n";
  }
  s += "</g>\n";
  s += "<g class=\"markers\">\n";
  for (size_t i = 0; i < fits.size(); i++)
    for (const scan_run& r : runs) {
      if (r.iterations != fits[i].iterations || !fittable(r)) continue;
      s += "<circle class=\"marker\" data-iterations=\"" + std::to_string(r.iterations) + "\" data-n=\"" +
           std::to_string(r.n) + "\" cx=\"" + px(f.X(r.n)) + "\" cy=\"" + px(f.Y(r.scaledarea)) +
           "\" r=\"5\" fill=\"" + colour(i) + "\"/>\n";
    }
  s += "</g>\n";

  // Legend, right of the plot.
  const double lx = f.right + 24;
  double ly = f.top + 10;
  s += "<g class=\"legend\" font-size=\"13\">\n";
  s += "<text x=\"" + px(lx) + "\" y=\"" + px(ly) + "\" font-weight=\"bold\">fitted dimension D</text>\n";
  for (size_t i = 0; i < fits.size(); i++) {
    ly += 24;
    s += "<line x1=\"" + px(lx) + "\" y1=\"" + px(ly - 4) + "\" x2=\"" + px(lx + 28) + "\" y2=\"" + px(ly - 4) +
         "\" stroke=\"" + colour(i) + "\" stroke-width=\"1.5\" stroke-dasharray=\"7 4\"/>";
    s += "<circle cx=\"" + px(lx + 14) + "\" cy=\"" + px(ly - 4) + "\" r=\"5\" fill=\"" + colour(i) + "\"/>";
    s += "<text class=\"legend-entry\" x=\"" + px(lx + 36) + "\" y=\"" + px(ly) + "\">" +
         std::to_string(fits[i].iterations) + " iterations: " + xml_escaped(d_text(fits[i])) + "</text>\n";
  }
  ly += 34;
  for (const char* line : {"D: least-squares slope of", "ln(scaled area) against ln(n);",
                           "\u00b1 its standard error.", "A smooth surface gives D = 2."}) {
    s += "<text x=\"" + px(lx) + "\" y=\"" + px(ly) + "\" font-size=\"11\" fill=\"#444444\">" + line + "</text>\n";
    ly += 15;
  }
  s += "</g>\n";
  s += "</svg>\n";
  return s;
}

std::string scan_powers_csv(const std::vector<scan_power_result>& results) {
  std::string s = "power,iterations,points,D,D_stderr,local_slopes\n";
  for (const scan_power_result& p : results) {
    for (const scan_fit& f : p.fits) {
      std::string local;
      for (const scan_local_slope& l : f.local)
        local += (local.empty() ? "" : " ") + std::to_string(l.n_from) + "-" + std::to_string(l.n_to) + ":" +
                 fmt(l.slope, 4);
      s += num(p.power) + "," + std::to_string(f.iterations) + "," + std::to_string(f.npoints) + "," + num(f.slope) +
           "," + num(f.slope_stderr) + "," + local + "\n";
    }
  }
  return s;
}

std::string scan_powers_json(const scan_setup& setup, const std::vector<scan_power_result>& results) {
  std::string s = "{\n  \"field\": \"" + scan_field_name(setup.base.functionpars) + "\",\n  \"powers\": [";
  for (size_t i = 0; i < results.size(); i++) {
    s += std::string(i ? "," : "") + "\n    {\"power\": " + num(results[i].power) + ", \"fits\": [";
    for (size_t j = 0; j < results[i].fits.size(); j++) {
      const scan_fit& f = results[i].fits[j];
      s += std::string(j ? ", " : "") + "{\"iterations\": " + std::to_string(f.iterations) +
           ", \"points\": " + std::to_string(f.npoints) + ", \"D\": " + num(f.slope) +
           ", \"D_stderr\": " + num(f.slope_stderr) + ", \"local_slopes\": [";
      for (size_t k = 0; k < f.local.size(); k++)
        s += std::string(k ? ", " : "") + "{\"n_from\": " + std::to_string(f.local[k].n_from) +
             ", \"n_to\": " + std::to_string(f.local[k].n_to) + ", \"slope\": " + num(f.local[k].slope) + "}";
      s += "]}";
    }
    s += "]}";
  }
  s += results.empty() ? "]\n}\n" : "\n  ]\n}\n";
  return s;
}

std::string scan_powers_svg(const std::vector<scan_power_result>& results) {
  const double W = 800, H = 500, left = 80, right = 620, top = 60, bottom = 430;
  double plo = 0, phi = 1, dlo = 2, dhi = 3;
  bool any = false;
  std::vector<int> its;
  for (const scan_power_result& p : results) {
    for (const scan_fit& f : p.fits) {
      if (std::find(its.begin(), its.end(), f.iterations) == its.end()) its.push_back(f.iterations);
      if (!std::isfinite(f.slope)) continue;
      if (!any) {
        plo = phi = p.power;
        dlo = dhi = f.slope;
      }
      plo = std::min(plo, static_cast<double>(p.power));
      phi = std::max(phi, static_cast<double>(p.power));
      dlo = std::min(dlo, f.slope);
      dhi = std::max(dhi, f.slope);
      any = true;
    }
  }
  pad_range(plo, phi);
  pad_range(dlo, dhi);
  auto X = [&](double v) { return left + (v - plo) / (phi - plo) * (right - left); };
  auto Y = [&](double v) { return bottom - (v - dlo) / (dhi - dlo) * (bottom - top); };
  std::string s = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  s += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + fmt(W) + "\" height=\"" + fmt(H) + "\" viewBox=\"0 0 " +
       fmt(W) + " " + fmt(H) + "\" font-family=\"DejaVu Sans, Arial, sans-serif\">\n";
  s += "<rect width=\"" + fmt(W) + "\" height=\"" + fmt(H) + "\" fill=\"#ffffff\"/>\n";
  s += "<text class=\"title\" x=\"" + px(W / 2) +
       "\" y=\"30\" text-anchor=\"middle\" font-size=\"17\">Fitted D of the area scan against the power</text>\n";
  s += "<rect x=\"" + px(left) + "\" y=\"" + px(top) + "\" width=\"" + px(right - left) + "\" height=\"" +
       px(bottom - top) + "\" fill=\"none\" stroke=\"#000000\"/>\n";
  for (int k = 0; k <= 5; k++) {
    const double pv = plo + (phi - plo) * k / 5.0, dv = dlo + (dhi - dlo) * k / 5.0;
    s += "<text x=\"" + px(X(pv)) + "\" y=\"" + px(bottom + 20) + "\" text-anchor=\"middle\" font-size=\"12\">" +
         fmt(pv, 3) + "</text>\n";
    s += "<text x=\"" + px(left - 8) + "\" y=\"" + px(Y(dv) + 4) + "\" text-anchor=\"end\" font-size=\"12\">" +
         fmt(dv, 3) + "</text>\n";
  }
  s += "<text x=\"" + px((left + right) / 2) + "\" y=\"" + px(bottom + 45) +
       "\" text-anchor=\"middle\" font-size=\"14\">power</text>\n";
  s += "<text x=\"20\" y=\"" + px((top + bottom) / 2) + "\" text-anchor=\"middle\" font-size=\"14\" transform=\"rotate(-90 20 " +
       px((top + bottom) / 2) + ")\">D</text>\n";
  for (size_t i = 0; i < its.size(); i++) {
    std::string line;
    for (const scan_power_result& p : results)
      for (const scan_fit& f : p.fits)
        if (f.iterations == its[i] && std::isfinite(f.slope)) {
          line += (line.empty() ? "" : " ") + px(X(p.power)) + "," + px(Y(f.slope));
          s += "<circle class=\"marker\" data-power=\"" + num(p.power) + "\" data-iterations=\"" +
               std::to_string(its[i]) + "\" cx=\"" + px(X(p.power)) + "\" cy=\"" + px(Y(f.slope)) +
               "\" r=\"4\" fill=\"" + colour(i) + "\"/>\n";
        }
    if (!line.empty())
      s += "<polyline fill=\"none\" stroke=\"" + std::string(colour(i)) + "\" points=\"" + line + "\"/>\n";
    s += "<text x=\"" + px(right + 20) + "\" y=\"" + px(top + 20 + 20 * static_cast<double>(i)) +
         "\" font-size=\"13\" fill=\"" + colour(i) + "\">" + std::to_string(its[i]) + " iterations</text>\n";
  }
  s += "</svg>\n";
  return s;
}

namespace {

int save_files(const std::vector<std::pair<std::string, std::string>>& files, std::string* failed) {
  for (const auto& file : files) {
    outputfile out;
    bool ok = out.open(file.first.c_str()) == mt_status_success;
    if (ok) ok = std::fwrite(file.second.data(), 1, file.second.size(), out.stream()) == file.second.size();
    if (ok) ok = out.commit() == mt_status_success;
    if (!ok) {
      out.abandon();
      if (failed != nullptr) *failed = file.first;
      return mt_status_writefailed;
    }
  }
  return mt_status_success;
}

}  // namespace

int scan_save(const std::string& prefix, const scan_setup& setup, const std::vector<scan_run>& runs,
              std::string* failed) {
  return save_files({{prefix + ".csv", scan_csv(runs)},
                     {prefix + ".json", scan_json(setup, runs)},
                     {prefix + ".svg", scan_svg(setup, runs)}},
                    failed);
}

int scan_save_powers(const std::string& prefix, const scan_setup& setup,
                     const std::vector<scan_power_result>& results, std::string* failed) {
  return save_files({{prefix + ".csv", scan_powers_csv(results)},
                     {prefix + ".json", scan_powers_json(setup, results)},
                     {prefix + ".svg", scan_powers_svg(results)}},
                    failed);
}

}  // namespace fractallevelset
}  // namespace vyncuda
