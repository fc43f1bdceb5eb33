// Colours, normals, glTF and the viewer page as a user meets them: options
// refused with one line, the formats that carry no colours saying so, --color
// none changing nothing, the same colours in PLY and 3MF (lib3mf reading the
// colour group back), the preview in the mesh's colours, and a page too
// large to open refused with nothing written.
#include <gtest/gtest.h>

#include <Model/COM/NMR_DLLInterfaces.h>

#include <cstring>
#include <fstream>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "support/files.hpp"
#include "support/png.hpp"
#include "support/process.hpp"
#include "support/text.hpp"

namespace {

class Colours : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    std::ofstream(in_dir("g.inp")) << "Nx = 24\nNy = 24\nNz = 24\n";
  }
  std::string in_dir(const std::string& name) const { return dir_.path() + "/" + name; }
  vyntest::run_result run(const std::string& args) {
    return vyntest::run_program(vyntest::tool_path(), vyntest::words(args), dir_.path());
  }
  vyntest::temp_dir dir_{"vyn_colours_"};
};

struct refusal {
  const char* name;
  const char* args;
  const char* line;  // the start of the one error line
};

void PrintTo(const refusal& r, std::ostream* os) { *os << r.args; }

class ColourRefusals : public Colours, public ::testing::WithParamInterface<refusal> {};

TEST_P(ColourRefusals, OneLineAndNothingWritten) {
  const vyntest::run_result r = run(std::string("g.inp out.ply ") + GetParam().args);
  EXPECT_NE(r.status, 0);
  // Standard output has the tool's banner only.
  EXPECT_NE(r.err.find(GetParam().line), std::string::npos) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  EXPECT_FALSE(vyntest::exists(in_dir("out.ply")));
}

INSTANTIATE_TEST_SUITE_P(
    Options, ColourRefusals,
    ::testing::Values(refusal{"mode", "--color blue", "inputmain error: --color takes trap, escape, height or none"},
                      refusal{"palette", "--color trap --palette jet",
                              "inputmain error: --palette takes viridis, magma or grey"},
                      refusal{"axis", "--color height --color-axis w", "inputmain error: --color-axis takes x, y or z"},
                      refusal{"range_order", "--color trap --color-range 2,1",
                              "inputmain error: --color-range takes LO,HI with LO below HI"},
                      refusal{"range_one", "--color trap --color-range 2", "inputmain error: --color-range takes"},
                      refusal{"viewer", "--viewer --normals", "inputmain error: --viewer takes the path of an HTML file"},
                      refusal{"format", "--format gltf", "inputmain error: --format takes ascii-stl, binary-stl, ply"},
                      refusal{"page_is_output", "--viewer out.ply",
                              "inputmain error: the viewer page out.ply is the output out.ply; refusing to overwrite it"}),
    [](const ::testing::TestParamInfo<refusal>& i) { return std::string(i.param.name); });

TEST_F(Colours, NoneChangesNothing) {
  ASSERT_EQ(run("g.inp a.ply").status, 0);
  ASSERT_EQ(run("g.inp b.ply --color none").status, 0);
  EXPECT_TRUE(vyntest::slurp(in_dir("a.ply")) == vyntest::slurp(in_dir("b.ply")));
}

TEST_F(Colours, FormatsWithoutColoursSaySo) {
  const vyntest::run_result r = run("g.inp a.stl --format binary-stl --color trap --normals");
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.err.find("inputmain warning: binary-stl carries no vertex colours"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("inputmain warning: binary-stl carries no normals"), std::string::npos) << r.err;
  const vyntest::run_result t = run("g.inp a.3mf --normals");
  EXPECT_EQ(t.status, 0);
  EXPECT_NE(t.err.find("inputmain warning: 3mf carries no normals"), std::string::npos) << t.err;
}

// The colours of a binary PLY with "red green blue" after x y z (and no normals).
std::vector<unsigned char> ply_colours(const std::string& s, std::vector<uint32_t>* faces) {
  const size_t h = s.find("end_header\n") + 11;
  const long nv = std::stol(s.substr(s.find("element vertex ") + 15));
  const long nf = std::stol(s.substr(s.find("element face ") + 13));
  std::vector<unsigned char> rgb;
  for (long v = 0; v < nv; v++) rgb.insert(rgb.end(), s.begin() + h + 15 * v + 12, s.begin() + h + 15 * v + 15);
  for (long f = 0; f < nf; f++) {
    uint32_t idx[3];
    std::memcpy(idx, s.data() + h + 15 * nv + 13 * f + 1, 12);
    faces->insert(faces->end(), idx, idx + 3);
  }
  return rgb;
}

