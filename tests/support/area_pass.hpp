// Records on a box and the area pass with its printed lines caught, shared
// by the tests of the area pass and of the area scan.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "vyncufracls_marchingtets_area.hpp"
#include "vyncufracls_pars.hpp"

namespace vyntest {

inline vyncuda::fractallevelset::marchingtet_pars record(vyncuda::cuvec3f lo, vyncuda::cuvec3f hi, int nx, int ny,
                                                         int nz, int iter = 64, float threshold = 2.0f) {
  return vyncuda::fractallevelset::make_marchingtet_pars(lo, hi, nx, ny, nz, iter, threshold, 10.0f);
}

// marchingtets_area_gpu's value; what it printed, and the line of the error
// it returned, go to *printed when given.
inline float area_quiet(const vyncuda::fractallevelset::marchingtet_pars& p, std::string* printed = nullptr) {
  testing::internal::CaptureStdout();
  const vyncuda::fractallevelset::mt_area_result a = vyncuda::fractallevelset::marchingtets_area_gpu(p);
  const std::string out = testing::internal::GetCapturedStdout();
  if (printed != nullptr) *printed = out + vyncuda::fractallevelset::mt_error_line(a.error, "");
  return a.area;
}

}  // namespace vyntest
