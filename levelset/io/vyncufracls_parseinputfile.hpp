// The run's parameter file: lines of «key = value», "#" and "//" comments,
// case-sensitive keys, the last occurrence of a key wins. Malformed lines are
// skipped; known keys the file does not mention keep the record's current
// values.
//
// What a person would want to know goes to standard error, with the line it
// concerns: an unknown key (with the closest known one), an int key whose
// value has no number or lies outside the int range (an error: parse_input
// returns parse_input_badvalue), a float that is not a number, and a box
// corner, threshold or escape radius that is not finite.
#pragma once

#include "cuvec3f.hpp"
#include "vynarray.hpp"
#include "vynstring4_class.hpp"
#include "vyncufracls_error.hpp"
#include "vyncufracls_pars.hpp"

namespace vyncuda {
namespace fractallevelset {

// [key, value] pairs in file order, both stripped of surrounding whitespace.
typedef vyn::vynarray<vyn::vynarray<vyn::vynstring>> inputpairs;

// The largest parameter file read: a larger one is refused unread, and a
// device or pipe is read up to this size and then refused.
constexpr long parse_input_maxbytes = 1L << 20;

// parse_input's result when the file was read but an int key held a value
// without a number or outside the int range (each reported on standard
// error); every other value of the file is in the record.
constexpr int parse_input_badvalue = -2;

// Reads path and overlays the values it sets onto *pars. 1; -1 when the file
// cannot be read or is larger than parse_input_maxbytes (the record is then
// unchanged); parse_input_badvalue when an int value was rejected.
int parse_input(const char* path, inputpars* pars);
// The same with every line handed to out instead of printed (the warnings
// as mt_note_warning, the error lines as mt_note_error, or mt_note_error_out
// for those that have always gone to standard output), whole, each with its
// newline.
int parse_input(const char* path, inputpars* pars, mt_notes& out);

// Empties *pairs and fills it from the file. 1, or -1 for a null list or a
// file that cannot be read or is too large. The second form also gives each
// pair's line number (from 1), when lines is not null.
int load_inputfile(const char* path, inputpairs* pairs);
int load_inputfile(const char* path, inputpairs* pairs, vyn::vynarray<long>* lines);

// Assign *out from every pair whose key equals key, so the last one wins.
// float: the value's number (NaN when there is none, with a warning line).
void parsearch_float(vyn::vynstring key, inputpairs* pairs, float* out);
// int: the number truncated toward zero; a value without a number, or one
// outside the int range, leaves *out as it is and prints an error line.
void parsearch_int(vyn::vynstring key, inputpairs* pairs, int* out);
// bool: false only when the number equals 0 (any other text is true).
void parsearch_bool(vyn::vynstring key, inputpairs* pairs, bool* out);
// cuvec3f: parse_as_cuvec3f of the value; a warning line when a component is NaN.
void parsearch_cuvec3f(vyn::vynstring key, inputpairs* pairs, cuvec3f* out);

// The first three numeric tokens (runs of 0-9 . - e E) as x, y, z; missing
// components are 0.
cuvec3f parse_as_cuvec3f(vyn::vynstring text);

// The known key nearest to key (edit distance, ignoring case): what a
// misspelt key most likely meant.
const char* parse_input_closest_key(const char* key);

}  // namespace fractallevelset
}  // namespace vyncuda
