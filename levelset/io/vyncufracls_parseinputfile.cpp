#include "vyncufracls_parseinputfile.hpp"

#include <climits>
#include <cmath>
#include <cstdio>
#include <string>

#include "vynstring4_convenience1.hpp"

namespace vyncuda {
namespace fractallevelset {

using vyn::vynarray;
using vyn::vynstring;

namespace {

// A value text as it can safely go into a one-line message: at most 60 bytes,
// control and non-ASCII bytes shown as '?'.
std::string printable(const vynstring& s) {
  const int limit = 60;
  std::string r;
  for (int i = 0; i < s.length && i < limit; ++i) {
    const unsigned char c = static_cast<unsigned char>(s.cstring[i]);
    r.push_back((c >= 32 && c < 127) ? static_cast<char>(c) : '?');
  }
  if (s.length > limit) r += "...";
  return r;
}

bool key_matches(const vynarray<vynstring>& pair, const vynstring& key) {
  return pair.size() >= 2 && pair[0] == key;
}

}  // namespace

cuvec3f parse_as_cuvec3f(vynstring text) {
  cuvec3f v(0.0f, 0.0f, 0.0f);
  const vynarray<vynstring> tokens = text.splitalphanum();
  for (long i = 0; i < tokens.size() && i < 3; ++i) v[static_cast<int>(i)] = static_cast<float>(tokens[i].strtonum());
  return v;
}

void parsearch_float(vynstring key, inputpairs* pairs, float* out) {
  if (pairs == nullptr || out == nullptr) return;
  for (long i = 0; i < pairs->size(); ++i) {
    const vynarray<vynstring>& pair = (*pairs)[i];
    if (!key_matches(pair, key)) continue;
    *out = static_cast<float>(pair[1].strtonum());
    if (std::isnan(*out))
      printf("parsearch_float warning: %s = '%s' is not a number; %s is NaN\n", key.cstring,
             printable(pair[1]).c_str(), key.cstring);
  }
}

void parsearch_int(vynstring key, inputpairs* pairs, int* out) {
  if (pairs == nullptr || out == nullptr) return;
  for (long i = 0; i < pairs->size(); ++i) {
    const vynarray<vynstring>& pair = (*pairs)[i];
    if (!key_matches(pair, key)) continue;
    const double t = std::trunc(pair[1].strtonum());
    // NaN fails both comparisons.
    if (t >= static_cast<double>(INT_MIN) && t <= static_cast<double>(INT_MAX)) {
      *out = static_cast<int>(t);
    } else {
      printf("parsearch_int warning: %s = '%s' is not a number in the int range; %s keeps %d\n", key.cstring,
             printable(pair[1]).c_str(), key.cstring, *out);
    }
  }
}

void parsearch_bool(vynstring key, inputpairs* pairs, bool* out) {
  if (pairs == nullptr || out == nullptr) return;
  for (long i = 0; i < pairs->size(); ++i) {
    const vynarray<vynstring>& pair = (*pairs)[i];
    if (key_matches(pair, key)) *out = !(pair[1].strtonum() == 0.0);
  }
}

void parsearch_cuvec3f(vynstring key, inputpairs* pairs, cuvec3f* out) {
  if (pairs == nullptr || out == nullptr) return;
  for (long i = 0; i < pairs->size(); ++i) {
    const vynarray<vynstring>& pair = (*pairs)[i];
    if (!key_matches(pair, key)) continue;
    *out = parse_as_cuvec3f(pair[1]);
    if (std::isnan(out->x) || std::isnan(out->y) || std::isnan(out->z))
      printf("parsearch_cuvec3f warning: %s = '%s' has a component that is not a number; %s is (%g, %g, %g)\n",
             key.cstring, printable(pair[1]).c_str(), key.cstring, static_cast<double>(out->x),
             static_cast<double>(out->y), static_cast<double>(out->z));
  }
}

int load_inputfile(const char* path, inputpairs* pairs) {
  if (pairs == nullptr) {
    puts("parse_input error: stringpars is NULL");
    return -1;
  }
  pairs->resize(0);
  const char* name = (path != nullptr) ? path : "";
  vynstring text;
  if (vyn::readtextfile(vynstring(name), &text) <= 0) {
    printf("parse_input error: could not open %s for reading.\n", name);
    return -1;
  }
  const vynarray<vynstring> lines = text.splitlines();
  for (long i = 0; i < lines.size(); ++i) {
    vynstring line = lines[i].splitfirst('#')[0];
    line = line.splitfirst("//")[0];
    if (line.length == 0) continue;
    const vynarray<vynstring> kv = line.splitfirst('=');
    // Empty before stripping: "= 5" and "Nx =" say nothing. A value of blanks
    // is kept, and strips to "".
    if (kv[0].length == 0 || kv[1].length == 0) continue;
    vynarray<vynstring> pair;
    if (pair.resize(2) != vyn::vynarray_success) continue;
    pair[0] = kv[0].stripwhitespace();
    pair[1] = kv[1].stripwhitespace();
    pairs->append(pair);  // a list that cannot grow skips the line
  }
  return 1;
}

int parse_input(const char* path, inputpars* pars) {
  inputpairs list;
  const int loaded = load_inputfile(path, &list);
  if (pars != nullptr) {
    parsearch_cuvec3f("xyz_min", &list, &pars->xyz_min);
    parsearch_cuvec3f("xyz_max", &list, &pars->xyz_max);
    parsearch_int("Nx", &list, &pars->Nx);
    parsearch_int("Ny", &list, &pars->Ny);
    parsearch_int("Nz", &list, &pars->Nz);
    parsearch_int("nblockdiv", &list, &pars->nblockdiv);
    parsearch_int("nthreads", &list, &pars->nthreads);
    parsearch_int("operatingmode", &list, &pars->operatingmode);
    parsearch_int("verbosity", &list, &pars->verbosity);
    parsearch_bool("isjulia", &list, &pars->isjulia);
    parsearch_cuvec3f("juliac", &list, &pars->juliac);
    parsearch_float("exponent", &list, &pars->exponent);
    parsearch_int("fractaliter", &list, &pars->fractaliter);
    parsearch_float("threshold", &list, &pars->threshold);
    parsearch_float("freezethresh", &list, &pars->freezethresh);
    parsearch_float("scale", &list, &pars->scale);
  }
  list.resize(0);
  return (loaded < 0) ? -1 : 1;
}

}  // namespace fractallevelset
}  // namespace vyncuda
