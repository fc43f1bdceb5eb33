// Runs a built executable on a pseudo-terminal, as a person at a terminal
// would: standard output and standard error are both the terminal, which
// is raw (no newline translation), so the bytes read are the bytes written.
// Link with util (forkpty).
#pragma once

#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

namespace vyntest {

struct pty_result {
  int status = -1;     // exit status, -1 when the process did not exit normally
  std::string output;  // everything the terminal received
};

// `exe args...` in directory dir on a terminal of the given width.
inline pty_result run_on_pty(const std::string& exe, const std::vector<std::string>& args, const std::string& dir,
                             int columns = 80) {
  pty_result r;
  std::vector<std::string> words{exe};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(&w[0]);
  argv.push_back(nullptr);
  struct termios raw;
  cfmakeraw(&raw);
  struct winsize ws = {};
  ws.ws_row = 24;
  ws.ws_col = static_cast<unsigned short>(columns);
  int master = -1;
  const pid_t pid = forkpty(&master, nullptr, &raw, &ws);
  if (pid < 0) return r;
  if (pid == 0) {
    // Only async-signal-safe calls between fork and exec.
    if (!dir.empty() && chdir(dir.c_str()) != 0) _exit(127);
    execv(argv[0], argv.data());
    _exit(127);
  }
  char buf[4096];
  for (;;) {
    const ssize_t n = read(master, buf, sizeof buf);
    if (n > 0) {
      r.output.append(buf, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;  // EIO once the child has closed its side
  }
  close(master);
  int raw_status = 0;
  if (waitpid(pid, &raw_status, 0) == pid && WIFEXITED(raw_status)) r.status = WEXITSTATUS(raw_status);
  return r;
}

}  // namespace vyntest
