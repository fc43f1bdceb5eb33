// The stages that need the welded mesh whole (the simplifier, the preview,
// colours and normals, GLB and the page, the printing stages) over 1, 2 and
// 4 ranks against the same executable run alone: the same files byte for
// byte and the same console lines, the simplified mesh still closed and
// manifold; a preview that cannot be opened fails as in one process.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/files.hpp"
#include "support/meshcheck.hpp"
#include "support/meshreaders.hpp"
#include "support/process.hpp"
#include "mpi_launch.hpp"

using vyntest::slurp;

namespace {

struct joined_case {
  const char* name;
  const char* text;    // parameter file; empty = the shipped example
  const char* output;  // the output's name, which chooses the format
  std::vector<std::string> options;
  bool preview;  // the options name p.png as the preview
};

// Enough slabs for the simplifier to cut several pieces and for every rank
// to hold some.
const char kG48[] = "Nx = 48\nNy = 48\nNz = 48\n";
const char kOdd[] = "Nx = 7\nNy = 9\nNz = 11\n";
const char kCut[] = "xyz_min = -1.2 -0.3 -1.2\nxyz_max = 0.4 1.2 0.7\nNx = 12\nNy = 7\nNz = 15\nfractaliter = 96\n";

const joined_case kCases[] = {
    {"example_ply_simplified", "", "out.ply", {"--simplify", "0.3"}, false},
    {"g48_obj_error_bound", kG48, "out.obj", {"--simplify-error", "0.002"}, false},
    {"g48_ascii_ply_simplified_preview", kG48, "out.ply", {"--ascii", "--simplify", "0.5", "--preview", "p.png"}, true},
    {"g48_binary_stl_simplified", kG48, "out.stl", {"--format", "binary-stl", "--refine", "2", "--simplify", "0.4"},
     false},
    {"cut_stl_closed_preview", kCut, "out.stl", {"--boundary", "closed", "--preview", "p.png"}, true},
    {"odd_ply_open_preview", kOdd, "out.ply", {"--boundary", "open", "--preview", "p.png", "--preview-size", "96"},
     true},
    {"example_3mf_simplified_sized", "", "out.3mf", {"--simplify", "0.5", "--size-mm", "40"}, false},
    {"example_obj_preview_scaled", "", "out.obj", {"--scale", "2", "--preview", "p.png"}, true},
    {"example_ply_colours_normals", "", "out.ply", {"--color", "trap", "--normals", "--preview", "p.png"}, true},
    {"cut_obj_height_colours", kCut, "out.obj", {"--color", "height"}, false},
    {"example_glb", "", "out.glb", {"--normals"}, false},
    {"odd_html_page", kOdd, "out.html", {}, false},
    {"example_ply_viewer", "", "out.ply", {"--viewer", "v.html"}, false},
    {"example_stl_print", "", "out.stl", {"--print", "50"}, false},
    {"g48_3mf_min_part_base", kG48, "out.3mf", {"--min-part", "0.01", "--base", "0.1", "--size-mm", "60"}, false},
};

class MpiJoinedTest : public vyntest::mpi_launch_test {
 protected:
  MpiJoinedTest() : mpi_launch_test("vyn_mpijoined_") {}
};

class MpiJoinedSameFile : public MpiJoinedTest, public ::testing::WithParamInterface<int> {};

TEST_P(MpiJoinedSameFile, EveryStageGivesTheOneProcessFiles) {
  const int n = GetParam();
  for (const joined_case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string input = input_for(c.name, c.text);
    // Each run in a folder of its own, so that the preview has one name.
    const std::string one = std::string("one/") + c.output, many = std::string("many/") + c.output;
    ASSERT_TRUE(std::filesystem::create_directory(in_dir("one")) && std::filesystem::create_directory(in_dir("many")));
    std::vector<std::string> one_args = {input, one}, many_args = {input, many};
    for (const std::string& o : c.options) {
      // The files beside the output go with it.
      const bool beside = o == "p.png" || o == "v.html";
      one_args.push_back(beside ? "one/" + o : o);
      many_args.push_back(beside ? "many/" + o : o);
    }
    const vyntest::run_result a = vyntest::run_program(vyntest::tool_path(), one_args, dir_.path());
    ASSERT_EQ(a.status, 0) << a.out << a.err;
    const vyntest::run_result b = run_ranks(n, many_args);
    ASSERT_EQ(b.status, 0) << b.out << b.err;
    EXPECT_EQ(b.out, a.out);
    // The lines name the files, which differ by folder alone.
    std::string err = a.err;
    for (size_t at = 0; (at = err.find("one/", at)) != std::string::npos; at += 5) err.replace(at, 4, "many/");
    EXPECT_EQ(b.err, err);
    const std::string fa = slurp(in_dir(one)), fb = slurp(in_dir(many));
    EXPECT_GT(fa.size(), 0u);
    EXPECT_TRUE(fa == fb) << "files differ: " << fa.size() << " and " << fb.size() << " bytes";
    if (c.preview) {
      const std::string pa = slurp(in_dir("one/p.png")), pb = slurp(in_dir("many/p.png"));
      EXPECT_GT(pa.size(), 0u);
      EXPECT_TRUE(pa == pb) << "pictures differ: " << pa.size() << " and " << pb.size() << " bytes";
    }
    if (vyntest::exists(in_dir("one/v.html"))) {
      EXPECT_TRUE(slurp(in_dir("one/v.html")) == slurp(in_dir("many/v.html"))) << "pages differ";
    }
    EXPECT_TRUE(vyntest::temporaries_in(in_dir("many")).empty());
    const auto given = [&](const char* o) { return std::find(c.options.begin(), c.options.end(), o) != c.options.end(); };
    const bool open = given("open");
    // Read back as a mesh (our readers take positions alone).
    if ((vyntest::ends_with(c.output, ".ply") || vyntest::ends_with(c.output, ".obj")) && !given("--color") && !given("--normals")) {
      vyntest::indexed_file m;
      std::string why;
      ASSERT_TRUE(vyntest::ends_with(c.output, ".ply") ? vyntest::read_ply(in_dir(many), m, &why)
                                              : vyntest::read_obj(in_dir(many), m, &why))
          << why;
      const vyntest::manifold_report r = vyntest::check_manifold(m.vertices, m.faces);
      EXPECT_GT(r.nfaces, 0);
      if (!open) {
        EXPECT_TRUE(r.closed_manifold()) << r.str();
      }
      EXPECT_EQ(r.nonmanifold_edges, 0) << r.str();
    }
    std::filesystem::remove_all(in_dir("one"));
    std::filesystem::remove_all(in_dir("many"));
  }
}

INSTANTIATE_TEST_SUITE_P(Ranks, MpiJoinedSameFile, ::testing::Values(1, 2, 4),
                         [](const ::testing::TestParamInfo<int>& i) { return std::to_string(i.param) + "_ranks"; });

// A preview that cannot be opened: the lines and the status of one process,
// the old mesh file kept and no temporary file left.
TEST_F(MpiJoinedTest, UnopenablePreviewFailsAsOneProcess) {
  const std::string input = std::string(VYN_EXAMPLES) + "/mandelbulb.inp";
  write("out.ply", "old contents\n");
  const std::vector<std::string> args = {input, "out.ply", "--simplify", "0.5", "--preview", "nowhere/p.png"};
  const vyntest::run_result a = vyntest::run_program(vyntest::tool_path(), args, dir_.path());
  ASSERT_NE(a.status, 0);
  const vyntest::run_result b = run_ranks(2, args);
  EXPECT_EQ(b.status, a.status);
  EXPECT_EQ(b.out, a.out);
  // mpiexec adds its own lines about the exit status after the tool's.
  EXPECT_EQ(b.err.compare(0, a.err.size(), a.err), 0) << b.err;
  EXPECT_TRUE(slurp(in_dir("out.ply")) == "old contents\n");
  EXPECT_TRUE(temporaries().empty());
}

}  // namespace
