// The mesh writers, read back by our own readers and by lib3mf: the same
// vertices and faces, to the bit; binary STL facets equal to the ASCII
// writer's; nothing at the target after a failed or abandoned write.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "support/files.hpp"
#include "support/meshcheck.hpp"
#include "support/meshreaders.hpp"
#include "support/process.hpp"
#include "support/read3mf.hpp"
#include "support/zipentries.hpp"
#include "vyncufracls_meshwriters.hpp"
#include "vyncufracls_stlwriter.hpp"

using namespace vyncuda::fractallevelset;

namespace {

// A closed octahedron wound outward, with awkward coordinates (denormal,
// negative zero, many digits, large) to test the round trip of the numbers;
// within what 3MF allows (1e9 mm).
struct fixture_mesh {
  // Six corners, x y z each. The second holds -0.0f, which == cannot tell from 0, so the exact
  // comparisons go through same_bits. 1e-40f lies below the smallest normal float, about 1.18e-38,
  // and is lost wherever denormals are flushed to zero.
  std::vector<float> v = {1.0f,  0.0f, 0.0f,         -1.0f, -0.0f, 0.0f, 0.0f, 1.0f / 3.0f, 0.0f,
                          0.0f,  -1.2345678e-7f, 0.0f, 0.0f, 0.0f, 3.4e8f, 1e-40f, 0.0f, -0.7f};
  // Eight faces of three vertex indices: the first four meet at vertex 4, the last four at vertex
  // 5. Each edge is run once in each direction, as 0 to 2 in the first face and 2 to 0 in the
  // fifth, which makes the surface closed and consistently oriented.
  std::vector<uint32_t> f = {0, 2, 4, 2, 1, 4, 1, 3, 4, 3, 0, 4, 2, 0, 5, 1, 2, 5, 3, 1, 5, 0, 3, 5};
};

// Writes the fixture in pieces (vertices and faces interleaved, as the mesher does).
void write_fixture(indexed_meshwriter& w, const std::string& path, const fixture_mesh& m) {
  // A failed ASSERT here leaves only this helper, not the test that called it; the caller then
  // goes on to read a file that is absent or incomplete and fails there.
  ASSERT_EQ(w.open(path.c_str()), mt_status_success);
  ASSERT_EQ(w.put_vertices(m.v.data(), 5), mt_status_success);
  // These four faces use vertices 0 to 4 only, so they may come before vertex 5 has been put.
  ASSERT_EQ(w.put_faces(m.f.data(), 4), mt_status_success);
  // Offset 15 is five vertices of three floats.
  ASSERT_EQ(w.put_vertices(m.v.data() + 15, 1), mt_status_success);
  // Offset 12 is four faces of three indices. Indices count from the first vertex of the mesh, not
  // of the piece: face 2 0 5 joins vertices from both pieces.
  ASSERT_EQ(w.put_faces(m.f.data() + 12, 4), mt_status_success);
  ASSERT_EQ(w.finish(), mt_status_success);
}

// Compares bit patterns, so 0.0 and -0.0 differ while a NaN equals an identical NaN. The sizes are
// compared first because they bound the memcmp, and empty vectors skip it because their data() may
// be null.
bool same_bits(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), 4 * a.size()) == 0);
}

// One row of the instantiation below: name becomes the test's suffix, format and ascii go to
// mt_make_indexed_writer. Only the PLY rows differ in ascii alone.
struct format_case {
  const char* name;
  mt_meshformat format;
  bool ascii;
};
// gtest finds this overload through the argument's namespace; without it a failing case would be
// shown as the raw bytes of the struct.
void PrintTo(const format_case& c, std::ostream* os) { *os << c.name; }

// Holds no state: each test makes its own folder and writer, so the formats cannot disturb one
// another.
class IndexedWriter : public ::testing::TestWithParam<format_case> {};

