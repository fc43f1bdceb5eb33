// The scalar members of SLEEF's two deterministic 1-ulp families that the
// host field uses, declared here instead of through sleef.h: sleef.h declares
// the FMA family only in code compiled for FMA hardware, and the generic host
// build is not. Host code only; never include this next to sleef.h.
//
// finz: the FMA family. Its scalar, 8-lane and 16-lane members return the
//       same bits for the same arguments; it needs FMA (and AVX) hardware.
// cinz: the family without FMA, for CPUs that lack it. Deterministic too,
//       but its results may differ from the FMA family's in the last bits.
#pragma once

extern "C" {

// Sine in x, cosine in y; the layout of SLEEF's own pair type.
struct fmsleefpair {
  float x, y;
};

float Sleef_finz_acosf1_u10purecfma(float);
float Sleef_finz_atan2f1_u10purecfma(float, float);
float Sleef_finz_powf1_u10purecfma(float, float);
fmsleefpair Sleef_finz_sincosf1_u10purecfma(float);
float Sleef_finz_logf1_u10purecfma(float);

float Sleef_cinz_acosf1_u10purec(float);
float Sleef_cinz_atan2f1_u10purec(float, float);
float Sleef_cinz_powf1_u10purec(float, float);
fmsleefpair Sleef_cinz_sincosf1_u10purec(float);
float Sleef_cinz_logf1_u10purec(float);

}  // extern "C"
