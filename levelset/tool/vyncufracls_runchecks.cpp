#include "vyncufracls_runchecks.hpp"

#include <sys/resource.h>
#if __has_include(<malloc.h>)
#include <malloc.h>
#endif
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <utility>
#include <cstring>
#include <string>

namespace vyncuda {
namespace fractallevelset {

namespace {

// A "Key:   N kB" line of /proc/meminfo in bytes, -1 when absent.
long meminfo_bytes(const char* key) {
  FILE* f = std::fopen("/proc/meminfo", "r");
  if (f == nullptr) return -1;
  char line[256];
  long r = -1;
  const size_t n = std::strlen(key);
  while (std::fgets(line, sizeof line, f) != nullptr) {
    // The colon test keeps a key that is only the start of a longer name from matching.
    if (std::strncmp(line, key, n) == 0 && line[n] == ':') {
      long kb = 0;
      if (std::sscanf(line + n + 1, "%ld", &kb) == 1) r = kb * 1024;
      break;
    }
  }
  std::fclose(f);
  return r;
}

// This process's address space and data segment now, in bytes
// (/proc/self/statm: size and data, in pages).
bool own_usage(long* vsize, long* data) {
  FILE* f = std::fopen("/proc/self/statm", "r");
  if (f == nullptr) return false;
  long size = 0, resident = 0, shared = 0, text = 0, lib = 0, dat = 0;
  const int got = std::fscanf(f, "%ld %ld %ld %ld %ld %ld", &size, &resident, &shared, &text, &lib, &dat);
  std::fclose(f);
  if (got != 6) return false;
  const long page = sysconf(_SC_PAGESIZE);
  *vsize = size * page;
  *data = dat * page;
  return true;
}

// A negative candidate means unknown and is dropped; a negative *best means nothing found yet. On
// a tie the earlier name stays.
void take_min(long candidate, const char* name, long* best, const char** what) {
  if (candidate < 0) return;
  if (*best < 0 || candidate < *best) {
    *best = candidate;
    *what = name;
  }
}

}  // namespace

mt_error mt_box_refusal(marchingtet_pars& pars, const char* caller, mt_notes& notes) {
  float* lo[3] = {&pars.xyz_min.x, &pars.xyz_min.y, &pars.xyz_min.z};
  float* hi[3] = {&pars.xyz_max.x, &pars.xyz_max.y, &pars.xyz_max.z};
  char line[512];
  for (int a = 0; a < 3; a++) {
    if (std::isfinite(*lo[a]) && std::isfinite(*hi[a])) continue;
    std::snprintf(line, sizeof line, "the box (%g, %g, %g) to (%g, %g, %g) has a corner that is not a finite number",
                  static_cast<double>(pars.xyz_min.x), static_cast<double>(pars.xyz_min.y),
                  static_cast<double>(pars.xyz_min.z), static_cast<double>(pars.xyz_max.x),
                  static_cast<double>(pars.xyz_max.y), static_cast<double>(pars.xyz_max.z));
    return mt_error(mt_status_failed, line);
  }
  const char axis[3] = {'x', 'y', 'z'};
  for (int a = 0; a < 3; a++) {
    if (!(*lo[a] > *hi[a])) continue;
    std::snprintf(line, sizeof line, "%s warning: xyz_min.%c = %g is above xyz_max.%c = %g; the box is taken from %g to %g on %c\n",
                  caller, axis[a], static_cast<double>(*lo[a]), axis[a], static_cast<double>(*hi[a]),
                  static_cast<double>(*hi[a]), static_cast<double>(*lo[a]), axis[a]);
    notes.note(mt_note_warning, line);
    std::swap(*lo[a], *hi[a]);
  }
  return mt_ok();
}

namespace {
// The tool's own lines: on standard error, where they have always gone.
class stderr_notes : public mt_notes {
 public:
  void note(mt_note_kind, const std::string& line) override { std::fputs(line.c_str(), stderr); }
};
}  // namespace

bool mt_check_box(marchingtet_pars& pars, const char* caller) {
  stderr_notes notes;
  const mt_error e = mt_box_refusal(pars, caller, notes);
  if (e.ok()) return true;
  std::fputs(mt_error_line(e, caller).c_str(), stderr);
  return false;
}

bool mt_same_file(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) return false;
  struct stat sa, sb;
  if (stat(a, &sa) != 0 || stat(b, &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

long mt_available_memory(const char** what) {
  long best = -1;
  const char* name = "unknown";
  const long avail = meminfo_bytes("MemAvailable");
  if (avail >= 0) {
    const long swap = meminfo_bytes("SwapFree");
    take_min(avail + (swap > 0 ? swap : 0), "available memory", &best, &name);
  }
  long vsize = 0, data = 0;
  const bool usage = own_usage(&vsize, &data);
  struct rlimit rl;
  if (getrlimit(RLIMIT_AS, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY && usage) {
    // Usage at or over the limit must give 0, since take_min would drop a negative number as
    // unknown. A 10 GiB limit with 7 GiB mapped gives 3 GiB.
    const long room = static_cast<long>(rl.rlim_cur) - vsize;
    take_min(room > 0 ? room : 0, "room under the address-space limit", &best, &name);
  }
  if (getrlimit(RLIMIT_DATA, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY && usage) {
    const long room = static_cast<long>(rl.rlim_cur) - data;
    take_min(room > 0 ? room : 0, "room under the data-segment limit", &best, &name);
  }
  if (what != nullptr) *what = name;
  return best;
}

long mt_available_address_space() {
  long vsize = 0, data = 0;
  struct rlimit rl;
  if (!own_usage(&vsize, &data) || getrlimit(RLIMIT_AS, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY) return -1;
  const long room = static_cast<long>(rl.rlim_cur) - vsize;
  return room > 0 ? room : 0;
}

void mt_fit_allocator_to_limits() {
  struct rlimit as, data;
  const bool limited = (getrlimit(RLIMIT_AS, &as) == 0 && as.rlim_cur != RLIM_INFINITY) ||
                       (getrlimit(RLIMIT_DATA, &data) == 0 && data.rlim_cur != RLIM_INFINITY);
  if (!limited) return;
#if defined(M_ARENA_MAX)
  mallopt(M_ARENA_MAX, 1);
#endif
}

}  // namespace fractallevelset
}  // namespace vyncuda
