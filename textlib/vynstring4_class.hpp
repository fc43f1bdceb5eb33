// vynstring: the text library's byte string. One heap buffer of exactly
// length + 1 bytes, the last always NUL; every change of length reallocates.
// Fields are public: callers read `length` and hand `cstring` to stdio.
//
// Two lengths are in play. The stored `length` (which may count NUL bytes,
// e.g. after growing with resize) is used by size, copying, substring, the
// searches, ordering, case mapping and element access. The NUL-terminated
// length is used by ==, !=, construction and assignment from char arrays,
// shrinktofit, and by insert/remove, whose result is cut at its first NUL.
#pragma once

#include <cstdio>
#include <string>

#include "vynarray.hpp"

namespace vyn {

static constexpr int vynstring_success = 1;
static constexpr int vynstring_failure = -1;
static constexpr char vyn_char_cr = 13;
static constexpr char vyn_char_lf = 10;
static constexpr char vyn_char_tb = 9;
static constexpr char vyn_char_nt = 0;
static constexpr char vyn_char_dq = '"';
static constexpr char vyn_char_sq = '\'';

class vynstring;

// Empty string in a fresh 1-byte buffer; prints a line and leaves cstring null
// when even that cannot be allocated.
void _vynstring_init(vynstring* s);

class vynstring {
 public:
  char* cstring;   // length + 1 bytes, NUL at [length]; null only when moved from
  char dummychar;  // answers element access out of range
  int length;

  vynstring();
  vynstring(const char* s);  // null gives ""
  vynstring(const vynstring& other);
  vynstring(vynstring&& other) noexcept;
  ~vynstring();

  vynstring& operator=(const vynstring& other);
  vynstring& operator=(vynstring&& other) noexcept;
  vynstring& operator=(const char* s);

  int size() const;
  // Exactly n bytes (n below 0 counts as 0); growing appends NUL bytes that
  // length counts. vynstring_success, or vynstring_failure with no change.
  int resize(int n);
  void clear();
  void shrinktofit();  // drops everything from the first NUL byte on
  void setall(char c, int n);

  // Indices 0 to length (the terminator); anything else is dummychar, reset to
  // 0 by the non-const forms, so stray writes land there.
  char& operator[](int i);
  const char& operator[](int i) const;
  char& at(int i);
  const char& at(int i) const;

  bool operator==(const vynstring& other) const;
  bool operator!=(const vynstring& other) const;
  bool operator==(const char* s) const;
  bool operator!=(const char* s) const;
  // Byte-wise (unsigned) over the stored lengths; a proper prefix is smaller.
  bool operator<(const vynstring& other) const;
  bool operator>(const vynstring& other) const;
  bool operator<(const char* s) const;
  bool operator>(const char* s) const;

  // Inserts before pos (0 to length, anything else does nothing).
  void insert(int pos, vynstring q);
  void insert(int pos, const char* s);
  void append(const vynstring& s);
  void append(const char* s);
  void append(char c);
  void remove(int i);
  // Removes [a, b) clamped to the string; a removal of everything does nothing.
  void remove(int a, int b);

  // [max(0, a), min(b, length)); out may be this string.
  void substring(int a, int b, vynstring* out) const;
  vynstring substring(int a, int b) const;

  // Searches return -1 when nothing is found. A failed partial match resumes
  // at the failing byte (forward) or past it (backward), so some overlapping
  // occurrences are not found. An empty needle is never found.
  int find(char c, int start = 0, bool casesensitive = true) const;
  int find(const char* needle, int start = 0, bool casesensitive = true) const;
  int find(vynstring needle, int start = 0, bool casesensitive = true) const;
  // offset counts bytes skipped at the end; occurrences must end before them.
  int findright(char c, int offset = 0, bool casesensitive = true) const;
  int findright(const char* needle, int offset = 0, bool casesensitive = true) const;
  int findright(vynstring needle, int offset = 0, bool casesensitive = true) const;

