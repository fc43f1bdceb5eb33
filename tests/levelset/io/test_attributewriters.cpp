// Vertex colours and normals in the writers: PLY's and OBJ's records, the
// 3MF colour group as lib3mf reads it back, the GLB's chunks and JSON, the
// viewer page's refusal; and writers given no attributes write the files of
// before.
#include <gtest/gtest.h>

#include <Model/COM/NMR_DLLInterfaces.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "support/files.hpp"
#include "vyncufracls_gltfwriter.hpp"
#include "vyncufracls_meshwriters.hpp"

using namespace vyncuda::fractallevelset;

namespace {

// An octahedron wound outward, with a colour and a normal per vertex.
struct coloured_mesh {
  std::vector<float> v = {1, 0, 0, -1, 0, 0, 0, 1, 0, 0, -1, 0, 0, 0, 1, 0, 0, -1};
  std::vector<uint32_t> f = {0, 2, 4, 2, 1, 4, 1, 3, 4, 3, 0, 4, 2, 0, 5, 1, 2, 5, 3, 1, 5, 0, 3, 5};
  std::vector<unsigned char> rgb = {255, 0, 0, 0, 255, 0, 0, 0, 255, 10, 20, 30, 200, 100, 50, 7, 8, 9};
  std::vector<float> n = v;  // the corners of a unit octahedron are their own normals
};

void write(indexed_meshwriter& w, const std::string& path, const coloured_mesh& m, unsigned bits) {
  w.set_attributes(bits);
  ASSERT_EQ(w.open(path.c_str()), mt_status_success);
  mt_vertex_attributes a;
  a.rgb = m.rgb.data();
  a.normals = m.n.data();
  ASSERT_EQ(w.put_vertices_with(m.v.data(), a, 4), mt_status_success);
  ASSERT_EQ(w.put_faces(m.f.data(), 2), mt_status_success);
  a.rgb += 12;
  a.normals += 12;
  ASSERT_EQ(w.put_vertices_with(m.v.data() + 12, a, 2), mt_status_success);
  ASSERT_EQ(w.put_faces(m.f.data() + 6, 6), mt_status_success);
  ASSERT_EQ(w.finish(), mt_status_success);
}

uint32_t le32(const std::string& s, size_t at) {
  uint32_t v;
  std::memcpy(&v, s.data() + at, 4);
  return v;
}

class AttributeWriters : public ::testing::Test {
 protected:
  std::string path(const std::string& name) const { return dir_.path() + "/" + name; }
  vyntest::temp_dir dir_{"vyn_attrwriters_"};
  coloured_mesh m_;
};

TEST_F(AttributeWriters, PlyRecordsHoldPositionNormalThenColour) {
  ply_meshwriter w(false);
  write(w, path("a.ply"), m_, mt_attr_color | mt_attr_normals);
  const std::string s = vyntest::slurp(path("a.ply"));
  const std::string head = mt_ply_header(false, 6, 8, mt_attr_color | mt_attr_normals);
  ASSERT_EQ(s.compare(0, head.size(), head), 0);
  EXPECT_NE(head.find("property float z\nproperty float nx\nproperty float ny\nproperty float nz\n"
                      "property uchar red\nproperty uchar green\nproperty uchar blue\nelement face 8\n"),
            std::string::npos);
  ASSERT_EQ(s.size(), head.size() + 6 * 27 + 8 * 13);
  for (int v = 0; v < 6; v++) {
    const char* r = s.data() + head.size() + 27 * v;
    float xyz[6];
    std::memcpy(xyz, r, 24);
    for (int k = 0; k < 3; k++) {
      EXPECT_EQ(xyz[k], m_.v[3 * v + k]);
      EXPECT_EQ(xyz[3 + k], m_.n[3 * v + k]);
      EXPECT_EQ(static_cast<unsigned char>(r[24 + k]), m_.rgb[3 * v + k]);
    }
  }
}

TEST_F(AttributeWriters, TextPlyAndObjSayTheSame) {
  ply_meshwriter p(true);
  write(p, path("a.ply"), m_, mt_attr_color | mt_attr_normals);
  const std::string ply = vyntest::slurp(path("a.ply"));
  EXPECT_NE(ply.find("end_header\n1 0 0 1 0 0 255 0 0\n-1 0 0 -1 0 0 0 255 0\n"), std::string::npos);
  obj_meshwriter o;
  write(o, path("a.obj"), m_, mt_attr_color | mt_attr_normals);
  const std::string obj = vyntest::slurp(path("a.obj"));
  // Colours as 0..1 after the position, a normal after each vertex, faces
  // naming the vertex's own normal.
  EXPECT_NE(obj.find("\nv 1 0 0 1 0 0\nvn 1 0 0\nv -1 0 0 0 1 0\nvn -1 0 0\n"), std::string::npos) << obj;
  EXPECT_NE(obj.find("\nv 0 -1 0 0.039215688 0.078431375 0.11764706\n"), std::string::npos) << obj;
  EXPECT_NE(obj.find("\nf 1//1 3//3 5//5\n"), std::string::npos) << obj;
  obj_meshwriter c;
  write(c, path("c.obj"), m_, mt_attr_color);
  const std::string colour_only = vyntest::slurp(path("c.obj"));
  EXPECT_EQ(colour_only.find("vn"), std::string::npos);
  EXPECT_NE(colour_only.find("\nf 1 3 5\n"), std::string::npos);
}

TEST_F(AttributeWriters, NoAttributesAskedGivesTheFilesOfBefore) {
  for (mt_meshformat f : {mt_format_ply, mt_format_obj, mt_format_3mf}) {
    auto plain = mt_make_indexed_writer(f, false);
    ASSERT_EQ(plain->open(path("plain").c_str()), mt_status_success);
    ASSERT_EQ(plain->put_vertices(m_.v.data(), 6), mt_status_success);
    ASSERT_EQ(plain->put_faces(m_.f.data(), 8), mt_status_success);
    ASSERT_EQ(plain->finish(), mt_status_success);
    auto given = mt_make_indexed_writer(f, false);
    write(*given, path("given"), m_, 0);
    EXPECT_EQ(vyntest::slurp(path("plain")), vyntest::slurp(path("given"))) << mt_meshformat_name(f);
  }
}

TEST_F(AttributeWriters, ThreeMfColoursReadBackThroughLib3mf) {
  threemf_meshwriter w;
  write(w, path("a.3mf"), m_, mt_attr_color | mt_attr_normals);
  EXPECT_EQ(w.attributes(), unsigned{mt_attr_color});  // 3MF carries no normals
  using namespace NMR;
  PLib3MFModel* model = nullptr;
  PLib3MFModelReader* reader = nullptr;
  PLib3MFModelResourceIterator* it = nullptr;
  ASSERT_EQ(lib3mf_createmodel(&model), LIB3MF_OK);
  ASSERT_EQ(lib3mf_model_queryreader(model, "3mf", &reader), LIB3MF_OK);
  ASSERT_EQ(lib3mf_reader_readfromfileutf8(reader, path("a.3mf").c_str()), LIB3MF_OK);
  ASSERT_EQ(lib3mf_model_getmeshobjects(model, &it), LIB3MF_OK);
  BOOL more = 0;
  ASSERT_EQ(lib3mf_resourceiterator_movenext(it, &more), LIB3MF_OK);
  ASSERT_TRUE(more);
  PLib3MFModelResource* mesh = nullptr;
  ASSERT_EQ(lib3mf_resourceiterator_getcurrent(it, &mesh), LIB3MF_OK);
  PLib3MFPropertyHandler* props = nullptr;
  ASSERT_EQ(lib3mf_meshobject_createpropertyhandler(mesh, &props), LIB3MF_OK);
  std::vector<MODELMESH_TRIANGLECOLOR_SRGB> colours(8);
  ASSERT_EQ(lib3mf_propertyhandler_getcolorarray(props, colours.data()), LIB3MF_OK);
  for (int f = 0; f < 8; f++) {
    for (int k = 0; k < 3; k++) {
      const unsigned char* want = &m_.rgb[3 * m_.f[3 * f + k]];
      const MODELMESHCOLOR_SRGB& got = colours[f].m_Colors[k];
      EXPECT_EQ(got.m_Red, want[0]) << "face " << f << " corner " << k;
      EXPECT_EQ(got.m_Green, want[1]);
      EXPECT_EQ(got.m_Blue, want[2]);
      EXPECT_EQ(got.m_Alpha, 255);
    }
  }
  for (PLib3MFBase* p : {static_cast<PLib3MFBase*>(props), static_cast<PLib3MFBase*>(mesh),
                         static_cast<PLib3MFBase*>(it), static_cast<PLib3MFBase*>(reader),
                         static_cast<PLib3MFBase*>(model)})
    lib3mf_release(p);
}

TEST_F(AttributeWriters, GlbChunksAndJsonStateTheCountsAndBounds) {
  glb_meshwriter w;
  write(w, path("a.glb"), m_, mt_attr_color | mt_attr_normals);
  const std::string s = vyntest::slurp(path("a.glb"));
  ASSERT_GE(s.size(), 28u);
  EXPECT_EQ(s.compare(0, 4, "glTF"), 0);
  EXPECT_EQ(le32(s, 4), 2u);
  EXPECT_EQ(le32(s, 8), s.size());
  const uint32_t jl = le32(s, 12);
  EXPECT_EQ(jl % 4, 0u);
  EXPECT_EQ(s.compare(16, 4, "JSON"), 0);
  const std::string json = s.substr(20, jl);
  const uint32_t bl = le32(s, 20 + jl);
  EXPECT_EQ(s.compare(24 + jl, 4, std::string("BIN\0", 4)), 0);
  // Positions, normals, colours (RGBA), indices.
  ASSERT_EQ(bl, 6u * 12 + 6 * 12 + 6 * 4 + 8 * 12);
  ASSERT_EQ(s.size(), 28u + jl + bl);
  EXPECT_NE(json.find("\"min\":[-0.001,-0.001,-0.001],\"max\":[0.001,0.001,0.001]"), std::string::npos) << json;
  EXPECT_NE(json.find("\"COLOR_0\":2"), std::string::npos);
  EXPECT_NE(json.find("\"NORMAL\":1"), std::string::npos);
  EXPECT_NE(json.find("\"componentType\":5125,\"count\":24,\"type\":\"SCALAR\""), std::string::npos);
  EXPECT_NE(json.find("\"componentType\":5121,\"count\":6,\"type\":\"VEC4\",\"normalized\":true"), std::string::npos);
  const char* bin = s.data() + 28 + jl;
  float x;
  std::memcpy(&x, bin, 4);
  EXPECT_EQ(x, 0.001f);  // millimetres to metres
  EXPECT_EQ(std::memcmp(bin + 72, m_.n.data(), 72), 0);
  const unsigned char* rgba = reinterpret_cast<const unsigned char*>(bin + 144);
  EXPECT_EQ(rgba[4 * 4 + 0], 200);
  EXPECT_EQ(rgba[4 * 4 + 3], 255);
  EXPECT_EQ(std::memcmp(bin + 168, m_.f.data(), 96), 0);
}

TEST_F(AttributeWriters, EmptyGlbHasAnEmptyScene) {
  glb_meshwriter w;
  ASSERT_EQ(w.open(path("e.glb").c_str()), mt_status_success);
  ASSERT_EQ(w.finish(), mt_status_success);
  const std::string s = vyntest::slurp(path("e.glb"));
  EXPECT_EQ(le32(s, 8), s.size());
  EXPECT_EQ(s.size(), 20u + le32(s, 12));
  EXPECT_NE(s.find("\"scenes\":[{\"nodes\":[]}]"), std::string::npos);
}

TEST_F(AttributeWriters, PageEmbedsTheModelAndTheScripts) {
  if (!mt_viewer_scripts_found()) GTEST_SKIP() << "three.js (libjs-three) is not installed";
  html_meshwriter w;
  w.set_parameters({{"cubes", "2 x 2 x 2"}, {"a<b", "c&d"}});
  write(w, path("a.html"), m_, mt_attr_color);
  const std::string s = vyntest::slurp(path("a.html"));
  EXPECT_EQ(s.compare(0, 15, "<!DOCTYPE html>"), 0);
  EXPECT_NE(s.find("<td>cubes</td><td>2 x 2 x 2</td>"), std::string::npos);
  EXPECT_NE(s.find("<td>a&lt;b</td><td>c&amp;d</td>"), std::string::npos);
  EXPECT_NE(s.find("THREE.GLTFLoader"), std::string::npos);
  EXPECT_NE(s.find("OrbitControls"), std::string::npos);
  // Nothing is fetched: no script or style comes from elsewhere.
  EXPECT_EQ(s.find("<script src"), std::string::npos);
  EXPECT_EQ(s.find("<link"), std::string::npos);
  // The model: "glTF" in base64 begins "Z2xURg".
  EXPECT_NE(s.find("<script id=\"model\" type=\"application/octet-stream\">\nZ2xURg"), std::string::npos);
}

TEST_F(AttributeWriters, PageRefusesAModelTooLargeAndLeavesNothing) {
  {
    std::ofstream(path("keep.html")) << "mine";
  }
  html_meshwriter w;
  ASSERT_EQ(w.open(path("keep.html").c_str()), mt_status_success);
  // Vertices enough to pass the limit, in blocks.
  const long n = 1L << 20;
  std::vector<float> v(3 * n, 0.5f);
  int st = mt_status_success;
  long put = 0;
  while (st >= 0 && put < 8 * n) {
    st = w.put_vertices(v.data(), n);
    put += n;
  }
  EXPECT_EQ(st, mt_status_toolarge);
  EXPECT_GT(w.refused_bytes(), mt_viewer_max_glb_bytes);
  EXPECT_EQ(w.finish(), mt_status_toolarge);
  EXPECT_TRUE(vyntest::slurp(path("keep.html")) == "mine");
}

}  // namespace
