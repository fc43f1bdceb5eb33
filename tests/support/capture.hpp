// A self-test's printed report against its expected-output file.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "support/files.hpp"

namespace vyntest {

// Everything fn prints to stdout. The capture redirects file descriptor 1,
// so printf and puts from worker threads are caught as well.
template <class F>
std::string captured_stdout(F&& fn) {
  testing::internal::CaptureStdout();
  fn();
  std::fflush(stdout);
  return testing::internal::GetCapturedStdout();
}

// Contents of <folder>/<name>.expected; folder defaults to the test's own
// source folder.
inline std::string expected_output(const std::string& name, const std::string& folder = VYN_TEST_DATA) {
  const std::string path = folder + "/" + name + ".expected";
  EXPECT_TRUE(exists(path)) << "missing expected-output file " << path;
  return slurp(path);
}

}  // namespace vyntest
