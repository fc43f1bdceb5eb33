// Paths and signals that the output file, the set of a run's outputs and the
// writers' scratch files share: one definition each, in vyncufracls_outputfile.cpp.
#pragma once

#include <signal.h>

#include <string>

namespace vyncuda {
namespace fractallevelset {

// The folder of a path: "." for a bare name, "/" for a name in the root.
std::string mt_folder_of(const std::string& path);

// Where a chain of symbolic links starting at path ends (path itself when it
// is no link). A dangling link gives the name it points to, which a write
// through the link would create. False for a loop or an unreadable link.
bool mt_follow_links(const std::string& path, std::string* out);

// Blocks SIGINT, SIGTERM and SIGHUP on this thread while it lives, so that
// what it guards (creating a temporary file and its slot, a run of renames)
// is never cut in half by the cleanup those signals start.
class mt_cleanup_signals_blocked {
 public:
  mt_cleanup_signals_blocked();
  ~mt_cleanup_signals_blocked();
  mt_cleanup_signals_blocked(const mt_cleanup_signals_blocked&) = delete;
  mt_cleanup_signals_blocked& operator=(const mt_cleanup_signals_blocked&) = delete;

 private:
  sigset_t old_;
};

}  // namespace fractallevelset
}  // namespace vyncuda
