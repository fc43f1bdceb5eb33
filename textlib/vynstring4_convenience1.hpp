// Value forms of the text library's splitting, stripping, path, selection and
// joining functions, and the library's self-tests. Results of several strings
// are vynarray<vynstring> in text order; two-part results have exactly two.
#pragma once

#include "vynarray.hpp"
#include "vynstring4_class.hpp"

namespace vyn {

// Lines end at LF or CR LF; a lone CR is text. "" gives [""], and a text that
// ends with a line end gives a final "".
vynarray<vynstring> splitlines(const vynstring& s);
// Consecutive delimiters give empty fields; a trailing one gives none.
vynarray<vynstring> split(const vynstring& s, char d);
// As above by a delimiter string (null gives [], "" gives [s]). A failed
// partial match resumes at the failing byte: "a:::b" by "::" is ["a", ":b"].
vynarray<vynstring> split(const vynstring& s, const char* d);
// [before, after] the first occurrence; [s, ""] when there is none.
vynarray<vynstring> splitfirst(const vynstring& s, char d);
vynarray<vynstring> splitfirst(const vynstring& s, const char* d);
// Maximal runs of non-whitespace.
vynarray<vynstring> splitwhitespace(const vynstring& s);
// Maximal runs of '0'-'9', '.', '-', 'e', 'E'; everything else separates.
vynarray<vynstring> splitalphanum(const vynstring& s);

vynstring stripwhitespace(const vynstring& s);     // both ends
vynstring stripallwhitespace(const vynstring& s);  // everywhere
// Drops trailing LF and CR bytes; a text made only of them is kept as it is.
vynstring stripnewlines(const vynstring& s);

// [stem, extension with its dot], at the last '.', separators not considered.
vynarray<vynstring> path_splitext(const vynstring& s);
// [directory, name] at the last '/', else the last '\\'; ["", s] without one.
vynarray<vynstring> path_split(const vynstring& s);

// Text after the first a and before the last b; a missing a selects from the
// start, a missing b (or an empty marker) up to the end.
vynstring select_between(const vynstring& s, char a, char b);
vynstring select_between(const vynstring& s, const char* a, const char* b);

vynstring concatenate(const vynarray<vynstring>& a);   // joined with nothing between
vynstring concat_lines(const vynarray<vynstring>& a);  // each followed by "\n"

// Self-tests: print fixed reports of the searches and the functions above.
void vynstring4_test_findright();
void vynstring4_test_convenience1a();
void vynstring4_test_convenience1b();

}  // namespace vyn
