// The meshers' lines reach the notes of the caller's scope, kind and text as
// the console has them, and nothing reaches the process's standard streams:
// what lets a caller such as the Python module take the lines without
// redirecting file descriptors 1 and 2.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vyncufracls_backend.hpp"
#include "vyncufracls_error.hpp"
#include "vyncufracls_indexedmesher.hpp"
#include "vyncufracls_launchshape.hpp"

using namespace vyncuda;
using namespace vyncuda::fractallevelset;

namespace {

struct collected_notes : mt_notes {
  struct line {
    mt_note_kind kind;
    std::string text;
  };
  std::vector<line> lines;
  void note(mt_note_kind kind, const std::string& text) override { lines.push_back({kind, text}); }
};

struct NoteCase {
  const char* name;
  mt_note_kind kind;
  std::string prefix;  // the start of the one line expected
  int (*run)();
};

void PrintTo(const NoteCase& c, std::ostream* os) { *os << c.name; }

marchingtet_pars small() { return make_default_box_pars(10, 16); }

class MesherNotes : public ::testing::TestWithParam<NoteCase> {};

TEST_P(MesherNotes, GoToTheScopeNotTheStreams) {
  const NoteCase& c = GetParam();
  collected_notes notes;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  {
    mt_notes_scope scope(notes);
    c.run();
  }
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(out, "");
  EXPECT_EQ(err, "");
  ASSERT_EQ(notes.lines.size(), 1u);
  EXPECT_EQ(notes.lines[0].kind, c.kind);
  EXPECT_EQ(notes.lines[0].text.compare(0, c.prefix.size(), c.prefix), 0) << notes.lines[0].text;
  EXPECT_EQ(notes.lines[0].text.back(), '\n');
}

INSTANTIATE_TEST_SUITE_P(
    Meshers, MesherNotes,
    ::testing::Values(
        NoteCase{"HostMesherCount", mt_note_out, "marchingtets_cpu: triangle count = ",
                 [] {
                   counting_trianglesink sink;
                   return mt_mesh(small(), mt_backend_cpu, sink, 2).code;
                 }},
        NoteCase{"IndexedMesherCounts", mt_note_err, "marchingtets_indexed: ",
                 [] {
                   bag_meshsink bag;
                   mt_indexed_options o;
                   o.nthreads = 2;
                   return mt_mesh_indexed(small(), o, bag).code;
                 }},
        NoteCase{"RefusedGrid", mt_note_error_out, "inputmain error: negative cube count (-1, 2, 2)\n",
                 [] {
                   marchingtet_pars p = small();
                   p.Nx = -1;
                   p.Ny = p.Nz = 2;
                   return mt_check_grid(p, "inputmain") ? 1 : -1;
                 }}),
    [](const ::testing::TestParamInfo<NoteCase>& i) { return std::string(i.param.name); });

TEST(MtError, LineNamesWhoReportsIt) {
  EXPECT_EQ(mt_error_line(mt_error(mt_status_writefailed, "out.stl: No space left on device", 28), "inputmain"),
            "inputmain error: out.stl: No space left on device\n");
  EXPECT_EQ(mt_error_line(mt_error(mt_status_badcounts, "negative cube count (-1, 2, 2)", 0, "marchingtets_indexed"),
                          "inputmain"),
            "marchingtets_indexed error: negative cube count (-1, 2, 2)\n");
  EXPECT_EQ(mt_error_line(mt_error::of(mt_status_nomemory), "inputmain"), "");
  EXPECT_TRUE(mt_ok().ok());
  EXPECT_FALSE(mt_error::of(mt_status_interrupted).ok());
}

}  // namespace
