#include "vyncufracls_parseinputfile.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "vynstring4_convenience1.hpp"

namespace vyncuda {
namespace fractallevelset {

using vyn::vynarray;
using vyn::vynstring;

namespace {

// A value text as it can safely go into a one-line message: at most 60 bytes,
// control and non-ASCII bytes shown as '?'.
std::string printable(const vynstring& s) {
  const int limit = 60;
  std::string r;
  for (int i = 0; i < s.length && i < limit; ++i) {
    const unsigned char c = static_cast<unsigned char>(s.cstring[i]);
    r.push_back((c >= 32 && c < 127) ? static_cast<char>(c) : '?');
  }
  if (s.length > limit) r += "...";
  return r;
}

bool key_matches(const vynarray<vynstring>& pair, const vynstring& key) {
  return pair.size() >= 2 && pair[0] == key;
}

// "line 7: " for a known line, "" when the caller has none.
std::string at_line(long line) { return line > 0 ? "line " + std::to_string(line) + ": " : std::string(); }

// The reader's lines where they have always gone when no caller takes
// them: the console record on standard output, the rest on standard error.
class console_lines : public mt_notes {
 public:
  void note(mt_note_kind kind, const std::string& line) override {
    std::fputs(line.c_str(), mt_note_on_stdout(kind) ? stdout : stderr);
  }
};

// Messages of one read. A file of thousands of bad lines gets the first few
// of each kind and a count of the rest, not thousands of lines.
class reporter {
 public:
  reporter(const char* who, mt_notes& out) : who_(who), out_(out) {}
  ~reporter() {
    for (int k = 0; k < nkinds; k++)
      if (count_[k] > limit)
        line(kind_[k], std::to_string(count_[k] - limit) + " more like this not shown");
  }
  // kind: 0 warning, 1 error; topic: which counter.
  void say(int topic, bool error, const std::string& text) {
    kind_[topic] = error;
    if (++count_[topic] <= limit) line(error, text);
  }
  // Counts a message that would not be shown, without building it.
  bool skip(int topic) {
    if (count_[topic] < limit) return false;
    count_[topic]++;
    return true;
  }
  bool any_error() const { return errors_ > 0; }
  void note_error() { errors_++; }

  static constexpr int topic_unknown = 0, topic_int = 1, topic_float = 2, topic_line = 3, topic_value = 4,
                       nkinds = 5;

 private:
  // "<who> error: text" or "<who> warning: text", on standard error.
  void line(bool error, const std::string& text) {
    out_.note(error ? mt_note_error : mt_note_warning,
              std::string(who_) + (error ? " error: " : " warning: ") + text + "\n");
  }