TEST_P(IndexedWriter, RoundTripsExactly) {
  const format_case& c = GetParam();
  const vyntest::temp_dir dir("meshwriter_");
  const std::string path = dir.path() + "/m." + (c.format == mt_format_3mf ? "3mf" : c.format == mt_format_obj ? "obj" : "ply");
  fixture_mesh m;
  std::unique_ptr<indexed_meshwriter> w = mt_make_indexed_writer(c.format, c.ascii);
  ASSERT_TRUE(w);
  write_fixture(*w, path, m);
  // The three readers end in the same r, so the checks after the branches serve all formats; the
  // 3MF branch first checks what only its package carries.
  vyntest::indexed_file r;
  std::string why;
  if (c.format == mt_format_ply) {
    ASSERT_TRUE(vyntest::read_ply(path, r, &why)) << why;
    EXPECT_EQ(r.format, c.ascii ? "ascii" : "binary_little_endian");
  } else if (c.format == mt_format_obj) {
    ASSERT_TRUE(vyntest::read_obj(path, r, &why)) << why;
  } else {
    vyntest::threemf_file t;
    ASSERT_TRUE(vyntest::read_3mf(path, t, &why)) << why;
    EXPECT_EQ(t.objects, 1);
    EXPECT_EQ(t.unit, static_cast<unsigned>(NMR::MODELUNIT_MILLIMETER));
    EXPECT_TRUE(t.manifold_and_oriented);
    r = t.mesh;
  }
  if (c.format == mt_format_3mf) {
    // lib3mf writes coordinates with six decimals, cut rather than rounded.
    ASSERT_EQ(r.vertices.size(), m.v.size());
    // A cut at six decimals loses less than 1e-6; the rest of the tolerance is room for float
    // rounding. For example 1/3 comes back as 0.333333, off by about 3.4e-7, and -1.2345678e-7 may
    // come back as zero.
    for (size_t i = 0; i < m.v.size(); i++) EXPECT_NEAR(r.vertices[i], m.v[i], 1.1e-6) << i;
  } else {
    EXPECT_TRUE(same_bits(r.vertices, m.v));
  }
  // The order of faces and of the corners within them must survive too: a writer that sorted or
  // rotated them would fail here even with the same surface.
  EXPECT_EQ(r.faces, m.f);
  EXPECT_TRUE(vyntest::check_manifold(r.vertices, r.faces).closed_manifold());
  // Only the target is left in the folder: no temporary or scratch file.
  int entries = 0;
  // The iterator leaves out "." and ".." but not hidden files, so a forgotten dot file would count
  // as well.
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    (void)e;
    entries++;
  }
  EXPECT_EQ(entries, 1);
}

// Applies to the whole suite, including the TEST_P bodies further down. The names must be unique
// and made of letters, digits or underscores, since gtest builds the full test name from them.
INSTANTIATE_TEST_SUITE_P(Formats, IndexedWriter,
                         ::testing::Values(format_case{"plyBinary", mt_format_ply, false},
                                           format_case{"plyText", mt_format_ply, true},
                                           format_case{"obj", mt_format_obj, false},
                                           format_case{"threemf", mt_format_3mf, false}),
                         [](const ::testing::TestParamInfo<format_case>& i) { return std::string(i.param.name); });

// The same mesh gives the same file, byte for byte, every time it is written
// (3MF included: its package UUIDs come from the mesh, not from chance), and
// another mesh another file.
TEST_P(IndexedWriter, SameMeshGivesTheSameBytes) {
  const format_case& c = GetParam();
  const vyntest::temp_dir dir("meshwriter_");
  const std::string ext = c.format == mt_format_3mf ? ".3mf" : c.format == mt_format_obj ? ".obj" : ".ply";
  // The two meshes differ in one number, the x of vertex 0 (1 against 1.5), and have the same
  // faces, so a difference between the files can come only from that coordinate.
  fixture_mesh m, moved;
  moved.v[0] = 1.5f;
  const std::string paths[3] = {dir.path() + "/a" + ext, dir.path() + "/b" + ext, dir.path() + "/c" + ext};
  // A new writer for each file, so equal bytes cannot depend on state kept from the file before.
  // Files a and b get the same mesh, c the moved one.
  for (int k = 0; k < 3; k++) {
    std::unique_ptr<indexed_meshwriter> w = mt_make_indexed_writer(c.format, c.ascii);
    ASSERT_TRUE(w);
    write_fixture(*w, paths[k], k < 2 ? m : moved);
  }
  const std::string a = vyntest::slurp(paths[0]);
  // Two empty strings would be equal too, so the next check means nothing without this one.
  EXPECT_FALSE(a.empty());
  EXPECT_TRUE(a == vyntest::slurp(paths[1]));
  EXPECT_FALSE(a == vyntest::slurp(paths[2]));
}