  void tolower();
  void toupper();
  vynstring lower() const;
  vynstring upper() const;

  // Formats with a limit of n, so at most n - 1 characters are kept. Returns 0.
  int sprintf(int n, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
  // False only when a "%lf" scan converts nothing; "" and blanks count as valid.
  bool isvalidnumber() const;
  // The number a "%lf" scan reads at the start; NaN when there is none.
  double strtonum() const;

  vynstring operator+(const vynstring& s) const;
  vynstring operator+(const char* s) const;
  vynstring operator+(char c) const;

  // Value forms of the convenience functions on this string.
  vynarray<vynstring> splitlines() const;
  vynarray<vynstring> split(char d) const;
  vynarray<vynstring> split(const char* d) const;
  vynarray<vynstring> splitfirst(char d) const;
  vynarray<vynstring> splitfirst(const char* d) const;
  vynarray<vynstring> splitwhitespace() const;
  vynarray<vynstring> splitalphanum() const;
  vynstring stripwhitespace() const;
  vynstring stripallwhitespace() const;
  vynstring stripnewlines() const;
  vynarray<vynstring> path_splitext() const;
  vynarray<vynstring> path_split() const;
  vynstring select_between(const char* a, const char* b) const;
};

// Character classes and byte helpers.
bool vynstring_isspace(char c);  // tab, LF, VT, FF, CR, space
char tolower(char c);            // 'A'..'Z' only
char toupper(char c);            // 'a'..'z' only
bool vynstring_ischarnumeric(char c);  // digits, '.', '-', 'e', 'E'
int vynstring_strlen(const char* s);   // 0 for null
// Equal NUL-terminated texts (null is ""), exactly or ignoring ASCII case.
bool vynstrneq(const char* a, const char* b, bool casesensitive);

// Pointer forms of the convenience functions. The splitting forms empty `out`
// first (see each for the exceptions).
void splitlines(const vynstring* s, vynarray<vynstring>* out);  // LF and CR LF end a line
void split(const vynstring* s, char d, vynarray<vynstring>* out);
void split(const vynstring* s, const char* d, vynarray<vynstring>* out);
void split(const vynstring* s, vynstring* d, vynarray<vynstring>* out);
void splitwhitespace(const vynstring* s, vynarray<vynstring>* out);
void stripwhitespace(vynstring* s);
void stripallwhitespace(vynstring* s);
void stripnewlines(vynarray<vynstring>* a);

// Text files. Line ends (LF or CR LF) are dropped by the line readers.
// freadline reads at most 7999 bytes per call, so it returns a longer line in
// pieces; freadtxtfile joins such pieces again.
void freadline(FILE* f, vynstring* line);
void freadlines(FILE* f, vynarray<vynstring>* lines);
void fwritelines(FILE* f, vynstring* s);
void fwritelines(FILE* f, vynarray<vynstring>* lines);  // LF between lines, none after the last
void freadtxtfile(FILE* f, vynstring* text);  // appends the rest of the stream, line ends as LF
// What readtextfile did. Nothing is printed: a caller that has to say why
// a file could not be read says line.
struct textfile_result {
  // 1 read; 0 the file could not be opened or read (text unchanged); -1 a
  // stream of more than the limit (nothing read into text).
  int status = 1;
  int sys_errno = 0;  // the failed call's errno, for status 0 (0 if none was set)
  // For status 0: "readtextfile: could not open <path> for reading." (no
  // newline); empty otherwise.
  std::string line;
  bool ok() const { return status > 0; }
};
// Appends the whole file to text; status 1, or 0 when the file cannot be
// opened or read.
textfile_result readtextfile(vynstring path, vynstring* text);
// The same with a size limit: status -1, with nothing read into text and no
// line, for a stream of more than maxbytes bytes (a regular file is refused
// by its size before it is read, a device or pipe once the limit is
// passed); maxbytes < 0 means no limit.
textfile_result readtextfile(vynstring path, vynstring* text, long maxbytes);

}  // namespace vyn
