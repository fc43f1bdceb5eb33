// Helpers for comparing a self-test's printed report with its expected-output
// file: capture a direct call, or run it through the self-test runner.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace selftest_output {

// Contents of <test source folder>/<name>.expected.
inline std::string expected(const std::string& name) {
  std::ifstream in(std::string(VYN_TEST_DATA) + "/" + name + ".expected", std::ios::binary);
  EXPECT_TRUE(in.good()) << "missing expected-output file for " << name;
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Everything fn prints to stdout.
template <class F>
std::string captured(F fn) {
  testing::internal::CaptureStdout();
  fn();
  fflush(stdout);
  return testing::internal::GetCapturedStdout();
}

inline std::string runner_path() { return std::string(VYN_BINARY_DIR) + "/levelset/vyncu_selftest"; }

inline bool runner_built() {
  std::ifstream f(runner_path());
  return f.good();
}

// Standard output of `vyncu_selftest <name>`; *status gets its exit status.
inline std::string through_runner(const std::string& name, int* status) {
  std::string cmd = "'" + runner_path() + "' " + name;
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) {
    *status = -1;
    return "";
  }
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), p)) > 0) out.append(buf, n);
  *status = pclose(p);
  return out;
}

}  // namespace selftest_output
