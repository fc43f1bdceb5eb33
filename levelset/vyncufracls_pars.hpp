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

// The part of marchingtet_pars that the field function reads.
struct main_functionpars {
  int fractaliter;     // maximum number of iterations
  float threshold;     // level subtracted from the final radius
  float freezethresh;  // escape radius
  float exponent;      // carried, not consulted: the power is fixed at 8
  bool isjulia;        // carried, not consulted
  cuvec3f juliac;      // carried, not consulted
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
