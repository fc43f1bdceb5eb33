// Bounded character-array functions: they never write past the N bytes they
// are given and always leave a NUL-terminated result.
#pragma once

namespace vyn {

// Copies at most N - 1 bytes of src and NUL-fills dst up to dst[N - 1].
// Returns the length of src when it fits in N - 2 bytes, otherwise N - 2 (the
// index of the last byte copied); 0 for N below 1 (nothing written) or N 1;
// -1 for a null src, -2 for a null dst.
int vynstrcpy_s(char* dst, int N, const char* src);

// vsnprintf into buf with the limit N and a NUL at buf[N - 1]. Returns what
// vsnprintf returns (the length of the full output), -1 for a null buf, -2
// for a null fmt (buf[0] is then NUL when N is above 0).
int vynsprintf_s(char* buf, int N, const char* fmt, ...) __attribute__((format(printf, 3, 4)));

// The number a "%lf" scan reads at the start of s (leading whitespace
// skipped, the rest ignored); NaN for null, empty, blank or non-numeric text.
double vynstrtonum(const char* s);

}  // namespace vyn