TEST_P(IndexedWriter, AbandonedOrFailedLeavesTargetAlone) {
  const format_case& c = GetParam();
  const vyntest::temp_dir dir("meshwriter_");
  const std::string path = dir.path() + "/old";
  { std::ofstream(path) << "old contents"; }
  fixture_mesh m;
  // The target's name has no extension here: the format comes from the factory's arguments, not
  // from the path.
  std::unique_ptr<indexed_meshwriter> w = mt_make_indexed_writer(c.format, c.ascii);
  ASSERT_EQ(w->open(path.c_str()), mt_status_success);
  ASSERT_EQ(w->put_vertices(m.v.data(), 6), mt_status_success);
  // Called after vertices but before any face or finish, when the output is incomplete.
  w->abandon();
  EXPECT_EQ(vyntest::slurp(path), "old contents");
  // The same writer is opened again after abandon, this time in a folder that does not exist; the
  // failure must show at open, not later in put or finish.
  EXPECT_EQ(w->open((dir.path() + "/no/such/folder/m").c_str()), mt_status_writefailed);
}

// A failed write says why, in the system's words: /dev/full takes nothing.
TEST_P(IndexedWriter, FailedWriteSaysWhy) {
  const format_case& c = GetParam();
  fixture_mesh m;
  std::unique_ptr<indexed_meshwriter> w = mt_make_indexed_writer(c.format, c.ascii);
  ASSERT_EQ(w->open("/dev/full"), mt_status_success);
  EXPECT_TRUE(w->failure().empty());
  // Enough text that the buffered streams reach the device before finish().
  std::vector<float> many;
  for (int k = 0; k < 20000; k++) many.insert(many.end(), m.v.begin(), m.v.end());
  int st = w->put_vertices(many.data(), static_cast<long>(many.size() / 3));
  if (st >= 0) st = w->put_faces(m.f.data(), 8);
  if (st >= 0) st = w->finish();
  EXPECT_EQ(st, mt_status_writefailed);
  EXPECT_EQ(w->failure(), std::strerror(ENOSPC));
}

// The 3MF container as a ZIP reader sees it: the parts lib3mf wrote, the
// content types first, each deflated with version 2.0 needed, no extra
// field, no data descriptor, dated 1980-01-01 00:00 (a real DOS date), and
// no Zip64 record, which assimp and other minizip-based readers refuse to
// open in lib3mf's own container.
TEST(ThreeMfPackage, IsAPlainZip) {
  const vyntest::temp_dir dir("meshwriter_");
  const std::string path = dir.path() + "/m.3mf";
  threemf_meshwriter w;
  write_fixture(w, path, fixture_mesh());
  vyntest::zip_listing z;
  std::string why;
  ASSERT_TRUE(vyntest::read_zip_entries(path, z, &why)) << why;
  EXPECT_FALSE(z.zip64_end);
  ASSERT_EQ(z.entries.size(), 3u);
  EXPECT_EQ(z.entries[0].name, "[Content_Types].xml");
  EXPECT_EQ(z.entries[1].name, "_rels/.rels");
  EXPECT_EQ(z.entries[2].name, "3D/3dmodel.model");
  for (const vyntest::zip_entry& e : z.entries) {
    EXPECT_EQ(e.version_needed, 20u) << e.name;
    EXPECT_EQ(e.method, 8u) << e.name;  // deflate
    EXPECT_EQ(e.flags & 8u, 0u) << e.name;
    EXPECT_EQ(e.central_extra, 0u) << e.name;
    EXPECT_EQ(e.local_extra, 0u) << e.name;
    EXPECT_EQ(e.dos_date, (1u << 5) | 1u) << e.name;
    EXPECT_EQ(e.dos_time, 0u) << e.name;
    EXPECT_EQ(e.external_attributes, 0u) << e.name;
  }
}

// 3MF has no empty mesh object: an empty mesh is a package whose model has
// no object and an empty build, written and read like any other.
TEST(ThreeMfPackage, EmptyMeshIsAModelWithoutObjects) {
  const vyntest::temp_dir dir("meshwriter_");
  const std::string path = dir.path() + "/e.3mf";
  threemf_meshwriter w;
  ASSERT_EQ(w.open(path.c_str()), mt_status_success);
  ASSERT_EQ(w.finish(), mt_status_success) << w.failure();
  vyntest::threemf_file t;
  std::string why;
  ASSERT_TRUE(vyntest::read_3mf(path, t, &why)) << why;
  EXPECT_EQ(t.objects, 0);
  EXPECT_EQ(t.unit, static_cast<unsigned>(NMR::MODELUNIT_MILLIMETER));
  vyntest::zip_listing z;
  ASSERT_TRUE(vyntest::read_zip_entries(path, z, &why)) << why;
  EXPECT_EQ(z.entries.size(), 3u);
}

