#include "vyncufracls_options.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace vyncuda {
namespace fractallevelset {

namespace {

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
  if (*s < '0' || *s > '9') return false;
  char* end = nullptr;
  const long v = std::strtol(s, &end, 10);
  if (*end != '\0' || v < lo || v > hi) return false;
  n = v;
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

// One option. apply() takes the value (null for a flag) and returns false,
// after printing "<caller> error: ...", when the value is refused.
struct option_row {
  const char* name;  // "--threads"
  bool takes_value;
  mt_option_scope scope;
  bool (*apply)(const char* value, mt_cmdline_options& o, const char* caller);
  const char* help;  // the lines --help prints, each ending in a newline
};

const option_row kOptions[] = {
    {"--backend", true, mt_option_everywhere,
     [](const char* v, mt_cmdline_options& o, const char* caller) {
       if (parse_backend(v, o.choice.backend)) return true;
       printf("%s error: --backend takes auto, gpu or cpu, not '%s'\n", caller, v);
       return false;
     },
     "  --backend auto|gpu|cpu  the mesher: gpu is the GPU pipeline, cpu the host mesher; auto (the\n"
     "                          default) takes the GPU pipeline when the build has CUDA and a device\n"
     "                          is present, the host mesher otherwise\n"},
    {"--threads", true, mt_option_everywhere,
     [](const char* v, mt_cmdline_options& o, const char* caller) {
       long n = 0;
       if (parse_count(v, 0, 4096, n)) {
         o.choice.nthreads = static_cast<int>(n);
         return true;
       }
       printf("%s error: --threads takes a count from 0 (every hardware thread) to 4096, not '%s'\n", caller, v);
       return false;
     },
     "  --threads N             host threads, 0 (the default) for every hardware thread\n"},
    {"--format", true, mt_option_toolonly,
     [](const char* v, mt_cmdline_options& o, const char* caller) {
       if (mt_meshformat_parse(v, o.format)) {
         o.format_given = true;
         return true;
       }
       fprintf(stderr, "%s error: --format takes ascii-stl, binary-stl, ply, obj or 3mf, not '%s'\n", caller, v);
       return false;
     },
     "  --format F              ascii-stl, binary-stl, ply, obj or 3mf; without it the output name\n"
     "                          chooses: .ply, .obj and .3mf those, anything else ASCII STL\n"},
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
     "  --boundary open|closed  closed treats the samples beyond the box as outside, so the surface\n"
     "                          is closed where the solid meets the box; the default for ply, obj\n"
     "                          and 3mf. open cuts it there, as the STL formats do by default\n"},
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
     "  --refine K              place each vertex by K bisection steps along its edge (0 to 24);\n"
     "                          default 4 for the welded mesh: ply, obj, 3mf, and STL with any of\n"
     "                          --boundary, --refine, --simplify*, --size-mm, --scale\n"},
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
     "  --size-mm S             scale the output so that the box's largest side is S millimetres\n"},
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
    {"--help", false, mt_option_everywhere,
     [](const char*, mt_cmdline_options& o, const char*) {
       o.help = true;
       return true;
     },
     "  --help                  print this help\n"},
};

bool listed(const char* a, const char* const* flags) {
  for (; flags != nullptr && *flags != nullptr; flags++)
    if (std::strcmp(a, *flags) == 0) return true;
  return false;
}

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
    if (std::strncmp(a, row.name, n) != 0) continue;
    if (a[n] == '\0') {
      *value = nullptr;
      return &row;
    }
    if (a[n] == '=' && row.takes_value) {
      *value = a + n + 1;
      return &row;
    }
  }
  return nullptr;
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
      printf("%s error: unknown option %s\n", caller, a);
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

void mt_print_cmdline_options(mt_option_scope scope) {
  puts("options, anywhere on the command line:");
  for (const option_row& row : kOptions)
    if (in_scope(row, scope)) fputs(row.help, stdout);
}

}  // namespace fractallevelset
}  // namespace vyncuda
