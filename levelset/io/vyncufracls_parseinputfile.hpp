// The run's parameter file: lines of «key = value», "#" and "//" comments,
// case-sensitive keys, the last occurrence of a key wins. Unknown keys and
// malformed lines are skipped; known keys the file does not mention keep the
// record's current values.
#pragma once

#include "cuvec3f.hpp"
#include "vynarray.hpp"
#include "vynstring4_class.hpp"
#include "vyncufracls_pars.hpp"

namespace vyncuda {
namespace fractallevelset {

// [key, value] pairs in file order, both stripped of surrounding whitespace.
typedef vyn::vynarray<vyn::vynarray<vyn::vynstring>> inputpairs;

// Reads path and overlays the values it sets onto *pars. 1, or -1 when the
// file cannot be read (the record is then unchanged).
int parse_input(const char* path, inputpars* pars);

// Empties *pairs and fills it from the file. 1, or -1 for a null list or an
// unreadable file.
int load_inputfile(const char* path, inputpairs* pairs);

// Assign *out from every pair whose key equals key, so the last one wins.
// float: the value's number (NaN when there is none, with a warning line).
void parsearch_float(vyn::vynstring key, inputpairs* pairs, float* out);
// int: the number truncated toward zero; a value without a number, or one
// outside the int range, leaves *out as it is and prints a warning line.
void parsearch_int(vyn::vynstring key, inputpairs* pairs, int* out);
// bool: false only when the number equals 0 (any other text is true).
void parsearch_bool(vyn::vynstring key, inputpairs* pairs, bool* out);
// cuvec3f: parse_as_cuvec3f of the value; a warning line when a component is NaN.
void parsearch_cuvec3f(vyn::vynstring key, inputpairs* pairs, cuvec3f* out);

// The first three numeric tokens (runs of 0-9 . - e E) as x, y, z; missing
// components are 0.
cuvec3f parse_as_cuvec3f(vyn::vynstring text);

}  // namespace fractallevelset
}  // namespace vyncuda
