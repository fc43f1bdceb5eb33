#include "vyncufracls_stdoutput.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "vyncufracls_options.hpp"

namespace vyncuda {
namespace fractallevelset {

bool mt_console_away_from_output(int argc, char** argv) {
  struct stat out;
  if (fstat(STDOUT_FILENO, &out) != 0) return false;
  bool same = false;
  for (const std::string& path : mt_cmdline_output_paths(argc, argv)) {
    struct stat st;
    if (stat(path.c_str(), &st) == 0 && st.st_dev == out.st_dev && st.st_ino == out.st_ino) same = true;
  }
  if (!same) return false;
  // Every line the tool and its libraries print goes through the C stream
  // stdout, which the GNU C library lets a program point elsewhere; the
  // descriptor itself stays for the file.
  std::fflush(stdout);
  stdout = stderr;
  return true;
}

}  // namespace fractallevelset
}  // namespace vyncuda
