// What the benchmarks measure of one whole run of a program: wall and
// processor seconds and peak resident memory, from the child's own rusage,
// so the figures are the process's and not the benchmark's.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace vynbench {

struct process_run {
  bool ok = false;   // exited with status 0
  double wall = 0;   // seconds
  double cpu = 0;    // user and system seconds of the child
  long peak_kb = 0;  // its peak resident set
};

// Runs argv[0] with argv, its standard output and error thrown away.
inline process_run run_process(const std::vector<std::string>& argv) {
  process_run r;
  fflush(stdout);  // or the child prints it again
  const auto t0 = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    std::vector<char*> a;
    for (const std::string& s : argv) a.push_back(const_cast<char*>(s.c_str()));
    a.push_back(nullptr);
    execv(a[0], a.data());
    _exit(127);
  }
  int status = 0;
  struct rusage ru {};
  const bool waited = pid > 0 && wait4(pid, &status, 0, &ru) == pid;
  r.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  r.cpu = ru.ru_utime.tv_sec + ru.ru_utime.tv_usec * 1e-6 + ru.ru_stime.tv_sec + ru.ru_stime.tv_usec * 1e-6;
  r.peak_kb = ru.ru_maxrss;
  r.ok = waited && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return r;
}

// A file's size in bytes, -1 when it is not there.
inline long file_size(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

}  // namespace vynbench