TEST_F(Colours, ThreeMfHoldsThePlysColoursPerTriangleCorner) {
  ASSERT_EQ(run("g.inp c.ply --color trap --palette magma").status, 0);
  ASSERT_EQ(run("g.inp c.3mf --color trap --palette magma").status, 0);
  std::vector<uint32_t> faces;
  const std::vector<unsigned char> rgb = ply_colours(vyntest::slurp(in_dir("c.ply")), &faces);
  std::set<int> distinct;
  for (size_t v = 0; v < rgb.size(); v += 3) distinct.insert(rgb[v] << 16 | rgb[v + 1] << 8 | rgb[v + 2]);
  EXPECT_GT(distinct.size(), 20u);

  using namespace NMR;
  PLib3MFModel* model = nullptr;
  PLib3MFModelReader* reader = nullptr;
  PLib3MFModelResourceIterator* it = nullptr;
  ASSERT_EQ(lib3mf_createmodel(&model), LIB3MF_OK);
  ASSERT_EQ(lib3mf_model_queryreader(model, "3mf", &reader), LIB3MF_OK);
  ASSERT_EQ(lib3mf_reader_readfromfileutf8(reader, in_dir("c.3mf").c_str()), LIB3MF_OK);
  ASSERT_EQ(lib3mf_model_getmeshobjects(model, &it), LIB3MF_OK);
  BOOL more = 0;
  ASSERT_EQ(lib3mf_resourceiterator_movenext(it, &more), LIB3MF_OK);
  PLib3MFModelResource* mesh = nullptr;
  ASSERT_EQ(lib3mf_resourceiterator_getcurrent(it, &mesh), LIB3MF_OK);
  DWORD nt = 0;
  ASSERT_EQ(lib3mf_meshobject_gettrianglecount(mesh, &nt), LIB3MF_OK);
  ASSERT_EQ(nt, faces.size() / 3);
  std::vector<MODELMESHTRIANGLE> tri(nt);
  DWORD got_nt = 0;
  ASSERT_EQ(lib3mf_meshobject_gettriangleindices(mesh, tri.data(), nt, &got_nt), LIB3MF_OK);
  ASSERT_EQ(got_nt, nt);
  PLib3MFPropertyHandler* props = nullptr;
  ASSERT_EQ(lib3mf_meshobject_createpropertyhandler(mesh, &props), LIB3MF_OK);
  std::vector<MODELMESH_TRIANGLECOLOR_SRGB> colours(nt);
  ASSERT_EQ(lib3mf_propertyhandler_getcolorarray(props, colours.data()), LIB3MF_OK);
  long wrong = 0;
  for (DWORD f = 0; f < nt; f++)
    for (int k = 0; k < 3; k++) {
      const unsigned char* want = &rgb[3 * tri[f].m_nIndices[k]];
      const MODELMESHCOLOR_SRGB& got = colours[f].m_Colors[k];
      wrong += got.m_Red != want[0] || got.m_Green != want[1] || got.m_Blue != want[2];
    }
  EXPECT_EQ(wrong, 0);
  for (PLib3MFBase* p : {static_cast<PLib3MFBase*>(props), static_cast<PLib3MFBase*>(mesh),
                         static_cast<PLib3MFBase*>(it), static_cast<PLib3MFBase*>(reader),
                         static_cast<PLib3MFBase*>(model)})
    lib3mf_release(p);
}

TEST_F(Colours, PreviewShowsTheMeshsColours) {
  // Plain, the preview is one hue shaded; coloured, it takes the map's.
  auto hues = [](const vyntest::png_picture& p) {
    std::set<int> h;
    for (size_t i = 0; i < p.rgb.size(); i += 3) {
      const int r = p.rgb[i], g = p.rgb[i + 1], b = p.rgb[i + 2];
      const int mx = std::max({r, g, b}), mn = std::min({r, g, b});
      if (mx - mn < 40) continue;  // the background and greys
      // Which component leads and which trails: six coarse hues.
      h.insert((mx == r ? 0 : mx == g ? 1 : 2) * 3 + (mn == r ? 0 : mn == g ? 1 : 2));
    }
    return h.size();
  };
  ASSERT_EQ(run("g.inp a.ply --preview a.png --preview-size 256").status, 0);
  ASSERT_EQ(run("g.inp b.ply --color height --preview b.png --preview-size 256").status, 0);
  const vyntest::png_picture a = vyntest::read_png(in_dir("a.png")), b = vyntest::read_png(in_dir("b.png"));
  ASSERT_TRUE(a.ok && b.ok);
  EXPECT_LE(hues(a), 1u);
  EXPECT_GE(hues(b), 3u);
}

TEST_F(Colours, GlbAndPageByNameOrFormat) {
  ASSERT_EQ(run("g.inp a.glb --normals").status, 0);
  ASSERT_EQ(run("g.inp a.out --format glb --normals").status, 0);
  EXPECT_TRUE(vyntest::slurp(in_dir("a.glb")) == vyntest::slurp(in_dir("a.out")));
  EXPECT_EQ(vyntest::slurp(in_dir("a.glb")).compare(0, 4, "glTF"), 0);
  // A page beside a PLY holds the PLY's mesh.
  ASSERT_EQ(run("g.inp a.ply --color escape --viewer v.html").status, 0);
  ASSERT_EQ(run("g.inp a.html --color escape").status, 0);
  EXPECT_TRUE(vyntest::slurp(in_dir("v.html")) == vyntest::slurp(in_dir("a.html")));
  EXPECT_NE(vyntest::slurp(in_dir("a.html")).find("<td>colour</td><td>escape, viridis</td>"), std::string::npos);
}

TEST_F(Colours, PageTooLargeIsRefusedWithOneLine) {
  // About 1.3 million vertices with normals and colours: some 70 MiB of model.
  std::ofstream(in_dir("big.inp")) << "Nx = 168\nNy = 168\nNz = 168\n";
  std::ofstream(in_dir("v.html")) << "mine";
  const vyntest::run_result r = run("big.inp v.html --refine 0 --normals --color height --quiet");
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("inputmain error: v.html would embed a "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("a page embeds at most 64 MiB"), std::string::npos) << r.err;
  EXPECT_TRUE(vyntest::slurp(in_dir("v.html")) == "mine");
}

}  // namespace
