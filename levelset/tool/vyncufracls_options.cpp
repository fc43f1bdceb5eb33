#include "vyncufracls_options.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace vyncuda {
namespace fractallevelset {

namespace {

// Matches the whole word, case included. On false b keeps its earlier value, and "auto" is stored
// as it stands, to be resolved by the caller.
bool parse_backend(const char* s, mt_backend& b) {
  if (std::strcmp(s, "auto") == 0) {
    b = mt_backend_auto;
  } else if (std::strcmp(s, "gpu") == 0) {
    b = mt_backend_gpu;
  } else if (std::strcmp(s, "cpu") == 0) {
    b = mt_backend_cpu;
  } else {
    return false;
  }
  return true;
}

// A whole decimal number in [lo, hi].
bool parse_count(const char* s, long lo, long hi, long& n) {
  // strtol would skip leading blanks and accept a sign, so the first character must be a digit: "
  // 5", "+5", "-5" and the empty string all end here.
  if (*s < '0' || *s > '9') return false;
  char* end = nullptr;
  const long v = std::strtol(s, &end, 10);
  // strtol stops at the first character it cannot use, so "8x" leaves end on the x and is refused.
  // A number too large for long comes back as LONG_MAX, which is above each hi the table passes.
  if (*end != '\0' || v < lo || v > hi) return false;
  n = v;
  return true;
}

// Comma-separated whole numbers in [lo, hi], at least one.
bool parse_count_list(const char* s, long lo, long hi, std::vector<int>& out) {
  std::vector<int> v;
  std::string item;
  // The loop also visits the terminating null, so the last item is closed by the same code as the
  // items before a comma: "32,64" stores 32 at the comma and 64 at the null.
  for (const char* p = s;; p++) {
    if (*p != ',' && *p != '\0') {
      item += *p;
      continue;
    }
    long n = 0;
    // An empty item is not a number, which refuses "", "32," and "32,,64".
    if (!parse_count(item.c_str(), lo, hi, n)) return false;
    v.push_back(static_cast<int>(n));
    item.clear();
    if (*p == '\0') break;
  }
  // Assigned only when every item was good. A repeated option therefore replaces the earlier list
  // instead of adding to it; duplicates within one list are kept, in the order given.
  out = v;
  return true;
}

// A finite decimal number in (lo, hi] (or [lo, hi] when lo_ok).
bool parse_real(const char* s, double lo, double hi, bool lo_ok, float& x) {
  if (*s == '\0') return false;
  char* end = nullptr;
  const double v = std::strtod(s, &end);
  if (*end != '\0' || !(v <= hi) || !(lo_ok ? v >= lo : v > lo)) return false;
  x = static_cast<float>(v);
  return true;
}

// A finite decimal number above 0.
bool parse_positive(const char* s, float& x) {
  if (*s == '\0') return false;
  char* end = nullptr;
  const double v = std::strtod(s, &end);
  if (*end != '\0' || !std::isfinite(v) || !(v > 0.0) || !std::isfinite(static_cast<float>(v))) return false;
  x = static_cast<float>(v);
  return true;
}

// Comma-separated finite decimal numbers: exactly count of them, or at least
// one when count is 0 (each above 0 when positive).
bool parse_real_list(const char* s, size_t count, bool positive, std::vector<float>& out) {
  std::vector<float> v;
  std::string item;
  for (const char* p = s;; p++) {
    if (*p != ',' && *p != '\0') {
      item += *p;
      continue;
    }
    float x = 0.0f;
    if (positive) {
      if (!parse_positive(item.c_str(), x)) return false;
    } else {
      char* end = nullptr;
      const double d = std::strtod(item.c_str(), &end);
      if (item.empty() || *end != '\0' || !std::isfinite(static_cast<float>(d))) return false;
      x = static_cast<float>(d);
    }
    v.push_back(x);
    item.clear();
    if (*p == '\0') break;
  }
  if (count != 0 && v.size() != count) return false;
  out = v;
  return true;
}

// One option. apply() takes the value (null for a flag) and returns false,
// after printing "<caller> error: ...", when the value is refused.
struct option_row {
  const char* name;  // "--threads"
  // When false, find_row does not accept "--name=value" for this row and apply() gets null.
  bool takes_value;
  mt_option_scope scope;
  bool (*apply)(const char* value, mt_cmdline_options& o, const char* caller);
  const char* help;  // the line --help prints, ending in a newline
};

const option_row kOptions[] = {
    {"--backend", true, mt_option_everywhere,
     [](const char* v, mt_cmdline_options& o, const char* caller) {
       if (parse_backend(v, o.choice.backend)) return true;
       fprintf(stderr, "%s error: --backend takes auto, gpu or cpu, not '%s'\n", caller, v);
       return false;
     },
     "  --backend auto|gpu|cpu  gpu pipeline, cpu host mesher; auto (default): gpu with CUDA and a device\n"},
    {"--threads", true, mt_option_everywhere,
     [](const char* v, mt_cmdline_options& o, const char* caller) {
       long n = 0;
       if (parse_count(v, 0, 4096, n)) {
         o.choice.nthreads = static_cast<int>(n);
         return true;
       }
       fprintf(stderr, "%s error: --threads takes a count from 0 (every hardware thread) to 4096, not '%s'\n", caller, v);
       return false;
     },
     "  --threads N             host threads, 0 (the default) for every hardware thread\n"},
    {"--progress", false, mt_option_toolonly,
     [](const char*, mt_cmdline_options& o, const char*) {
       o.progress = true;
       return true;
     },
     "  --progress              progress and summary on standard error even when it is not a terminal\n"},
    {"--quiet", false, mt_option_toolonly,
     [](const char*, mt_cmdline_options& o, const char*) {
       o.quiet = true;
       return true;
     },
     "  --quiet                 no progress and no summary\n"},
    {"--preview", true, mt_option_toolonly,
     [](const char* v, mt_cmdline_options& o, const char* caller) {
       // A value starting with "--" is the next option, the path forgotten
       // before it: taken as the path it would become a PNG named like it.
       if (*v != '\0' && std::strncmp(v, "--", 2) != 0) {
         o.preview = v;
         return true;
       }
       if (*v == '\0')
         fprintf(stderr, "%s error: --preview takes the path of a PNG file\n", caller);
       else
         fprintf(stderr, "%s error: --preview takes the path of a PNG file, not the option '%s'\n", caller, v);
       return false;
     },
     "  --preview FILE.png      also draw a shaded picture of the mesh into FILE.png\n"},
    {"--preview-size", true, mt_option_toolonly,
     [](const char* v, mt_cmdline_options& o, const char* caller) {
       long n = 0;
       if (parse_count(v, 16, 4096, n)) {
         o.preview_size = static_cast<int>(n);
         return true;
       }
       fprintf(stderr, "%s error: --preview-size takes a count of pixels from 16 to 4096, not '%s'\n", caller, v);
       return false;
     },
     "  --preview-size N        the preview's width and height in pixels, 1024 by default\n"},
    {"--version", false, mt_option_toolonly,
     [](const char*, mt_cmdline_options& o, const char*) {
       o.version = true;
       return true;
     },
     "  --version               print the version, build, field instruction set, SLEEF and compiler\n"},
    {"--scan", true, mt_option_toolonly,
     [](const char* v, mt_cmdline_options& o, const char* caller) {
       // A prefix starting with '-' is an option the prefix was forgotten before.
       if (*v != '\0' && *v != '-') {
         o.scan = true;
         o.scan_prefix = v;
         return true;
       }
       fprintf(stderr, "%s error: --scan takes a file name prefix, not '%s'\n", caller, v);
       return false;
     },
     "  --scan PREFIX           the area scan instead of a mesh, written to PREFIX.csv, .json and .svg\n"},
    {"--scan-iterations", true, mt_option_toolonly,
     [](const char* v, mt_cmdline_options& o, const char* caller) {
       if (parse_count_list(v, 1, 1000000, o.scan_iterations)) return true;
       fprintf(stderr, "%s error: --scan-iterations takes comma-separated counts from 1 to 1000000, not '%s'\n",
               caller, v);
       return false;
     },
     "  --scan-iterations LIST  the scan's iteration counts, comma-separated (default 32,64,128,256)\n"},
    {"--scan-sizes", true, mt_option_toolonly,
     [](const char* v, mt_cmdline_options& o, const char* caller) {
       // 2048^3 cubes is the largest power-of-two grid the passes can launch.
       if (parse_count_list(v, 1, 2048, o.scan_sizes)) return true;
       fprintf(stderr, "%s error: --scan-sizes takes comma-separated counts from 1 to 2048, not '%s'\n", caller,
               v);
       return false;
     },
     "  --scan-sizes LIST       the scan's cubes a side, comma-separated (default 32,64,128,256,512)\n"},
    {"--format", true, mt_option_toolonly,
     [](const char* v, mt_cmdline_options& o, const char* caller) {
       if (mt_meshformat_parse(v, o.format)) {
         o.format_given = true;
         return true;
       }
       fprintf(stderr, "%s error: --format takes ascii-stl, binary-stl, ply, obj, 3mf, glb or html, not '%s'\n",
               caller, v);
       return false;
     },
     "  --format F              ascii-stl, binary-stl, ply, obj, 3mf, glb or html (default: by the output's extension)\n"},
    {"--ascii", false, mt_option_toolonly,
     [](const char*, mt_cmdline_options& o, const char*) {
       o.ascii = true;
       return true;
     },
     "  --ascii                 text PLY instead of binary little-endian\n"},
    {"--boundary", true, mt_option_toolonly,
     [](const char* v, mt_cmdline_options& o, const char* caller) {
       if (std::strcmp(v, "open") == 0 || std::strcmp(v, "closed") == 0) {
         o.boundary = v[0] == 'c' ? 1 : 0;
         return true;
       }
       fprintf(stderr, "%s error: --boundary takes open or closed, not '%s'\n", caller, v);
       return false;
     },
     "  --boundary open|closed  closed: the surface is closed where the solid meets the box (ply, obj, 3mf)\n"},
    {"--refine", true, mt_option_toolonly,
     [](const char* v, mt_cmdline_options& o, const char* caller) {
       long n = 0;
       if (parse_count(v, 0, 24, n)) {
         o.refine = static_cast<int>(n);
         return true;
       }
       fprintf(stderr, "%s error: --refine takes a count of bisection steps from 0 to 24, not '%s'\n", caller, v);
       return false;
     },
     "  --refine K              K bisection steps per vertex along its edge, 0 to 24 (4 for welded meshes)\n"},
    {"--simplify", true, mt_option_toolonly,
     [](const char* v, mt_cmdline_options& o, const char* caller) {
       if (parse_real(v, 0.0, 1.0, false, o.simplify)) return true;
       fprintf(stderr, "%s error: --simplify takes a fraction of the triangles above 0 and up to 1, not '%s'\n",
               caller, v);
       return false;
     },
     "  --simplify R            keep about the fraction R of the triangles (quadric simplification)\n"},
    {"--simplify-error", true, mt_option_toolonly,
     [](const char* v, mt_cmdline_options& o, const char* caller) {
       if (parse_real(v, 0.0, 1.0, true, o.simplify_error)) return true;
       fprintf(stderr, "%s error: --simplify-error takes a fraction of the box's largest side from 0 to 1, not '%s'\n",
               caller, v);
       return false;
     },
     "  --simplify-error E      simplify as far as a deviation of E times the box's largest side\n"},
    {"--size-mm", true, mt_option_toolonly,
     [](const char* v, mt_cmdline_options& o, const char* caller) {
       if (parse_real(v, 0.0, 1e9, false, o.size_mm)) return true;
       fprintf(stderr, "%s error: --size-mm takes a length in millimetres above 0, not '%s'\n", caller, v);
       return false;
     },
     "  --size-mm S             scale the output so that its largest extent is S millimetres\n"},
    {"--scale", true, mt_option_toolonly,
     [](const char* v, mt_cmdline_options& o, const char* caller) {
       if (parse_real(v, 0.0, 1e9, false, o.scale)) {
         o.scale_given = true;
         return true;
       }
       fprintf(stderr, "%s error: --scale takes a factor above 0, not '%s'\n", caller, v);
       return false;
     },
     "  --scale F               multiply every coordinate by F (after --size-mm)\n"},
    {"--color", true, mt_option_toolonly,
     [](const char* v, mt_cmdline_options& o, const char* caller) {
       if (mt_color_mode_parse(v, o.color)) return true;
       fprintf(stderr, "%s error: --color takes trap, escape, height or none, not '%s'\n", caller, v);
       return false;
     },
     "  --color MODE            vertex colours: trap (orbit's smallest radius), escape (smooth count), height, none\n"},
    {"--color-axis", true, mt_option_toolonly,
     [](const char* v, mt_cmdline_options& o, const char* caller) {
       if ((v[0] == 'x' || v[0] == 'y' || v[0] == 'z') && v[1] == '\0') {
         o.color_axis = v[0] - 'x';
         return true;
       }
       fprintf(stderr, "%s error: --color-axis takes x, y or z, not '%s'\n", caller, v);
       return false;
     },
     "  --color-axis x|y|z      the coordinate --color height follows (y by default)\n"},
    {"--palette", true, mt_option_toolonly,
     [](const char* v, mt_cmdline_options& o, const char* caller) {
       if (mt_palette_parse(v, o.palette)) return true;
       fprintf(stderr, "%s error: --palette takes viridis, magma or grey, not '%s'\n", caller, v);
       return false;
     },
     "  --palette NAME          the colour map: viridis (default), magma or grey\n"},
    {"--color-range", true, mt_option_toolonly,
     [](const char* v, mt_cmdline_options& o, const char* caller) {
       const char* comma = std::strchr(v, ',');
       if (comma != nullptr) {
         const std::string a(v, comma);
         float lo = 0.0f, hi = 0.0f;
         if (parse_real(a.c_str(), -1e30, 1e30, true, lo) && parse_real(comma + 1, -1e30, 1e30, true, hi) && lo < hi) {
           o.color_lo = lo;
           o.color_hi = hi;
           o.color_range_given = true;
           return true;
         }
       }
       fprintf(stderr, "%s error: --color-range takes LO,HI with LO below HI, not '%s'\n", caller, v);
       return false;
     },
     "  --color-range LO,HI     the values mapped to the colour map's ends (default: the mesh's own range)\n"},
    {"--normals", false, mt_option_toolonly,
     [](const char*, mt_cmdline_options& o, const char*) {
       o.normals = true;
       return true;
     },
     "  --normals               per-vertex unit normals (area-weighted): ply, obj, glb, html\n"},
    {"--viewer", true, mt_option_toolonly,
     [](const char* v, mt_cmdline_options& o, const char* caller) {
       if (*v != '\0' && *v != '-') {
         o.viewer = v;
         return true;
       }
       fprintf(stderr, "%s error: --viewer takes the path of an HTML file, not '%s'\n", caller, v);
       return false;
     },
     "  --viewer FILE.html      also write a page that shows the mesh in a browser, offline\n"},
    {"--power", true, mt_option_toolonly,
     [](const char* v, mt_cmdline_options& o, const char* caller) {
       if (parse_positive(v, o.power)) return true;
       fprintf(stderr, "%s error: --power takes a finite power above 0, not '%s'\n", caller, v);
       return false;
     },
     "  --power P               the map's power, a finite number above 0 (default 8)\n"},
    {"--julia", true, mt_option_toolonly,
     [](const char* v, mt_cmdline_options& o, const char* caller) {
       std::vector<float> c;
       if (parse_real_list(v, 3, false, c)) {
         o.julia = true;
         for (int k = 0; k < 3; k++) o.julia_c[k] = c[k];
         return true;
       }
       fprintf(stderr, "%s error: --julia takes a constant X,Y,Z of three finite numbers, not '%s'\n", caller, v);
       return false;
     },
     "  --julia X,Y,Z           the Julia set of that constant instead of the bulb\n"},
    {"--field", true, mt_option_toolonly,
     [](const char* v, mt_cmdline_options& o, const char* caller) {
       if (std::strcmp(v, "escape") == 0 || std::strcmp(v, "distance") == 0) {
         o.field = v[0] == 'd' ? mt_field_distance : mt_field_escape;
         return true;
       }
       fprintf(stderr, "%s error: --field takes escape or distance, not '%s'\n", caller, v);
       return false;
     },
     "  --field escape|distance the escape-time field (default) or the distance estimate\n"},
    {"--de-epsilon", true, mt_option_toolonly,
     [](const char* v, mt_cmdline_options& o, const char* caller) {
       if (parse_positive(v, o.de_epsilon)) return true;
       fprintf(stderr, "%s error: --de-epsilon takes a finite length above 0, not '%s'\n", caller, v);
       return false;
     },
     "  --de-epsilon E          the distance field's level (default half the smallest cell edge)\n"},
    {"--scan-powers", true, mt_option_toolonly,
     [](const char* v, mt_cmdline_options& o, const char* caller) {
       if (parse_real_list(v, 0, true, o.scan_powers)) return true;
       fprintf(stderr, "%s error: --scan-powers takes comma-separated finite powers above 0, not '%s'\n", caller,
               v);
       return false;
     },
     "  --scan-powers LIST      the scan over these powers, comma-separated, one set of files each\n"},
    {"--keep-largest", false, mt_option_toolonly,
     [](const char*, mt_cmdline_options& o, const char*) {
       o.keep_largest = true;
       return true;
     },
     "  --keep-largest          write only the largest connected body (by volume)\n"},
    {"--min-part", true, mt_option_toolonly,
     [](const char* v, mt_cmdline_options& o, const char* caller) {
       if (parse_real(v, 0.0, 1.0, true, o.min_part)) return true;
       fprintf(stderr, "%s error: --min-part takes a fraction of the largest body's volume from 0 to 1, not '%s'\n",
               caller, v);
       return false;
     },
     "  --min-part V            drop bodies under V times the largest body's volume\n"},
    {"--base", true, mt_option_toolonly,
     [](const char* v, mt_cmdline_options& o, const char* caller) {
       if (parse_real(v, 0.0, 1e9, false, o.base)) return true;
       fprintf(stderr, "%s error: --base takes a height above 0, not '%s'\n", caller, v);
       return false;
     },
     "  --base H                cut H (mm with --size-mm, else box units) above the lowest point, cap it flat\n"},
    {"--build-axis", true, mt_option_toolonly,
     [](const char* v, mt_cmdline_options& o, const char* caller) {
       if ((v[0] == 'x' || v[0] == 'y' || v[0] == 'z') && v[1] == '\0') {
         o.build_axis = v[0] - 'x';
         return true;
       }
       fprintf(stderr, "%s error: --build-axis takes x, y or z, not '%s'\n", caller, v);
       return false;
     },
     "  --build-axis x|y|z      the direction that is up for --base (default z)\n"},
    {"--print", true, mt_option_toolonly,
     [](const char* v, mt_cmdline_options& o, const char* caller) {
       if (parse_real(v, 0.0, 1e9, false, o.print_mm)) return true;
       fprintf(stderr, "%s error: --print takes a size in millimetres above 0, not '%s'\n", caller, v);
       return false;
     },
     "  --print S               ready to slice: the largest body, a 1 mm base, S mm, 3MF or binary STL\n"},
    {"--help", false, mt_option_everywhere,
     [](const char*, mt_cmdline_options& o, const char*) {
       o.help = true;
       return true;
     },
     "  --help                  print this help\n"},
};

// A null list counts as empty. Flags are compared whole, so an own flag written as "--flag=value"
// is not recognised here and goes on to the table.
bool listed(const char* a, const char* const* flags) {
  for (; flags != nullptr && *flags != nullptr; flags++)
    if (std::strcmp(a, *flags) == 0) return true;
  return false;
}

// A tool-only row is invisible when the caller asks for the common scope, so that option is then
// reported as unknown rather than ignored.
bool in_scope(const option_row& row, mt_option_scope scope) {
  return row.scope == mt_option_everywhere || row.scope == scope;
}

// The row named by a ("--name" or "--name=value"), with *value set to what
// follows '=' (or null); null when no row of the scope has that name.
const option_row* find_row(const char* a, mt_option_scope scope, const char** value) {
  if (std::strcmp(a, "-h") == 0) a = "--help";
  for (const option_row& row : kOptions) {
    if (!in_scope(row, scope)) continue;
    const size_t n = std::strlen(row.name);
    // This compares only the first n characters; the character after them decides. "--scan-sizes"
    // agrees with "--scan" over 6 characters, but a[6] is '-', so neither test below holds and the
    // search moves on to the longer name.
    if (std::strncmp(a, row.name, n) != 0) continue;
    if (a[n] == '\0') {
      *value = nullptr;
      return &row;
    }
    // The value may be empty, as in "--preview=", and is left for apply() to judge. A flag with a
    // value, such as "--quiet=1", matches no row.
    if (a[n] == '=' && row.takes_value) {
      *value = a + n + 1;
      return &row;
    }
  }
  return nullptr;
}

// Edit distance between a and b, a swap of two neighbours counting as one
// edit (the commonest slip in typing an option).
size_t edit_distance(const std::string& a, const std::string& b) {
  std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
  for (size_t i = 0; i <= a.size(); i++) d[i][0] = i;
  for (size_t j = 0; j <= b.size(); j++) d[0][j] = j;
  for (size_t i = 1; i <= a.size(); i++) {
    for (size_t j = 1; j <= b.size(); j++) {
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  }
  return d[a.size()][b.size()];
}

// The option of the scope that an unknown one most likely meant: one the
// name starts (at least "--" and two letters), or the nearest within a
// couple of edits; null when none is that close.
const char* closest_option(const char* a, mt_option_scope scope) {
  std::string name = a;
  const size_t eq = name.find('=');
  if (eq != std::string::npos) name.resize(eq);
  if (name.size() >= 4)
    for (const option_row& row : kOptions)
      if (in_scope(row, scope) && std::strncmp(row.name, name.c_str(), name.size()) == 0) return row.name;
  const char* best = nullptr;
  size_t bestd = 3;  // more edits than this is another word
  for (const option_row& row : kOptions) {
    if (!in_scope(row, scope)) continue;
    const size_t d = edit_distance(name, row.name);
    if (d < bestd) {
      bestd = d;
      best = row.name;
    }
  }
  return best;
}

}  // namespace

int mt_parse_cmdline_options(int& argc, char** argv, mt_cmdline_options& out, const char* caller,
                             const char* const* own_flags, mt_option_scope scope) {
  mt_cmdline_options opt = out;
  std::vector<char*> kept;
  kept.push_back(argv[0]);
  bool options_end = false;
  for (int i = 1; i < argc; i++) {
    const char* a = argv[i];
    if (options_end || a[0] != '-' || a[1] == '\0' || listed(a, own_flags)) {
      kept.push_back(argv[i]);
      continue;
    }
    if (std::strcmp(a, "--") == 0) {
      options_end = true;
      continue;
    }
    const char* value = nullptr;
    const option_row* row = find_row(a, scope, &value);
    if (row == nullptr) {
      if (const char* near = closest_option(a, scope))
        fprintf(stderr, "%s error: unknown option %s (did you mean %s?)\n", caller, a, near);
      else
        fprintf(stderr, "%s error: unknown option %s\n", caller, a);
      return -1;
    }
    if (row->takes_value && value == nullptr) value = i + 1 < argc ? argv[++i] : "";
    if (!row->apply(value, opt, caller)) return -1;
  }
  for (size_t k = 0; k < kept.size(); k++) argv[k] = kept[k];
  // Terminated as main's argv is, writing only inside the caller's array.
  if (static_cast<int>(kept.size()) < argc) argv[kept.size()] = nullptr;
  argc = static_cast<int>(kept.size());
  out = opt;
  return 1;
}

std::vector<std::string> mt_cmdline_output_paths(int argc, char** argv) {
  std::vector<std::string> paths;
  int positional = 0;
  bool options_end = false;
  for (int i = 1; i < argc; i++) {
    const char* a = argv[i];
    if (options_end || a[0] != '-' || a[1] == '\0') {
      if (++positional == 2) paths.push_back(a);
      continue;
    }
    if (std::strcmp(a, "--") == 0) {
      options_end = true;
      continue;
    }
    const char* value = nullptr;
    const option_row* row = find_row(a, mt_option_toolonly, &value);
    if (row == nullptr || !row->takes_value) continue;
    if (value == nullptr) value = i + 1 < argc ? argv[++i] : "";
    if (std::strcmp(row->name, "--preview") == 0 && *value != '\0') paths.push_back(value);
  }
  return paths;
}

void mt_print_cmdline_options(mt_option_scope scope) {
  puts("options, anywhere on the command line:");
  for (const option_row& row : kOptions)
    if (in_scope(row, scope)) fputs(row.help, stdout);
}

}  // namespace fractallevelset
}  // namespace vyncuda