TEST(MeshFormat, NamesAndExtensions) {
  mt_meshformat f;
  for (mt_meshformat g : {mt_format_ascii_stl, mt_format_binary_stl, mt_format_ply, mt_format_obj, mt_format_3mf}) {
    ASSERT_TRUE(mt_meshformat_parse(mt_meshformat_name(g), f));
    EXPECT_EQ(f, g);
  }
  // Two of the formats are STL, and the bare word selects neither.
  EXPECT_FALSE(mt_meshformat_parse("stl", f));
  // Letter case of the extension does not matter. What follows shows that only the last extension
  // counts and that anything else falls back to ASCII STL: "ply" has no dot, and "a.ply.part" ends
  // in .part.
  EXPECT_EQ(mt_meshformat_of_path("a.PLY"), mt_format_ply);
  EXPECT_EQ(mt_meshformat_of_path("dir.obj/a.obj"), mt_format_obj);
  EXPECT_EQ(mt_meshformat_of_path("a.3mf"), mt_format_3mf);
  EXPECT_EQ(mt_meshformat_of_path("a.stl"), mt_format_ascii_stl);
  EXPECT_EQ(mt_meshformat_of_path("ply"), mt_format_ascii_stl);
  EXPECT_EQ(mt_meshformat_of_path("a.ply.part"), mt_format_ascii_stl);
}

// Triangles the ASCII writer meets: ordinary, zero area (normal 0 0 0),
// tiny and huge numbers, a NaN.
std::vector<float> awkward_triangles() {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Nine floats a triangle, 36 in all, so n is 4 in the tests below. In the third triangle the
  // product of two coordinates such as 3e20 and 1e20 exceeds the float range of about 3.4e38.
  return {0, 0, 0, 1, 0, 0, 0, 1, 0,                     //
          0.1f, 0.2f, 0.3f, 0.1f, 0.2f, 0.3f, 0.5f, 0.5f, 0.5f,  //
          1e-30f, 2e-30f, 0, -3e20f, 1e20f, 7, 1.17549e-38f, 1, 1,
          nan, 0, 0, 1, 1, 1, 2, 2, 3};
}

TEST(BinaryStl, HoldsTheAsciiFilesFacets) {
  const vyntest::temp_dir dir("binstl_");
  const std::vector<float> tris = awkward_triangles();
  const long n = static_cast<long>(tris.size() / 9);
  const std::string bin = dir.path() + "/b.stl", asc = dir.path() + "/a.stl";
  stl_binarywriter w;
  ASSERT_EQ(w.open(bin.c_str()), mt_status_success);
  ASSERT_EQ(w.put(tris.data(), 2), mt_status_success);
  // Offset 18 is two triangles of nine floats; the second piece must continue the file, not start
  // it again.
  ASSERT_EQ(w.put(tris.data() + 18, n - 2), mt_status_success);
  ASSERT_EQ(w.finish(), mt_status_success);
  ASSERT_EQ(stl_write_triangles(asc.c_str(), tris.data(), n, 1), 1);

  vyntest::soup_file s;
  std::string why;
  ASSERT_TRUE(vyntest::read_binary_stl(bin, s, &why)) << why;
  EXPECT_EQ(s.header, std::string(mt_binary_stl_header, 80));
  // Many readers take a file that begins with "solid" for ASCII STL, so the binary header must
  // not.
  EXPECT_NE(s.header.compare(0, 5, "solid"), 0);
  EXPECT_NE(s.header.find("vyncufracls"), std::string::npos);
  EXPECT_TRUE(same_bits(s.triangles, tris));
  // Each stored normal must have the bits that normal() gives for the same corners; 9 * t is the
  // triangle's offset in floats. A comparison with == would fail on a NaN normal.
  for (long t = 0; t < n; t++) {
    const vyncuda::cuvec3f nv = mt_load_triangle(tris.data(), 9 * t).normal();
    EXPECT_TRUE(same_bits(std::vector<float>{s.normals[3 * t], s.normals[3 * t + 1], s.normals[3 * t + 2]}, std::vector<float>{nv.x, nv.y, nv.z}));
  }
  // Formatting the binary file's numbers gives the ASCII file's text.
  std::vector<char> text(static_cast<size_t>(n * stl_facet_maxchars));
  char* end = stl_format_facets(text.data(), s.triangles.data(), n);
  // stl_format_facets returns the end of the text it wrote, which gives the string its length. It
  // formats facets only, so the solid and endsolid lines are added here.
  EXPECT_EQ("solid levelset\n" + std::string(text.data(), end) + "endsolid levelset\n", vyntest::slurp(asc));
}