  static constexpr long limit = 20;
  const char* who_;
  mt_notes& out_;
  long count_[nkinds] = {0, 0, 0, 0, 0};
  bool kind_[nkinds] = {false, false, false, false, false};
  long errors_ = 0;
};

enum keytype { key_float, key_int, key_bool, key_vec };

struct keydef {
  const char* name;
  keytype type;
};

// In the reader's lookup order.
const keydef kKeys[] = {
    {"xyz_min", key_vec},      {"xyz_max", key_vec},     {"Nx", key_int},          {"Ny", key_int},
    {"Nz", key_int},           {"nblockdiv", key_int},   {"nthreads", key_int},    {"operatingmode", key_int},
    {"verbosity", key_int},    {"isjulia", key_bool},    {"juliac", key_vec},      {"exponent", key_float},
    {"fractaliter", key_int},  {"threshold", key_float}, {"freezethresh", key_float}, {"scale", key_float},
};
constexpr int kNumKeys = sizeof kKeys / sizeof kKeys[0];

void* field_of(inputpars* p, int k) {
  switch (k) {
    case 0: return &p->xyz_min;
    case 1: return &p->xyz_max;
    case 2: return &p->Nx;
    case 3: return &p->Ny;
    case 4: return &p->Nz;
    case 5: return &p->nblockdiv;
    case 6: return &p->nthreads;
    case 7: return &p->operatingmode;
    case 8: return &p->verbosity;
    case 9: return &p->isjulia;
    case 10: return &p->juliac;
    case 11: return &p->exponent;
    case 12: return &p->fractaliter;
    case 13: return &p->threshold;
    case 14: return &p->freezethresh;
    default: return &p->scale;
  }
}

// The known key with this exact spelling, or -1.
int find_key(const vynstring& key) {
  for (int k = 0; k < kNumKeys; k++)
    if (key == vynstring(kKeys[k].name)) return k;
  return -1;
}

// Edit distance between a (its first 64 bytes) and b, ignoring case.
int edit_distance(const char* a, int na, const char* b) {
  na = std::min(na, 64);
  const int nb = static_cast<int>(std::strlen(b));
  std::vector<int> prev(nb + 1), cur(nb + 1);
  for (int j = 0; j <= nb; j++) prev[j] = j;
  for (int i = 1; i <= na; i++) {
    cur[0] = i;
    for (int j = 1; j <= nb; j++) {
      const bool same = std::tolower(static_cast<unsigned char>(a[i - 1])) ==
                        std::tolower(static_cast<unsigned char>(b[j - 1]));
      cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + (same ? 0 : 1)});
    }
    std::swap(prev, cur);
  }
  return prev[nb];
}

const char* closest_key(const char* key, int n) {
  int best = 0, bestd = INT_MAX;
  for (int k = 0; k < kNumKeys; k++) {
    const int d = edit_distance(key, n, kKeys[k].name);
    if (d < bestd) {
      bestd = d;
      best = k;
    }
  }
  return kKeys[best].name;
}

// The value's int, or false (with *why) for no number or one outside the
// int range. NaN fails both range comparisons.
bool to_int(const vynstring& value, int* out, const char** why) {
  const double v = value.strtonum();
  if (std::isnan(v)) {
    *why = "is not a number";
    return false;
  }
  const double t = std::trunc(v);
  if (!(t >= static_cast<double>(INT_MIN) && t <= static_cast<double>(INT_MAX))) {
    *why = "is outside the int range";
    return false;
  }
  *out = static_cast<int>(t);
  return true;
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

std::string show_vec(const cuvec3f& v) {
  char buf[96];
  snprintf(buf, sizeof buf, "(%g, %g, %g)", static_cast<double>(v.x), static_cast<double>(v.y),
           static_cast<double>(v.z));
  return buf;
}

std::string show_number(double v) {
  char buf[48];
  snprintf(buf, sizeof buf, "%.9g", v);
  return buf;
}

// What the value's number leaves unsaid: the reader takes what a "%lf" scan
// reads at its start, so "12abc" is 12, "1,2" is 1, "0x10" is 16 and
// "8 Ny = 8" (two keys on one line) is 8, each without a word unless said
// here. Empty when the value is just a number (or has none).
std::string number_note(const vynstring& value) {
  const char* s = value.cstring != nullptr ? value.cstring : "";
  double v = 0.0;
  int used = 0;
  if (std::sscanf(s, "%lf%n", &v, &used) < 1 || used <= 0) return std::string();
  std::string note;
  const char* num = s;
  while (is_blank(*num)) num++;
  if (*num == '+' || *num == '-') num++;
  if (num[0] == '0' && (num[1] == 'x' || num[1] == 'X')) note = "is read as a hexadecimal number";
  const char* rest = s + used;
  while (is_blank(*rest)) rest++;
  if (*rest != '\0') {
    vynstring tail(rest);
    if (!note.empty()) note += " and ";
    if (std::strchr(rest, '=') != nullptr)
      note += "holds a second '=' ('" + printable(tail) + "'): one key a line, the rest is ignored";
    else
      note += "has text after its number ('" + printable(tail) + "'), which is ignored";
  }
  return note;
}

// A vector's text with letters the number tokens skip ("1 nan 1" is
// (1, 1, 0)): the first such word, or empty.
std::string vector_note(const vynstring& value) {
  const char* s = value.cstring != nullptr ? value.cstring : "";
  for (const char* p = s; *p != '\0'; p++) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (!std::isalpha(c) || c == 'e' || c == 'E') continue;
    const char* a = p;
    while (a > s && std::isalnum(static_cast<unsigned char>(a[-1]))) a--;
    const char* b = p;
    while (std::isalnum(static_cast<unsigned char>(*b))) b++;
    return "holds text that is not a number ('" + printable(vynstring(std::string(a, b).c_str())) +
           "'), which is skipped";
  }
  return std::string();
}

// Converts one pair's value into the field of key k, reporting what a person
// should know.
void assign(int k, const vynstring& value, long line, void* field, reporter& rep) {
  const char* name = kKeys[k].name;
  const std::string shown = std::string(name) + " = '" + printable(value) + "'";
  switch (kKeys[k].type) {
    case key_float: {
      float* out = static_cast<float*>(field);
      *out = static_cast<float>(value.strtonum());
      const std::string note = number_note(value);
      if (std::isnan(*out))
        rep.say(reporter::topic_float, false, at_line(line) + shown + " is not a number; " + name + " is NaN");
      else if (!note.empty())
        rep.say(reporter::topic_value, false,
                at_line(line) + shown + " " + note + "; " + name + " is " + show_number(*out));
      break;
    }
    case key_int: {
      int* out = static_cast<int*>(field);
      const char* why = "";
      if (!to_int(value, out, &why)) {
        rep.note_error();
        rep.say(reporter::topic_int, true, at_line(line) + shown + " " + why + "; " + name + " needs a whole number from " +
                                               std::to_string(INT_MIN) + " to " + std::to_string(INT_MAX));
        break;
      }
      std::string note = number_note(value);
      const double v = value.strtonum();
      if (v != std::trunc(v)) note = note.empty() ? "is not a whole number" : "is not a whole number and " + note;
      if (!note.empty())
        rep.say(reporter::topic_value, false, at_line(line) + shown + " " + note + "; " + name + " is " +
                                                  std::to_string(*out));
      break;
    }
    case key_bool: {
      const double v = value.strtonum();
      *static_cast<bool*>(field) = !(v == 0.0);
      std::string note = std::isnan(v) ? "is not a number (only a number equal to 0 is false)" : number_note(value);
      if (!note.empty())
        rep.say(reporter::topic_value, false, at_line(line) + shown + " " + note + "; " + name + " is " +
                                                  (*static_cast<bool*>(field) ? "true" : "false"));
      break;
    }
    case key_vec: {
      cuvec3f* out = static_cast<cuvec3f*>(field);
      *out = parse_as_cuvec3f(value);
      const bool box = k == 0 || k == 1;
      const auto finite = [](const cuvec3f& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); };
      if (box && !finite(*out)) {
        // No grid point of such a box is a number: nothing could be meshed.
        rep.note_error();
        rep.say(reporter::topic_float, true,
                at_line(line) + shown + " has a component that is not a finite number; " + name + " is " +
                    show_vec(*out) + ", and a box needs finite corners");
        break;
      }
      const std::string note = vector_note(value);
      if (std::isnan(out->x) || std::isnan(out->y) || std::isnan(out->z))
        rep.say(reporter::topic_float, false,
                at_line(line) + shown + " has a component that is not a number; " + name + " is " + show_vec(*out));
      else if (!note.empty())
        rep.say(reporter::topic_value, false, at_line(line) + shown + " " + note + "; " + name + " is " + show_vec(*out));
      break;
    }
  }
}

