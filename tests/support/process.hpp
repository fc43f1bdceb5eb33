// Runs a built executable as a child process and collects its exit status,
// standard output and standard error.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/files.hpp"

namespace vyntest {

struct run_result {
  int status = -1;  // exit status, -1 when the process did not exit normally
  std::string out;
  std::string err;
};

// s as one word for /bin/sh, whatever characters it holds.
inline std::string shell_quoted(const std::string& s) {
  std::string r = "'";
  for (char c : s) {
    if (c == '\'')
      r += "'\\''";
    else
      r += c;
  }
  return r + "'";
}

// `exe args...` started in directory dir (the current one if empty). Its
// output streams go to files in a temporary directory of their own, so dir
// holds only what the program wrote there.
inline run_result run_program(const std::string& exe, const std::vector<std::string>& args,
                              const std::string& dir = "") {
  run_result r;
  const temp_dir streams("vyn_streams_");
  if (streams.path().empty()) return r;
  const std::string out = streams.path() + "/stdout";
  const std::string err = streams.path() + "/stderr";
  std::string cmd;
  if (!dir.empty()) cmd = "cd " + shell_quoted(dir) + " && ";
  cmd += shell_quoted(exe);
  for (const std::string& a : args) cmd += " " + shell_quoted(a);
  cmd += " > " + shell_quoted(out) + " 2> " + shell_quoted(err);
  const int raw = std::system(cmd.c_str());
  if (raw != -1 && WIFEXITED(raw)) r.status = WEXITSTATUS(raw);
  r.out = slurp(out);
  r.err = slurp(err);
  return r;
}

// `exe args...` started in directory dir in the background, its output
// streams thrown away and the signals a test runner may have set aside
// restored; returns the pid (to signal and wait for), or -1.
inline pid_t start_program(const std::string& exe, const std::vector<std::string>& args, const std::string& dir) {
  std::vector<std::string> all = {exe};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(127);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) signal(sig, SIG_DFL);
    execv(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

// The same with the program's standard output and error written to the
// files out and err (created or emptied), so a test can wait for a sign of
// progress rather than for a guessed time.
inline pid_t start_program_logged(const std::string& exe, const std::vector<std::string>& args,
                                  const std::string& dir, const std::string& out, const std::string& err,
                                  const std::vector<std::string>& env = {}) {
  std::vector<std::string> all = {exe};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (o < 0 || e < 0 || dup2(o, 1) < 0 || dup2(e, 2) < 0 || chdir(dir.c_str()) != 0) _exit(127);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) signal(sig, SIG_DFL);
    for (const std::string& kv : env) putenv(const_cast<char*>(kv.c_str()));
    execv(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

// Polls ready() every 5 ms for up to a minute while the process pid runs.
// True once ready() holds; false when the process ended first or the minute
// passed (then the process is killed).
template <class Ready>
bool wait_while_running(pid_t pid, Ready ready) {
  for (int i = 0; i < 12000; i++) {
    if (ready()) return true;
    int st;
    if (waitpid(pid, &st, WNOHANG) == pid) return false;
    usleep(5000);
  }
  kill(pid, SIGKILL);
  return false;
}

// Until the file at path holds text, while the process pid runs (see
// wait_while_running).
inline bool wait_for_text(pid_t pid, const std::string& path, const std::string& text) {
  return wait_while_running(pid, [&] { return slurp(path).find(text) != std::string::npos; });
}

inline std::string tool_path() { return std::string(VYN_BINARY_DIR) + "/levelset/vyncufracls"; }
inline std::string selftest_runner_path() { return std::string(VYN_BINARY_DIR) + "/levelset/vyncu_selftest"; }

// Tests of a library can run without the runner; they skip its checks then.
inline bool selftest_runner_built() { return exists(selftest_runner_path()); }

// `vyncu_selftest args...` started in directory dir (the current one if empty).
inline run_result run_selftest_runner(const std::vector<std::string>& args, const std::string& dir = "") {
  return run_program(selftest_runner_path(), args, dir);
}

}  // namespace vyntest
