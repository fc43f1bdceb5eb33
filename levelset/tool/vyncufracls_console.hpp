// Where the tool prints what the layers below it return: an mt_error's line
// on standard error, and the lines a layer hands over while it works
// (mt_notes) on the stream each kind has always gone to. Nothing below the
// tool prints; this is the one place their words reach the console.
#pragma once

#include <cstdio>
#include <string>

#include "vyncufracls_error.hpp"

namespace vyncuda {
namespace fractallevelset {

// Prints e's line ("<who or caller> error: <message>") on standard error
// (standard output for the errors whose lines have always gone there);
// nothing when the error has no message. Returns e.code.
inline int mt_print_error(const mt_error& e, const char* caller) {
  const std::string line = mt_error_line(e, caller);
  if (!line.empty()) std::fputs(line.c_str(), e.on_stdout ? stdout : stderr);
  return e.code;
}

// The console: standard output for mt_note_out, standard error otherwise.
class mt_console_notes : public mt_notes {
 public:
  void note(mt_note_kind kind, const std::string& line) override {
    std::fputs(line.c_str(), mt_note_on_stdout(kind) ? stdout : stderr);
  }
};

}  // namespace fractallevelset
}  // namespace vyncuda