// The lookup of one key over the list, as the public parsearch_* forms do it.
void search(const char* key, keytype type, inputpairs* pairs, void* field, const char* who) {
  if (pairs == nullptr || field == nullptr) return;
  int k = find_key(vynstring(key));
  console_lines console;
  reporter rep(who, console);
  const vynstring wanted(key);
  for (long i = 0; i < pairs->size(); ++i) {
    const vynarray<vynstring>& pair = (*pairs)[i];
    if (!key_matches(pair, wanted)) continue;
    if (k >= 0 && kKeys[k].type == type) {
      assign(k, pair[1], 0, field, rep);
      continue;
    }
    // A key of the caller's own: converted by type alone.
    switch (type) {
      case key_float:
        *static_cast<float*>(field) = static_cast<float>(pair[1].strtonum());
        break;
      case key_int: {
        const char* why = "";
        to_int(pair[1], static_cast<int*>(field), &why);
        break;
      }
      case key_bool:
        *static_cast<bool*>(field) = !(pair[1].strtonum() == 0.0);
        break;
      case key_vec:
        *static_cast<cuvec3f*>(field) = parse_as_cuvec3f(pair[1]);
        break;
    }
  }
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// First position of needle (length m) in [p, p + n), or n.
int find_in(const char* p, int n, const char* needle, int m) {
  for (int i = 0; i + m <= n; i++)
    if (std::memcmp(p + i, needle, static_cast<size_t>(m)) == 0) return i;
  return n;
}

// What the reader saw in a line's bytes that a person should know: the
// values come out as the pair rules give them all the same.
struct line_note {
  long line;  // 0 for the whole file
  std::string text;
};

// One line of the file, [p, p + n): appended as a pair when it holds one.
// The steps are those of the pair rules: cut at "#", then at "//"; skip an
// empty rest; split at the first "="; skip an empty key or value text; strip
// both and keep them, even when they strip to nothing.
void take_line(const char* p, int n, long line, inputpairs* pairs, vynarray<long>* lines,
               std::vector<line_note>* notes, bool wide) {
  if (notes != nullptr) {
    // A CR that ends no line: lines end at LF or CR LF, so a file saved with
    // CR line ends is one line, and only its first key is read.
    if (std::memchr(p, '\r', static_cast<size_t>(n)) != nullptr)
      notes->push_back({line, at_line(line) + "a carriage return that ends no line (lines end at LF or CR LF): the "
                                              "text after it is read as part of this line"});
  }
  n = find_in(p, n, "#", 1);
  n = find_in(p, n, "//", 2);
  if (n == 0) return;
  const int eq = find_in(p, n, "=", 1);
  if (notes != nullptr && eq >= n) {
    int b = 0;
    while (b < n && is_space(p[b])) b++;
    if (b < n && !wide)
      notes->push_back({line, at_line(line) + "'" + printable(vynstring(std::string(p + b, static_cast<size_t>(n - b)).c_str())) +
                                  "' has no '=' and is ignored"});
  }
  if (eq == 0 || eq >= n - 1) return;  // empty key text, or empty (or no) value text
  int k0 = 0, k1 = eq, v0 = eq + 1, v1 = n;
  while (k0 < k1 && is_space(p[k0])) k0++;
  while (k1 > k0 && is_space(p[k1 - 1])) k1--;
  while (v0 < v1 && is_space(p[v0])) v0++;
  while (v1 > v0 && is_space(p[v1 - 1])) v1--;
  vynarray<vynstring> pair;
  if (pair.resize(2) != vyn::vynarray_success) return;
  pair[0] = vynstring(std::string(p + k0, static_cast<size_t>(k1 - k0)).c_str());
  pair[1] = vynstring(std::string(p + v0, static_cast<size_t>(v1 - v0)).c_str());
  const long before = pairs->size();
  pairs->append(pair);  // a list that cannot grow skips the line
  if (lines != nullptr && pairs->size() > before) lines->append(line);
}

}  // namespace

