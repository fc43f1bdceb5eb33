#include "vynstring4_class.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <utility>

#include "vynstring4_portability.hpp"

namespace vyn {

namespace {

// -1, 0 or 1, comparing the bytes as unsigned values.
int _local_charcompare(char a, char b) {
  // Plain char may be signed, in which case byte 233 would be negative and sort before 'a' (97).
  // The casts make the order the same on every platform.
  const unsigned char ua = static_cast<unsigned char>(a);
  const unsigned char ub = static_cast<unsigned char>(b);
  if (ua < ub) return -1;
  if (ua > ub) return 1;
  return 0;
}

bool bytes_match(char a, char b, bool casesensitive) {
  if (casesensitive) return a == b;
  return vyn::tolower(a) == vyn::tolower(b);
}

// memcpy that accepts a null pointer when there is nothing to copy.
void copy_bytes(char* dst, const char* src, int n) {
  if (n > 0) std::memcpy(dst, src, static_cast<std::size_t>(n));
}

}  // namespace

// ---------------------------------------------------------------- free helpers

bool vynstring_isspace(char c) { return c == 9 || c == 10 || c == 11 || c == 12 || c == 13 || c == 32; }

// Works on ASCII codes alone, whatever the locale: 'A' is 65 and becomes 97. Bytes above 127 pass
// through unchanged, so multi-byte text is not damaged.
char tolower(char c) {
  if (c >= 'A' && c <= 'Z') return static_cast<char>(c + 32);
  return c;
}

char toupper(char c) {
  if (c >= 'a' && c <= 'z') return static_cast<char>(c - 32);
  return c;
}

bool vynstring_ischarnumeric(char c) {
  // Folding first lets one test cover both 'e' and 'E'. A plus sign is not accepted: the
  // characters of "1e-5" all pass, while "+1" fails at its first.
  const char l = vyn::tolower(c);
  return (l >= '0' && l <= '9') || l == '.' || l == '-' || l == 'e';
}

int vynstring_strlen(const char* s) {
  if (s == nullptr) return 0;
  int n = 0;
  while (s[n] != 0) ++n;
  return n;
}

bool vynstrneq(const char* a, const char* b, bool casesensitive) {
  if (a == nullptr) a = "";
  if (b == nullptr) b = "";
  const int la = vynstring_strlen(a);
  // Comparing the lengths first lets the loop index both texts with one counter without running
  // past the shorter one.
  if (la != vynstring_strlen(b)) return false;
  for (int i = 0; i < la; ++i)
    if (!bytes_match(a[i], b[i], casesensitive)) return false;
  return true;
}

// Overwrites the pointer without freeing it, so this is for storage that holds no string yet; on a
// live string it would leak the buffer.
void _vynstring_init(vynstring* s) {
  s->dummychar = 0;
  // Set before the allocation, so that a failure leaves a consistent empty string: null pointer,
  // length 0.
  s->cstring = nullptr;
  s->length = 0;
  s->cstring = new (std::nothrow) char[1];
  if (s->cstring == nullptr) {
    puts("_vynstring_init error: cstring buffer failed to initialize.");
    return;
  }
  s->cstring[0] = 0;
}

// ---------------------------------------------------------------- lifetime

vynstring::vynstring() { _vynstring_init(this); }

vynstring::vynstring(const char* s) {
  // Has to come before resize, which reads length, copies from cstring and then deletes it;
  // without this they would be indeterminate.
  _vynstring_init(this);
  const int n = vynstring_strlen(s);
  if (resize(n) == vynstring_success) copy_bytes(cstring, s, n);
}

vynstring::vynstring(const vynstring& other) {
  _vynstring_init(this);
  if (&other == this) return;
  // Copies by stored length, so NUL bytes inside the other string survive, unlike construction
  // from a char array. If the allocation fails, this string stays empty.
  if (resize(other.length) == vynstring_success) {
    copy_bytes(cstring, other.cstring, other.length);
    cstring[length] = 0;
  }
}

vynstring::vynstring(vynstring&& other) noexcept
    : cstring(other.cstring), dummychar(other.dummychar), length(other.length) {
  // Ownership has passed to the new string. Without the null, both destructors would delete the
  // same buffer.
  other.cstring = nullptr;
  other.length = 0;
  other.dummychar = 0;
}

vynstring::~vynstring() {
  delete[] cstring;
  cstring = nullptr;
  length = 0;
  dummychar = 0;
}

vynstring& vynstring::operator=(const vynstring& other) {
  if (&other == this) return *this;
  // A failed allocation keeps the old text, because resize changes nothing until it has the new
  // buffer.
  if (resize(other.length) == vynstring_success) {
    copy_bytes(cstring, other.cstring, other.length);
    cstring[length] = 0;
  }
  return *this;
}

vynstring& vynstring::operator=(vynstring&& other) noexcept {
  // Without this test a self-move would delete the buffer and then adopt the dangling pointer.
  if (&other == this) return *this;
  delete[] cstring;
  cstring = other.cstring;
  length = other.length;
  dummychar = other.dummychar;
  other.cstring = nullptr;
  other.length = 0;
  other.dummychar = 0;
  return *this;
}

vynstring& vynstring::operator=(const char* s) {
  // Text inside our own buffer would be released by the resize: copy it first.
  std::less_equal<const char*> le;
  // The range includes the terminator at cstring + length. std::less_equal is used because the
  // built-in <= gives no specified result for pointers into unrelated arrays, and s usually is
  // unrelated. An assignment such as s = s.cstring + 3 takes this branch.
  if (s != nullptr && cstring != nullptr && le(cstring, s) && le(s, cstring + length)) {
    vynstring tmp(s);
    *this = std::move(tmp);
    return *this;
  }
  const int n = vynstring_strlen(s);
  if (resize(n) == vynstring_success) copy_bytes(cstring, s, n);
  return *this;
}

// ---------------------------------------------------------------- size

int vynstring::size() const { return length; }

// Reallocates even when n equals the current length, so any pointer or reference into the old
// buffer is invalid after a successful call.
int vynstring::resize(int n) {
  if (n < 0) n = 0;
  // The size is computed as size_t, since n + 1 in int would overflow for the largest n.
  char* fresh = new (std::nothrow) char[static_cast<std::size_t>(n) + 1];
  if (fresh == nullptr) {
    puts("debug: vynstring::resize() - failed to allocate.");
    return vynstring_failure;
  }
  std::memset(fresh, 0, static_cast<std::size_t>(n) + 1);
  if (cstring != nullptr) {
    const int keep = (n < length) ? n : length;
    // Copies one byte beyond the kept text. Growing "abc" to 5 copies its 3 bytes and the NUL, and
    // the memset has already zeroed the rest; shrinking it to 2 copies 'c' as well, which the next
    // line overwrites with the terminator.
    std::memcpy(fresh, cstring, static_cast<std::size_t>(keep) + 1);
  }
  fresh[n] = 0;
  // Freed only now, because the copy above still reads from it.
  delete[] cstring;
  dummychar = 0;
  cstring = fresh;
  length = n;
  return vynstring_success;
}

void vynstring::clear() { resize(0); }

// A moved-from string has a null cstring, which counts as length 0, so this also gives it a real
// 1-byte buffer again.
void vynstring::shrinktofit() { resize(vynstring_strlen(cstring)); }

void vynstring::setall(char c, int n) {
  if (n < 0) n = 0;
  if (resize(n) != vynstring_success) return;
  std::memset(cstring, static_cast<unsigned char>(c), static_cast<std::size_t>(n));
  cstring[n] = 0;
}

// ---------------------------------------------------------------- element access

char& vynstring::operator[](int i) {
  // Index length is allowed and reaches the terminator. Writing something other than 0 there
  // breaks the rule that the buffer ends in NUL, which the NUL-terminated operations rely on.
  if (cstring != nullptr && i >= 0 && i <= length) return cstring[i];
  dummychar = 0;
  return dummychar;
}

const char& vynstring::operator[](int i) const {
  if (cstring != nullptr && i >= 0 && i <= length) return cstring[i];
  return dummychar;
}

// Same rules as operator[]: an index out of range gives dummychar and does not throw, unlike
// std::string::at.
char& vynstring::at(int i) { return (*this)[i]; }
const char& vynstring::at(int i) const { return (*this)[i]; }

// ---------------------------------------------------------------- comparison

bool vynstring::operator==(const vynstring& other) const {
  if (&other == this) return true;
  return vynstrneq(cstring, other.cstring, true);
}
bool vynstring::operator!=(const vynstring& other) const { return !(*this == other); }
bool vynstring::operator==(const char* s) const { return vynstrneq(cstring, s, true); }
bool vynstring::operator!=(const char* s) const { return !(*this == s); }

// Ordering goes by stored length while == stops at the first NUL, so the two can disagree: "ab"
// grown to 3 bytes with resize equals "ab" and is still greater than it.
bool vynstring::operator<(const vynstring& other) const {
  for (int i = 0; i < length && i < other.length; ++i) {
    const int c = _local_charcompare(cstring[i], other.cstring[i]);
    if (c < 0) return true;
    if (c > 0) return false;
  }
  return length < other.length;
}

bool vynstring::operator>(const vynstring& other) const {
  for (int i = 0; i < length && i < other.length; ++i) {
    const int c = _local_charcompare(cstring[i], other.cstring[i]);
    if (c > 0) return true;
    if (c < 0) return false;
  }
  return length > other.length;
}

// Builds a temporary string, which costs an allocation per comparison; a null s compares as "".
bool vynstring::operator<(const char* s) const { return *this < vynstring(s); }
bool vynstring::operator>(const char* s) const { return *this > vynstring(s); }

// ---------------------------------------------------------------- editing

void vynstring::insert(int pos, vynstring q) {
  const int l1 = (cstring != nullptr) ? length : 0;
  const int l2 = (q.cstring != nullptr) ? q.length : 0;
  // Tested before anything is allocated, so a bad position leaves the string untouched. pos equal
  // to l1 is valid and is how append works.
  if (pos < 0 || pos > l1) return;
  char* buf = new (std::nothrow) char[static_cast<std::size_t>(l1) + static_cast<std::size_t>(l2) + 1];
  if (buf == nullptr) return;
  // Three copies form the result: the head, q, then the tail. Inserting "XY" at 1 in "abc" gives
  // "a", "XY" and "bc", so "aXYbc".
  copy_bytes(buf, cstring, pos);
  copy_bytes(buf + pos, q.cstring, l2);
  copy_bytes(buf + pos + l2, (cstring != nullptr) ? cstring + pos : nullptr, l1 - pos);
  buf[l1 + l2] = 0;
  *this = static_cast<const char*>(buf);
  delete[] buf;
  shrinktofit();
}

void vynstring::insert(int pos, const char* s) {
  vynstring q(s);
  insert(pos, std::move(q));
}

void vynstring::append(const vynstring& s) {
  vynstring copy(s);  // s may be this string
  // The position is the stored length, and insert cuts its result at the first NUL. After "ab" was
  // grown to 3 bytes, appending "c" therefore leaves "ab"; calling shrinktofit first gives "abc".
  insert(length, std::move(copy));
}

void vynstring::append(const char* s) { insert(length, s); }

void vynstring::append(char c) {
  vynstring one;
  // A NUL appended this way adds nothing, because insert cuts its result at that byte.
  one.setall(c, 1);
  insert(length, std::move(one));
}

void vynstring::remove(int i) {
  if (i >= 0 && i < length) remove(i, i + 1);
}

void vynstring::remove(int a, int b) {
  if (a < 0) a = 0;
  if (b > length) b = length;
  if (a >= b) return;
  // Bytes left after the removal. Removing [1, 3) from "abcde" leaves 5 - 2 = 3, copied as "a"
  // followed by "de".
  const int n = length - (b - a);
  if (n <= 0) return;
  char* buf = new char[static_cast<std::size_t>(n) + 1];
  copy_bytes(buf, cstring, a);
  copy_bytes(buf + a, cstring + b, length - b);
  buf[n] = 0;
  *this = static_cast<const char*>(buf);
  delete[] buf;
}

// ---------------------------------------------------------------- substrings

void vynstring::substring(int a, int b, vynstring* out) const {
  if (out == nullptr) return;
  const int start = (a > 0) ? a : 0;
  const int end = (b < length) ? b : length;
  // The result is built apart from out, because out may be this string and resizing it directly
  // would free the bytes still to be read. An empty or reversed range hands over this empty
  // string, and a failed allocation leaves out unchanged.
  vynstring tmp;
  if (end > start) {
    if (tmp.resize(end - start) != vynstring_success) return;
    copy_bytes(tmp.cstring, cstring + start, end - start);
  }
  *out = std::move(tmp);
}

vynstring vynstring::substring(int a, int b) const {
  vynstring out;
  substring(a, b, &out);
  return out;
}

// ---------------------------------------------------------------- search

int vynstring::find(char c, int start, bool casesensitive) const {
  // A negative start is raised to 0; a start at or past the end skips the loop and gives -1.
  if (start < 0) start = 0;
  for (int i = start; i < length; ++i)
    if (bytes_match(cstring[i], c, casesensitive)) return i;
  return -1;
}

int vynstring::find(const char* needle, int start, bool casesensitive) const {
  const int L = vynstring_strlen(needle);
  if (L == 0) return -1;
  if (start < 0) start = 0;
  int i = start;
  int j = 0;
  bool matching = false;
  // While matching is set, j is the number of needle bytes matched so far. Finding "ab" in "aab":
  // byte 0 matches, byte 1 breaks the match and is tried again as a new start, byte 2 completes
  // it, and i = 3 gives 3 - 2 = 1.
  while (i < length) {
    if (bytes_match(cstring[i], needle[j], casesensitive)) {
      if (!matching) {
        matching = true;
        j = 1;
      } else {
        ++j;
      }
      ++i;
      if (j >= L) return i - L;  // i is one past the last matched byte
    } else if (!matching) {
      ++i;
    } else {
      // Try the same byte again as the start of a new occurrence.
      matching = false;
      j = 0;
    }
  }
  return -1;
}

int vynstring::find(vynstring needle, int start, bool casesensitive) const {
  // The needle is read as NUL-terminated text, so it ends at its first NUL; a moved-from needle is
  // null, counts as empty and gives -1.
  return find(static_cast<const char*>(needle.cstring), start, casesensitive);
}

int vynstring::findright(char c, int offset, bool casesensitive) const {
  if (offset < 0) offset = 0;
  // With "a.b.c" and offset 2 the scan starts at index 5 - 1 - 2 = 2 and finds '.' at 1; with
  // offset 1 it starts at 3 and finds it there.
  for (int i = length - 1 - offset; i >= 0; --i)
    if (bytes_match(cstring[i], c, casesensitive)) return i;
  return -1;
}

int vynstring::findright(const char* needle, int offset, bool casesensitive) const {
  const int L = vynstring_strlen(needle);
  if (L == 0) return -1;
  if (offset < 0) offset = 0;
  int i = length - 1 - offset;
  int j = L - 1;
  int count = 0;
  bool matching = false;
  while (i >= 0) {
    if (bytes_match(cstring[i], needle[j], casesensitive)) {
      matching = true;
      ++count;
      --j;
      // The needle is matched from its last byte backwards, so when count reaches L, i is already
      // the index of the occurrence's first byte.
      if (count >= L) return i;
    } else if (matching) {
      // The breaking byte is not tried again as the needle's last byte.
      matching = false;
      count = 0;
      j = L - 1;
    }
    --i;
  }
  return -1;
}

int vynstring::findright(vynstring needle, int offset, bool casesensitive) const {
  return findright(static_cast<const char*>(needle.cstring), offset, casesensitive);
}

// ---------------------------------------------------------------- case mapping

void vynstring::tolower() {
  // The vyn:: is needed: inside the class the plain name finds the member tolower(), which takes
  // no argument.
  for (int i = 0; i < length; ++i) cstring[i] = vyn::tolower(cstring[i]);
}

void vynstring::toupper() {
  for (int i = 0; i < length; ++i) cstring[i] = vyn::toupper(cstring[i]);
}

vynstring vynstring::lower() const {
  vynstring r(*this);
  r.tolower();
  return r;
}

vynstring vynstring::upper() const {
  vynstring r(*this);
  r.toupper();
  return r;
}

// ---------------------------------------------------------------- formatting, numbers

int vynstring::sprintf(int n, const char* fmt, ...) {
  if (n < 0) n = 0;
  // Formatting into a separate buffer lets the arguments point into this string's own text, which
  // is replaced only afterwards.
  char* buf = new (std::nothrow) char[static_cast<std::size_t>(n) + 1];
  if (buf == nullptr) return 0;
  buf[0] = 0;
  if (fmt != nullptr) {
    va_list ap;
    va_start(ap, fmt);
    // The limit n includes the terminator, so n = 4 with "%d" and 12345 keeps "123". For n = 0
    // nothing is written, and the NUL stored above makes the result empty.
    vsnprintf(buf, static_cast<std::size_t>(n), fmt, ap);
    va_end(ap);
  }
  buf[n] = 0;
  *this = static_cast<const char*>(buf);
  delete[] buf;
  return 0;
}

bool vynstring::isvalidnumber() const {
  double value = 0.0;
  // sscanf returns 1 for "3x", 0 for "abc" and EOF, which is not 0, for empty or blank text.
  const int r = sscanf(cstring != nullptr ? cstring : "", "%lf", &value);
  return r != 0;
}

double vynstring::strtonum() const { return vynstrtonum(cstring != nullptr ? cstring : ""); }

vynstring vynstring::operator+(const vynstring& s) const {
  vynstring r;
  // Starting from an empty string cuts the left operand at its first NUL before s is added, so
  // "ab" grown to 3 bytes plus "c" gives "abc", where append on the grown string would lose the
  // "c".
  r.append(*this);
  r.append(s);
  return r;
}

vynstring vynstring::operator+(const char* s) const {
  vynstring r;
  r.append(*this);
  r.append(s);
  return r;
}

vynstring vynstring::operator+(char c) const {
  vynstring r;
  r.append(*this);
  r.append(c);
  return r;
}

// ---------------------------------------------------------------- splitting, stripping

void splitlines(const vynstring* s, vynarray<vynstring>* out) {
  if (s == nullptr || out == nullptr) return;
  out->resize(0);
  int start = 0;
  bool aftercr = false;
  int crpos = 0;
  for (int i = 0; i < s->length; ++i) {
    const char c = s->cstring[i];
    if (!aftercr) {
      if (c == vyn_char_cr) {
        aftercr = true;
        crpos = i;
      } else if (c == vyn_char_lf) {
        out->append(s->substring(start, i));
        start = i + 1;
      }
    } else if (c == vyn_char_lf) {
      // Ends the line at the CR, not at the LF. In "a", CR, LF, "b" crpos is 1, so the line is [0,
      // 1) and the next one starts at 3.
      out->append(s->substring(start, crpos));
      start = i + 1;
      aftercr = false;
    } else {
      // A lone CR is text, and so is the first of two CRs.
      aftercr = false;
    }
  }
  // Appended even when empty, so text ending in LF gives a last empty line and empty text gives
  // one empty line.
  out->append(s->substring(start, s->length));
}

void split(const vynstring* s, char d, vynarray<vynstring>* out) {
  if (s == nullptr || out == nullptr) return;
  out->resize(0);
  int start = 0;
  for (int i = 0; i < s->length; ++i) {
    if (s->cstring[i] == d) {
      out->append(s->substring(start, i));
      start = i + 1;
    }
  }
  // Unlike splitlines, an empty tail is dropped: "a,,b," gives "a", "" and "b", and an empty
  // string gives no elements.
  if (start < s->length) out->append(s->substring(start, s->length));
}

void split(const vynstring* s, const char* d, vynarray<vynstring>* out) {
  if (s == nullptr || d == nullptr || out == nullptr) return;
  const int L = vynstring_strlen(d);
  if (L == 0) {
    // An empty separator adds the whole text as one element and, unlike the other cases, keeps
    // what out already held.
    out->append(*s);
    return;
  }
  out->resize(0);
  int start = 0;
  int j = 0;
  int matchstart = 0;
  bool matching = false;
  int i = 0;
  while (i < s->length) {
    const char c = s->cstring[i];
    if (!matching) {
      if (c == d[0]) {
        matching = true;
        matchstart = i;
        j = 1;
      }
    } else if (c == d[j]) {
      ++j;
    } else {
      // Examine the same byte again outside a match.
      matching = false;
      j = 0;
      continue;
    }
    // Also reached in the step that matched d[0], so a one-byte separator completes at once. For
    // "a::b" and "::" matchstart is 1 and the match completes at i = 2, giving [0, 1) and a next
    // start of 3.
    if (j >= L) {
      const int a = (start < s->length) ? start : s->length;
      int b = (matchstart < s->length) ? matchstart : s->length;
      if (b < a) b = a;
      out->append(s->substring(a, b));
      start = i + 1;
      j = 0;
      matching = false;
    }
    ++i;
  }
  if (start < s->length) out->append(s->substring(start, s->length));
}

void split(const vynstring* s, vynstring* d, vynarray<vynstring>* out) {
  if (d == nullptr) return;
  split(s, static_cast<const char*>(d->cstring), out);
}

void splitwhitespace(const vynstring* s, vynarray<vynstring>* out) {
  if (s == nullptr || out == nullptr) return;
  out->resize(0);
  bool intoken = false;
  int start = 0;
  // Runs one step past the text and treats the end as whitespace, which closes a token that
  // reaches the end. Runs of whitespace give no empty tokens.
  for (int i = 0; i <= s->length; ++i) {
    const bool ws = (i == s->length) || vynstring_isspace(s->cstring[i]);
    if (!intoken && !ws) {
      intoken = true;
      start = i;
    } else if (intoken && ws) {
      out->append(s->substring(start, i));
      intoken = false;
    }
  }
}

void stripwhitespace(vynstring* s) {
  if (s == nullptr) return;
  int start = 0;
  while (start < s->length && vynstring_isspace(s->cstring[start])) ++start;
  int end = s->length;
  while (end > start && vynstring_isspace(s->cstring[end - 1])) --end;
  if (start == s->length) start = end = 0;  // nothing but whitespace
  // Writing the result into s itself is allowed, because substring builds it in a temporary first.
  s->substring(start, end, s);
}

void stripallwhitespace(vynstring* s) {
  if (s == nullptr) return;
  // The first pass counts the kept bytes so that the result is allocated once at its exact size;
  // if that fails, s is unchanged.
  int keep = 0;
  for (int i = 0; i < s->length; ++i)
    if (!vynstring_isspace(s->cstring[i])) ++keep;
  vynstring r;
  if (r.resize(keep) != vynstring_success) return;
  int k = 0;
  for (int i = 0; i < s->length; ++i)
    if (!vynstring_isspace(s->cstring[i])) r.cstring[k++] = s->cstring[i];
  *s = std::move(r);
}

void stripnewlines(vynarray<vynstring>* a) {
  if (a == nullptr) return;
  for (long i = 0; i < a->length; ++i) a->data[i] = a->data[i].stripnewlines();
}

// ---------------------------------------------------------------- text files

namespace {

constexpr int freadline_bufsize = 8000;

// One piece of a line, at most 7999 bytes, into buf (terminated), cut at its
// first NUL and without its line end (LF, or CR LF; a CR at the end of a
// piece goes too): what one fgets into a zeroed 8000-byte buffer gives, read
// byte by byte so that a short line costs only its own length. Returns the
// piece's length; *ended tells whether the piece ended with an LF, i.e.
// whether the file's line ended there. *consumed, when given, grows by the
// bytes taken from the stream.
int read_piece(FILE* f, char* buf, bool* ended, long* consumed = nullptr) {
  *ended = false;
  buf[0] = 0;
  if (std::feof(f)) return 0;
  int got = 0;   // bytes taken from the stream into this piece
  int n = -1;    // position of the first NUL, -1 while none
  // Leaves the last byte free, so the terminator at buf[got] stays inside the buffer even for a
  // full piece of 7999 bytes.
  while (got < freadline_bufsize - 1) {
    const int c = getc(f);
    if (c == EOF) break;
    const char ch = static_cast<char>(c);
    // Bytes after a NUL are still taken from the stream up to the line end; they are dropped from
    // the piece but count as consumed.
    if (ch == 0 && n < 0) n = got;
    buf[got++] = ch;
    if (ch == vyn_char_lf) {
      *ended = true;
      break;
    }
  }
  if (consumed != nullptr) *consumed += got;
  buf[got] = 0;
  if (n < 0) n = got;
  buf[n] = 0;
  if (n > 0 && buf[n - 1] == vyn_char_lf) buf[--n] = 0;
  if (n > 0 && buf[n - 1] == vyn_char_cr) buf[--n] = 0;
  return n;
}

// The rest of the stream as freadtxtfile gives it, into *all. False, with
// *all incomplete, once more than maxbytes bytes were taken (maxbytes < 0:
// no limit).
bool read_all_text(FILE* f, std::string* all, long maxbytes) {
  char buf[freadline_bufsize];
  long consumed = 0;
  while (!std::feof(f) && !std::ferror(f)) {
    bool ended = false;
    const int n = read_piece(f, buf, &ended, &consumed);
    // Checked after each piece, so up to 7999 bytes beyond the limit may have been read before it
    // stops. Exactly maxbytes bytes is still within it.
    if (maxbytes >= 0 && consumed > maxbytes) return false;
    all->append(buf, static_cast<std::size_t>(n));
    // A piece cut by the buffer size continues on the same line; only a real
    // line end becomes an LF, so long lines come back whole.
    if (ended) all->push_back(vyn_char_lf);
  }
  return true;
}

}  // namespace

void freadline(FILE* f, vynstring* line) {
  if (f == nullptr || line == nullptr) return;
  char buf[freadline_bufsize];
  bool ended = false;
  read_piece(f, buf, &ended);
  *line = static_cast<const char*>(buf);
}

void freadlines(FILE* f, vynarray<vynstring>* lines) {
  if (f == nullptr || lines == nullptr) return;
  vynstring line;
  // feof turns true only after a read has hit the end. A file holding "a" and LF therefore gives
  // "a" and a last empty line, and an empty file gives one empty line.
  while (!std::feof(f) && !std::ferror(f)) {
    freadline(f, &line);
    lines->append(line);
  }
}

void fwritelines(FILE* f, vynstring* s) {
  if (f == nullptr || s == nullptr || s->cstring == nullptr) return;
  std::fputs(s->cstring, f);
}

void fwritelines(FILE* f, vynarray<vynstring>* lines) {
  if (f == nullptr || lines == nullptr) return;
  for (long i = 0; i < lines->length; ++i) {
    // Written before each line but the first, so lines obtained from freadlines write back without
    // an extra LF at the end.
    if (i > 0) std::fputc(vyn_char_lf, f);
    if (lines->data[i].cstring != nullptr) std::fputs(lines->data[i].cstring, f);
  }
}

void freadtxtfile(FILE* f, vynstring* text) {
  if (f == nullptr || text == nullptr) return;
  // Collected first and appended once, so that reading stays linear in the
  // size of the file.
  std::string all;
  read_all_text(f, &all, -1);
  // The pieces were cut at their first NUL, so the collected text holds none and c_str() loses
  // nothing.
  text->append(all.c_str());
}

textfile_result readtextfile(vynstring path, vynstring* text) { return readtextfile(path, text, -1); }

namespace {

textfile_result unreadable(const char* name, int err) {
  textfile_result r;
  r.status = 0;
  r.sys_errno = err;
  r.line = std::string("readtextfile: could not open ") + name + " for reading.";
  return r;
}

textfile_result too_large() {
  textfile_result r;
  r.status = -1;
  return r;
}

}  // namespace

textfile_result readtextfile(vynstring path, vynstring* text, long maxbytes) {
  const char* name = (path.cstring != nullptr) ? path.cstring : "";
  errno = 0;
  FILE* f = std::fopen(name, "r");
  if (f == nullptr) return unreadable(name, errno);
  // A regular file that is too large is refused before it is read; a device
  // or a pipe has no size and is read up to the limit.
  struct stat st;
  if (maxbytes >= 0 && fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > maxbytes) {
    std::fclose(f);
    return too_large();
  }
  std::string all;
  errno = 0;
  const bool within = read_all_text(f, &all, maxbytes);
  // A stream that opens but cannot be read (a directory, say) is no file.
  const bool failed = std::ferror(f) != 0;
  const int err = errno;
  std::fclose(f);
  if (!within) return too_large();
  if (failed) return unreadable(name, err);
  if (text != nullptr) text->append(all.c_str());
  return textfile_result();
}

}  // namespace vyn
