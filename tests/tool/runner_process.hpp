// Runs the self-test runner executable as a child process and collects its
// standard output and exit status.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace runner_process {

inline std::string runner_path() { return std::string(VYN_BINARY_DIR) + "/levelset/vyncu_selftest"; }

struct result {
  std::string out;
  int status = -1;  // exit status, -1 when the process did not exit normally
};

// `vyncu_selftest <args>` started in directory dir (the current one if empty).
inline result run(const std::string& args, const std::string& dir = "") {
  std::string cmd;
  if (!dir.empty()) cmd = "cd '" + dir + "' && ";
  cmd += "'" + runner_path() + "' " + args;
  result r;
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  const int st = pclose(p);
  if (st != -1 && WIFEXITED(st)) r.status = WEXITSTATUS(st);
  return r;
}

}  // namespace runner_process
