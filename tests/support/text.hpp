// Splitting printed text in tests: into lines, or into blank-separated words.
#pragma once

#include <sstream>
#include <string>
#include <vector>

namespace vyntest {

// The lines of s without their line ends; a last line without one counts.
inline std::vector<std::string> lines_of(const std::string& s) {
  std::vector<std::string> v;
  std::istringstream in(s);
  for (std::string line; std::getline(in, line);) v.push_back(line);
  return v;
}

// The blank-separated words of s, as a shell splits an unquoted command line.
inline std::vector<std::string> words(const std::string& s) {
  std::vector<std::string> v;
  std::istringstream in(s);
  for (std::string w; in >> w;) v.push_back(w);
  return v;
}

}  // namespace vyntest
