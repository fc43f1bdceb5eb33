// The one error every layer below the tool returns, and the one way such a
// layer hands over the lines it has to say while it works. Nothing below the
// tool prints: a layer returns an mt_error (or an mt_status_* code where the
// failure needs no words) and the tool prints it; the Python module turns it
// into an exception instead.
//
//   mt_error e = writer.open(path);            // a layer
//   if (!e.ok()) return e;                     // passed up as it is
//   ...
//   mt_print_error(e, "inputmain");            // the tool, and only the tool
//
// An error is cheap to return: success holds two ints and two empty strings
// (no allocation); a failure carries its text, made once where the cause is
// known.
//
// Host code only (it holds std::string); the device code keeps its status
// codes.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>
#include <utility>

#include "vyncufracls_status.hpp"

namespace vyncuda {
namespace fractallevelset {

struct mt_error {
  // An mt_status_* code: mt_status_success (or another non-negative code)
  // for success, a negative one for what went wrong.
  int code = mt_status_success;
  // The errno of the system call that failed, 0 when none did (a parameter
  // rejected, a limit reached).
  int sys_errno = 0;
  // Who reports it ("marchingtets_indexed", "parse_input"); empty for the
  // caller that prints it, whose name then leads the line.
  std::string who;
  // What went wrong, as the line after "<who> error: " says it: no prefix,
  // no newline. Empty when the code says all (and on success).
  std::string message;
  // The line goes to standard output, where the meshers' error lines have
  // always gone; standard error otherwise.
  bool on_stdout = false;

  mt_error() = default;
  mt_error(int c, std::string text, int err = 0, std::string reporter = std::string())
      : code(c), sys_errno(err), who(std::move(reporter)), message(std::move(text)) {}
  // A bare status code, e.g. passed on from a sink.
  static mt_error of(int c) {
    mt_error e;
    e.code = c;
    return e;
  }

  bool ok() const { return code >= 0; }
};

inline mt_error mt_ok() { return mt_error(); }

// The same error with its line on standard output (see on_stdout).
inline mt_error mt_stdout_error(int code, std::string text, std::string reporter) {
  mt_error e(code, std::move(text), 0, std::move(reporter));
  e.on_stdout = true;
  return e;
}

// The error's line as the tool prints it: "<who or caller> error: <message>\n";
// empty when the error has no message.
inline std::string mt_error_line(const mt_error& e, const char* caller) {
  if (e.message.empty()) return std::string();
  std::string line = e.who.empty() ? std::string(caller) : e.who;
  line += " error: ";
  line += e.message;
  line += '\n';
  return line;
}

// What a layer has to say while it works: a count ("marchingtets_cpu:
// triangle count = 42"), a note, a warning, or the line of an error it then
// returns as a status. The tool prints each line on the stream it has always
// gone to; the Python module turns warnings into Python warnings and errors
// into the exception's text, without touching file descriptors 1 and 2.
enum mt_note_kind {
  mt_note_out = 0,        // a line of the console record, on standard output
  mt_note_err = 1,        // an informational line, on standard error
  mt_note_warning = 2,    // a warning, on standard error
  mt_note_error_out = 3,  // an error's line that has always gone to standard output
  mt_note_error = 4,      // an error's line, on standard error
};

// Whether the kind's line goes to standard output on the console.
inline bool mt_note_on_stdout(mt_note_kind kind) { return kind == mt_note_out || kind == mt_note_error_out; }

class mt_notes {
 public:
  virtual ~mt_notes() = default;
  // line is whole, with its "<who>: " or "<who> warning: " and its newline.
  virtual void note(mt_note_kind kind, const std::string& line) = 0;
};

// Drops every line; for callers that want none of them.
class mt_silent_notes : public mt_notes {
 public:
  void note(mt_note_kind, const std::string&) override {}
};

namespace detail {
inline mt_notes*& mt_current_notes() {
  thread_local mt_notes* current = nullptr;
  return current;
}
}  // namespace detail

// Where the lines of the layers go while this thread runs inside the scope:
// the tool opens one with the console, the Python module one that collects.
// Scopes nest; the previous one comes back at the end.
class mt_notes_scope {
 public:
  explicit mt_notes_scope(mt_notes& notes) : previous_(detail::mt_current_notes()) {
    detail::mt_current_notes() = &notes;
  }
  ~mt_notes_scope() { detail::mt_current_notes() = previous_; }
  mt_notes_scope(const mt_notes_scope&) = delete;
  mt_notes_scope& operator=(const mt_notes_scope&) = delete;

 private:
  mt_notes* previous_;
};

// How a layer says a line: to the calling thread's scope; with no scope
// open (a test, a program of its own), straight to the console stream the
// kind names.
inline void mt_note(mt_note_kind kind, const std::string& line) {
  if (mt_notes* n = detail::mt_current_notes()) {
    n->note(kind, line);
    return;
  }
  std::fputs(line.c_str(), mt_note_on_stdout(kind) ? stdout : stderr);
}

// For a caller that passes on only the code of an error it got (a status
// return of its own): its line, as the tool would print it, to the notes,
// so that it is still said once, on the same stream.
inline void mt_note_error_line(const mt_error& e, const char* caller) {
  const std::string line = mt_error_line(e, caller);
  if (!line.empty()) mt_note(e.on_stdout ? mt_note_error_out : mt_note_error, line);
}

// The same with printf formatting; lines longer than 1 KiB are cut.
inline void mt_notef(mt_note_kind kind, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
inline void mt_notef(mt_note_kind kind, const char* fmt, ...) {
  char buf[1024];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  mt_note(kind, buf);
}

}  // namespace fractallevelset
}  // namespace vyncuda
