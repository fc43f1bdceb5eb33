// The tool's default welded PLY for the shipped example's box at n^3 cubes,
// written by the tool, read back and checked for faces that meet (exactly).
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <string>

#include "support/files.hpp"
#include "support/meshreaders.hpp"
#include "support/process.hpp"
#include "support/selfintersect.hpp"

inline vyntest::selfintersection_report default_welded_check(int n) {
  const vyntest::temp_dir dir("vyn_selfint_");
  std::ifstream in(std::string(VYN_TEST_DATA) + "/../../examples/mandelbulb.inp");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  text = std::regex_replace(text, std::regex("(^|\n)(N[xyz])[ \t]*=[^\n]*"), "$1$2 = " + std::to_string(n));
  std::ofstream(dir.path() + "/bulb.inp") << text;
  const vyntest::run_result run =
      vyntest::run_program(vyntest::tool_path(), {"bulb.inp", "bulb.ply", "--threads", "4"}, dir.path());
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  vyntest::indexed_file m;
  std::string why;
  EXPECT_TRUE(vyntest::read_ply(dir.path() + "/bulb.ply", m, &why)) << why;
  return vyntest::check_self_intersections(m.vertices, m.faces, 4);
}
