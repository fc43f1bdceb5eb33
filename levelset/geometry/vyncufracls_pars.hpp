// The plain value records of one run. They own no memory and are copied
// bitwise, also as kernel arguments: every GPU thread gets its own copy.
#pragma once

#include "cuvec3f.hpp"

namespace vyncuda {
namespace fractallevelset {

// Everything the parameter file can set; field names are the file's keys.
class inputpars {
 public:
  cuvec3f xyz_min;
  cuvec3f xyz_max;
  int Nx;
  int Ny;
  int Nz;
  int nblockdiv;  // stored only
  int nthreads;   // stored only
  bool isjulia;   // carried to the field record, not consulted
  cuvec3f juliac;
  float exponent;
  int fractaliter;
  float threshold;
  float freezethresh;
  float scale;        // stored only
  int operatingmode;  // stored only
  int verbosity;      // stored only

  // A file that omits the field values still meshes the well-known surface:
  // 64 iterations, level 2.0, escape radius 10.0.
  inputpars()
      : xyz_min(-1.2f, -1.2f, -1.2f),
        xyz_max(1.2f, 1.2f, 1.2f),
        Nx(32),
        Ny(32),
        Nz(32),
        nblockdiv(32),
        nthreads(256),
        isjulia(false),
        juliac(0.0f, 0.0f, 0.0f),
        exponent(8.0f),
        fractaliter(64),
        threshold(2.0f),
        freezethresh(10.0f),
        scale(1.0f),
        operatingmode(1),
        verbosity(0) {}
};

// Which value the field returns at the end of an orbit.
enum mt_field_kind {
  mt_field_escape = 0,    // the final radius minus threshold
  mt_field_distance = 1,  // the distance estimate minus de_epsilon
};

// The part of marchingtet_pars that the field function reads.
struct main_functionpars {
  int fractaliter;     // maximum number of iterations
  float threshold;     // level subtracted from the final radius
  float freezethresh;  // escape radius
  float exponent;      // carried from the parameter file, not consulted
  bool isjulia;        // carried from the parameter file, not consulted
  cuvec3f juliac;      // carried from the parameter file, not consulted
  // The map and the value, from the command line (--power, --julia,
  // --field, --de-epsilon) or the Python module; the defaults are the
  // power-8 bulb's escape-time field.
  float power = 8.0f;   // the map raises the radius to it and multiplies the angles by it
  bool julia = false;   // the constant added each step is juliaconst, not the sample point
  cuvec3f juliaconst;
  int kind = mt_field_escape;  // an mt_field_kind
  float de_epsilon = 0.0f;     // the level of the distance field
};

// What the meshing and area pipelines take, by value.
class marchingtet_pars {
 public:
  cuvec3f xyz_min;
  cuvec3f xyz_max;
  int Nx;
  int Ny;
  int Nz;
  main_functionpars functionpars;

  __host__ __device__ marchingtet_pars() : xyz_min(), xyz_max() {}
};

// A meshing record for the box lo .. hi with the given counts and field
// values. The fields the field function carries but does not consult get the
// values a fresh inputpars holds.
inline marchingtet_pars make_marchingtet_pars(const cuvec3f& lo, const cuvec3f& hi, int nx, int ny, int nz,
                                              int fractaliter, float threshold, float freezethresh) {
  marchingtet_pars p;
  p.xyz_min = lo;
  p.xyz_max = hi;
  p.Nx = nx;
  p.Ny = ny;
  p.Nz = nz;
  p.functionpars.fractaliter = fractaliter;
  p.functionpars.threshold = threshold;
  p.functionpars.freezethresh = freezethresh;
  p.functionpars.exponent = 8.0f;
  p.functionpars.isjulia = false;
  p.functionpars.juliac = cuvec3f(0.0f, 0.0f, 0.0f);
  return p;
}

// The record of the self-tests, the area scan and the benchmarks: the box
// from -1.2 to 1.2 on every axis with n cubes per axis, level 2.0 and escape
// radius 10.0.
inline marchingtet_pars make_default_box_pars(int n, int fractaliter) {
  return make_marchingtet_pars(cuvec3f(-1.2f, -1.2f, -1.2f), cuvec3f(1.2f, 1.2f, 1.2f), n, n, n, fractaliter, 2.0f,
                               10.0f);
}

// Half the smallest edge of the record's grid cells: the distance field's
// level when none is given (0 for an empty grid).
inline float mt_half_cell_edge(const marchingtet_pars& p) {
  const cuvec3f side = p.xyz_max - p.xyz_min;
  float e = 0.0f;
  const float edges[3] = {p.Nx > 0 ? side.x / static_cast<float>(p.Nx) : 0.0f,
                          p.Ny > 0 ? side.y / static_cast<float>(p.Ny) : 0.0f,
                          p.Nz > 0 ? side.z / static_cast<float>(p.Nz) : 0.0f};
  for (float d : edges) {
    const float a = d < 0.0f ? -d : d;
    if (a > 0.0f && (e == 0.0f || a < e)) e = a;
  }
  return 0.5f * e;
}

// The driver's copy of the values that take part in meshing.
inline void copy_to_marchingtet_pars(const inputpars& in, marchingtet_pars& out) {
  out.xyz_min = in.xyz_min;
  out.xyz_max = in.xyz_max;
  out.Nx = in.Nx;
  out.Ny = in.Ny;
  out.Nz = in.Nz;
  out.functionpars.fractaliter = in.fractaliter;
  out.functionpars.threshold = in.threshold;
  out.functionpars.freezethresh = in.freezethresh;
  out.functionpars.exponent = in.exponent;
  out.functionpars.isjulia = in.isjulia;
  out.functionpars.juliac = in.juliac;
}

}  // namespace fractallevelset
}  // namespace vyncuda
