/*
 * Builds value-returning text functions on two bases: pointer overloads that fill a local result
 * array or edit a local copy, and index searches whose result goes to substring. Ranges are half
 * open, so the index of a found delimiter ends the part before it, and a negative index means
 * nothing was found. The member functions at the end only forward to the free functions, so each
 * operation keeps a single implementation. Inputs are const references and stay unchanged.
 */
#include "vynstring4_convenience1.hpp"

#include <utility>

namespace vyn {

namespace {

// The parts come in by value and are moved into place, so callers can hand over temporaries;
// resize comes first because the assignments index existing elements.
vynarray<vynstring> two_parts(vynstring a, vynstring b) {
  vynarray<vynstring> r;
  r.resize(2);
  r[0] = std::move(a);
  r[1] = std::move(b);
  return r;
}

}  // namespace

// ---------------------------------------------------------------- value forms

vynarray<vynstring> splitlines(const vynstring& s) {
  vynarray<vynstring> r;
  splitlines(&s, &r);
  return r;
}

vynarray<vynstring> split(const vynstring& s, char d) {
  vynarray<vynstring> r;
  split(&s, d, &r);
  return r;
}

vynarray<vynstring> split(const vynstring& s, const char* d) {
  vynarray<vynstring> r;
  split(&s, d, &r);
  return r;
}

vynarray<vynstring> splitfirst(const vynstring& s, char d) {
  const int i = s.find(d, 0, true);
  if (i < 0) return two_parts(s, vynstring());
  return two_parts(s.substring(0, i), s.substring(i + 1, s.length));
}

vynarray<vynstring> splitfirst(const vynstring& s, const char* d) {
  const int i = s.find(d, 0, true);
  if (i < 0) return two_parts(s, vynstring());
  // The whole delimiter is skipped: "a::b" by "::" is found at 1, so the parts are [0, 1) and [3,
  // 4).
  return two_parts(s.substring(0, i), s.substring(i + vynstring_strlen(d), s.length));
}

vynarray<vynstring> splitwhitespace(const vynstring& s) {
  vynarray<vynstring> r;
  splitwhitespace(&s, &r);
  return r;
}

vynarray<vynstring> splitalphanum(const vynstring& s) {
  vynarray<vynstring> r;
  bool intoken = false;
  int start = 0;
  for (int i = 0; i < s.length; ++i) {
    const bool numeric = vynstring_ischarnumeric(s.cstring[i]);
    if (!intoken) {
      if (numeric) {
        intoken = true;
        start = i;
      }
    } else if (!numeric) {
      r.append(s.substring(start, i));
      intoken = false;
    }
    // A run that reaches the end has no separator after it, so it is closed here. The test follows
    // the state change so that a run starting on the last byte counts too: in "1,2" the "2" starts
    // and ends at i = 2.
    if (intoken && i == s.length - 1) {
      r.append(s.substring(start, s.length));
      intoken = false;
    }
  }
  return r;
}

vynstring stripwhitespace(const vynstring& s) {
  vynstring r(s);
  stripwhitespace(&r);
  return r;
}

vynstring stripallwhitespace(const vynstring& s) {
  vynstring r(s);
  stripallwhitespace(&r);
  return r;
}

vynstring stripnewlines(const vynstring& s) {
  int end = s.length;
  while (end > 0 && (s.cstring[end - 1] == vyn_char_lf || s.cstring[end - 1] == vyn_char_cr)) --end;
  if (end == 0) return s;  // empty, or nothing but line ends
  return s.substring(0, end);
}

vynarray<vynstring> path_splitext(const vynstring& s) {
  const int i = s.findright('.', 0, true);
  if (i < 0) return two_parts(s, vynstring());
  // Starting at i keeps the dot: "a.b.c" gives "a.b" and ".c".
  return two_parts(s.substring(0, i), s.substring(i, s.length));
}

vynarray<vynstring> path_split(const vynstring& s) {
  const int slash = s.findright('/', 0, true);
  const int backslash = s.findright('\\', 0, true);
  if (slash >= 0) {
    // A slash at index 0 would leave an empty directory, so the root is written out: "/x" gives
    // "/" and "x".
    vynstring head = (slash == 0) ? vynstring("/") : s.substring(0, slash);
    return two_parts(std::move(head), s.substring(slash + 1, s.length));
  }
  if (backslash >= 0) return two_parts(s.substring(0, backslash), s.substring(backslash + 1, s.length));
  return two_parts(vynstring(), s);
}

vynstring select_between(const vynstring& s, char a, char b) {
  const int i0 = s.find(a, 0, true);
  int i1 = s.findright(b, 0, true);
  if (i1 < 0) i1 = s.length;
  // A missing a leaves i0 at -1, so the start becomes 0.
  return s.substring(i0 + 1, i1);
}

vynstring select_between(const vynstring& s, const char* a, const char* b) {
  const int la = vynstring_strlen(a);
  const int lb = vynstring_strlen(b);
  int i0 = (la > 0) ? s.find(a, 0, true) : -1;
  int i1 = (lb > 0) ? s.findright(b, 0, true) : -1;
  // With -la the sum i0 + la below is 0, so a missing or empty a starts at the first byte.
  if (i0 < 0) i0 = -la;
  if (i1 < 0) i1 = s.length;
  return s.substring(i0 + la, i1);
}

vynstring concatenate(const vynarray<vynstring>& a) {
  vynstring r;
  for (long i = 0; i < a.length; ++i) r.append(a[i]);
  return r;
}

vynstring concat_lines(const vynarray<vynstring>& a) {
  vynstring r;
  for (long i = 0; i < a.length; ++i) {
    r.append(a[i]);
    r.append("\n");
  }
  return r;
}

// ---------------------------------------------------------------- member forms

vynarray<vynstring> vynstring::splitlines() const { return vyn::splitlines(*this); }
// The vyn:: qualifier is needed: inside a member the plain name finds the member functions, which
// hide the free ones.
vynarray<vynstring> vynstring::split(char d) const { return vyn::split(*this, d); }
vynarray<vynstring> vynstring::split(const char* d) const { return vyn::split(*this, d); }
vynarray<vynstring> vynstring::splitfirst(char d) const { return vyn::splitfirst(*this, d); }
vynarray<vynstring> vynstring::splitfirst(const char* d) const { return vyn::splitfirst(*this, d); }
vynarray<vynstring> vynstring::splitwhitespace() const { return vyn::splitwhitespace(*this); }
vynarray<vynstring> vynstring::splitalphanum() const { return vyn::splitalphanum(*this); }
vynstring vynstring::stripwhitespace() const { return vyn::stripwhitespace(*this); }
vynstring vynstring::stripallwhitespace() const { return vyn::stripallwhitespace(*this); }
vynstring vynstring::stripnewlines() const { return vyn::stripnewlines(*this); }
vynarray<vynstring> vynstring::path_splitext() const { return vyn::path_splitext(*this); }
vynarray<vynstring> vynstring::path_split() const { return vyn::path_split(*this); }
vynstring vynstring::select_between(const char* a, const char* b) const { return vyn::select_between(*this, a, b); }

}  // namespace vyn