cuvec3f parse_as_cuvec3f(vynstring text) {
  cuvec3f v(0.0f, 0.0f, 0.0f);
  const vynarray<vynstring> tokens = text.splitalphanum();
  for (long i = 0; i < tokens.size() && i < 3; ++i) v[static_cast<int>(i)] = static_cast<float>(tokens[i].strtonum());
  return v;
}

const char* parse_input_closest_key(const char* key) {
  return closest_key(key != nullptr ? key : "", key != nullptr ? static_cast<int>(std::strlen(key)) : 0);
}

void parsearch_float(vynstring key, inputpairs* pairs, float* out) {
  search(key.cstring, key_float, pairs, out, "parsearch_float");
}

void parsearch_int(vynstring key, inputpairs* pairs, int* out) { search(key.cstring, key_int, pairs, out, "parsearch_int"); }

void parsearch_bool(vynstring key, inputpairs* pairs, bool* out) {
  search(key.cstring, key_bool, pairs, out, "parsearch_bool");
}

void parsearch_cuvec3f(vynstring key, inputpairs* pairs, cuvec3f* out) {
  search(key.cstring, key_vec, pairs, out, "parsearch_cuvec3f");
}

namespace {

// What the text reading hides: it ends a line's text at a NUL byte, so a
// NUL drops the rest of its line, and two-byte text (UTF-16) reads as keys
// broken by NUL bytes, none of them known, and the defaults run. Seen in the
// file's own bytes, read again for this (a regular file only: a pipe's bytes
// are gone). UTF-16 is told by its byte-order mark or by a NUL in every
// other place of its start, and said once for the file.
void raw_notes(const char* path, std::vector<line_note>* notes, bool* wide) {
  struct stat st;
  if (stat(path, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > parse_input_maxbytes) return;
  FILE* f = std::fopen(path, "rb");
  if (f == nullptr) return;
  std::string bytes(static_cast<size_t>(st.st_size), '\0');
  bytes.resize(std::fread(&bytes[0], 1, bytes.size(), f));
  std::fclose(f);
  if (bytes.find('\0') == std::string::npos) return;
  const size_t head = std::min<size_t>(bytes.size(), 256);
  size_t nuls = 0;
  for (size_t i = 0; i < head; i++) nuls += bytes[i] == '\0';
  const unsigned char b0 = bytes.size() >= 2 ? static_cast<unsigned char>(bytes[0]) : 0;
  const unsigned char b1 = bytes.size() >= 2 ? static_cast<unsigned char>(bytes[1]) : 0;
  *wide = (b0 == 0xff && b1 == 0xfe) || (b0 == 0xfe && b1 == 0xff) || (head >= 4 && 3 * nuls >= head);
  if (*wide) {
    notes->push_back({0, "the file looks like UTF-16 text, which the reader does not read (it takes ASCII or "
                         "UTF-8): none of its keys is recognised"});
    return;
  }
  long line = 1;
  bool said = false;
  for (char c : bytes) {
    if (c == '\n') {
      line++;
      said = false;
    } else if (c == '\0' && !said) {
      notes->push_back({line, at_line(line) + "a NUL byte: the rest of the line after it is dropped"});
      said = true;
    }
  }
}

// load_inputfile, and with notes what the bytes hide.
int load_pairs(const char* path, inputpairs* pairs, vynarray<long>* lines, std::vector<line_note>* notes,
               mt_notes& out) {
  if (pairs == nullptr) {
    out.note(mt_note_error_out, "parse_input error: stringpars is NULL\n");
    return -1;
  }
  pairs->resize(0);
  if (lines != nullptr) lines->resize(0);
  const char* name = (path != nullptr) ? path : "";
  vynstring text;
  const vyn::textfile_result read = vyn::readtextfile(vynstring(name), &text, parse_input_maxbytes);
  if (read.status < 0) {
    out.note(mt_note_error, "parse_input error: " + std::string(name) + " holds more than " +
                              std::to_string(parse_input_maxbytes) + " bytes (1 MiB), more than a parameter file may\n");
    return -1;
  }
  if (read.status == 0) {
    // The text library's own line first, where it has always been.
    out.note(mt_note_error_out, read.line + "\n");
    out.note(mt_note_error_out, "parse_input error: could not open " + std::string(name) + " for reading.\n");
    return -1;
  }
  // Lines end at LF or CR LF; a CR not followed by LF is text. Walked in
  // place, so a long run of blank lines costs only its bytes.
  const char* s = text.cstring != nullptr ? text.cstring : "";
  const int n = text.length;
  bool wide = false;
  if (notes != nullptr) raw_notes(name, notes, &wide);
  // Room for every line that can hold a pair, so the list never regrows
  // (each regrowth copies every pair).
  long candidates = 0;
  for (int i = 0; i < n; ++i) candidates += s[i] == '=';
  if (candidates > 0) {
    pairs->reserve(candidates);
    if (lines != nullptr) lines->reserve(candidates);
  }
  int start = 0;
  long line = 1;
  bool aftercr = false;
  int crpos = 0;
  for (int i = 0; i < n; ++i) {
    const char c = s[i];
    if (!aftercr) {
      if (c == '\r') {
        aftercr = true;
        crpos = i;
      } else if (c == '\n') {
        take_line(s + start, i - start, line++, pairs, lines, notes, wide);
        start = i + 1;
      }
    } else if (c == '\n') {
      take_line(s + start, crpos - start, line++, pairs, lines, notes, wide);
      start = i + 1;
      aftercr = false;
    } else {
      aftercr = false;
    }
  }
  take_line(s + start, n - start, line, pairs, lines, notes, wide);
  return 1;
}

}  // namespace

int load_inputfile(const char* path, inputpairs* pairs) { return load_inputfile(path, pairs, nullptr); }

int load_inputfile(const char* path, inputpairs* pairs, vynarray<long>* lines) {
  console_lines console;
  return load_pairs(path, pairs, lines, nullptr, console);
}

int parse_input(const char* path, inputpars* pars) {
  console_lines console;
  return parse_input(path, pars, console);
}

int parse_input(const char* path, inputpars* pars, mt_notes& out) {
  inputpairs list;
  vynarray<long> lines;
  std::vector<line_note> notes;
  const int loaded = load_pairs(path, &list, &lines, &notes, out);
  if (loaded < 0) return -1;
  reporter rep("parse_input", out);
  bool set[kNumKeys] = {};
  // A file of two-byte text is said once, not key by key.
  const bool wide = !notes.empty() && notes.front().line == 0;
  size_t next_note = 0;
  const auto notes_up_to = [&](long line) {
    for (; next_note < notes.size() && notes[next_note].line <= line; next_note++)
      rep.say(reporter::topic_line, false, notes[next_note].text);
  };
  // One pass in file order: each pair goes to its field, so a later
  // occurrence overwrites an earlier one, and messages come in line order.
  for (long i = 0; i < list.size(); ++i) {
    const int k = find_key(list[i][0]);
    const long line = i < lines.size() ? lines[i] : 0;
    notes_up_to(line);
    if (k < 0) {
      if (wide || rep.skip(reporter::topic_unknown)) continue;
      const vynstring& key = list[i][0];
      if (key.length == 0) {
        rep.say(reporter::topic_unknown, false, at_line(line) + "a value without a key is ignored");
        continue;
      }
      rep.say(reporter::topic_unknown, false,
              at_line(line) + "unknown key '" + printable(key) + "' is ignored (the closest known key is '" +
                  closest_key(key.cstring != nullptr ? key.cstring : "", key.length) + "')");
      continue;
    }
    if (pars != nullptr) assign(k, list[i][1], line, field_of(pars, k), rep);
    set[k] = true;
  }
  notes_up_to(LONG_MAX);
  list.resize(0);
  if (pars != nullptr) {
    // The values no surface can come from, when the file set them (a box
    // corner that is not finite is an error of its line).
    char line[320];
    if (set[13] && !std::isfinite(pars->threshold)) {
      snprintf(line, sizeof line,
               "parse_input warning: threshold is %g: the field is then nowhere zero, and the run meshes nothing\n",
               static_cast<double>(pars->threshold));
      out.note(mt_note_warning, line);
    }
    if (set[14] && !std::isfinite(pars->freezethresh)) {
      if (std::isinf(pars->freezethresh) && pars->freezethresh < 0) {
        out.note(mt_note_warning,
                 "parse_input warning: freezethresh is -inf: every orbit stops at once, so the run meshes the "
                 "sphere of radius threshold, not the fractal\n");
      } else {
        snprintf(line, sizeof line,
                 "parse_input warning: freezethresh is %g: no orbit stops early, escaped orbits overflow to inf "
                 "or NaN, and the cubes they reach give no triangles: the surface comes out with parts missing\n",
                 static_cast<double>(pars->freezethresh));
        out.note(mt_note_warning, line);
      }
    }
  }
  return rep.any_error() ? parse_input_badvalue : 1;
}

}  // namespace fractallevelset
}  // namespace vyncuda