TEST(BinaryStl, CountWithExpectAndEmpty) {
  const vyntest::temp_dir dir("binstl_");
  const std::vector<float> tris = awkward_triangles();
  const std::string p = dir.path() + "/b.stl";
  stl_binarywriter w;
  ASSERT_EQ(w.open(p.c_str()), mt_status_success);
  // Announces the number of facets before the first put; the four that follow keep to it.
  ASSERT_EQ(w.expect(4), mt_status_success);
  ASSERT_EQ(w.put(tris.data(), 4), mt_status_success);
  ASSERT_EQ(w.finish(), mt_status_success);
  vyntest::soup_file s;
  ASSERT_TRUE(vyntest::read_binary_stl(p, s));
  EXPECT_EQ(s.triangles.size(), 36u);
  // The same writer is used again on the same path. The file must shrink to 84 bytes, the 80-byte
  // header and the 4-byte count, with nothing carried over from the four facets before.
  ASSERT_EQ(w.open(p.c_str()), mt_status_success);
  ASSERT_EQ(w.finish(), mt_status_success);
  EXPECT_EQ(vyntest::slurp(p).size(), 84u);
}

TEST(BinaryStl, FifoTargetGetsTheCountFirst) {
  const vyntest::temp_dir dir("binstl_");
  const std::string p = dir.path() + "/fifo";
  // A FIFO cannot be rewound, so a count written as a placeholder and corrected at the end would
  // not work here.
  ASSERT_EQ(mkfifo(p.c_str(), 0600), 0);
  const std::string copy = dir.path() + "/copy";
  // A reader at the other end, started first.
  FILE* cat = popen(("cat " + vyntest::shell_quoted(p) + " > " + vyntest::shell_quoted(copy)).c_str(), "r");
  ASSERT_NE(cat, nullptr);
  const std::vector<float> tris = awkward_triangles();
  stl_binarywriter w;
  // Opening a FIFO for writing normally waits until a reader has opened it, which is why cat must
  // already be running. No expect call gives the count in advance.
  ASSERT_EQ(w.open(p.c_str()), mt_status_success);
  ASSERT_EQ(w.put(tris.data(), 4), mt_status_success);
  ASSERT_EQ(w.finish(), mt_status_success);
  // Waits for cat, so the copy is complete before it is read. cat ends only when the writing end
  // is closed, so finish must have closed it, as w is still alive here.
  pclose(cat);
  vyntest::soup_file s;
  std::string why;
  ASSERT_TRUE(vyntest::read_binary_stl(copy, s, &why)) << why;
  EXPECT_TRUE(same_bits(s.triangles, tris));
}

TEST(SoupMeshSink, GivesEachFacesTriangleInOrder) {
  fixture_mesh m;
  bagoftriangles bag;
  // The sinks are chained by pointer, soup to bs to bag, so bag must outlive both; declaring it
  // first ensures that.
  bag_trianglesink bs(&bag);
  soup_meshsink soup(&bs);
  ASSERT_EQ(soup.put_vertices(m.v.data(), 6), mt_status_success);
  ASSERT_EQ(soup.put_faces(m.f.data(), 8), mt_status_success);
  ASSERT_EQ(soup.finish(), mt_status_success);
  ASSERT_EQ(bag.ntriangles(), 8);
  // Follows each corner through its index: for t = 1 and k = 0, f[3] is 2, so floats 9 to 11 of
  // the bag must be vertex 2, which is (0, 1/3, 0).
  for (int t = 0; t < 8; t++)
    for (int k = 0; k < 3; k++)
      for (int c = 0; c < 3; c++) EXPECT_EQ(bag.trianglebuffer.data[9 * t + 3 * k + c], m.v[3 * m.f[3 * t + k] + c]);
}

}  // namespace
