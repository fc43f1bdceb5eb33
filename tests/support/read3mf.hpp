// Reads the mesh objects of a 3MF package with lib3mf, as a slicer would,
// into one indexed mesh (the vertices of each further object renumbered
// after the ones before); also the model's unit and lib3mf's own verdict on
// each object (manifold and oriented).
#pragma once

#include <Model/COM/NMR_DLLInterfaces.h>

#include <string>

#include "support/meshreaders.hpp"

namespace vyntest {

// manifold_and_oriented starts true and is combined with each object's verdict, so one bad object
// makes it false for good. A package without mesh objects leaves it true, so look at objects as
// well.
struct threemf_file {
  indexed_file mesh;
  long objects = 0;
  bool manifold_and_oriented = true;
  unsigned int unit = 0;
};

inline bool read_3mf(const std::string& path, threemf_file& out, std::string* why = nullptr) {
  using namespace NMR;
  PLib3MFModel* model = nullptr;
  PLib3MFModelReader* reader = nullptr;
  PLib3MFModelResourceIterator* it = nullptr;
  // The chain stops at the first call that fails. Pointers not reached by then are still null,
  // which is what the releases at the end test for.
  bool ok = lib3mf_createmodel(&model) == LIB3MF_OK && lib3mf_model_queryreader(model, "3mf", &reader) == LIB3MF_OK &&
            lib3mf_reader_readfromfileutf8(reader, path.c_str()) == LIB3MF_OK &&
            lib3mf_model_getunit(model, reinterpret_cast<DWORD*>(&out.unit)) == LIB3MF_OK &&
            lib3mf_model_getmeshobjects(model, &it) == LIB3MF_OK;
  BOOL more = 0;
  // A failed call on an object clears ok, which ends the loop after that object has been released.
  while (ok && lib3mf_resourceiterator_movenext(it, &more) == LIB3MF_OK && more) {
    PLib3MFModelResource* res = nullptr;
    if (lib3mf_resourceiterator_getcurrent(it, &res) != LIB3MF_OK) {
      ok = false;
      break;
    }
    DWORD nv = 0, nt = 0;
    ok = lib3mf_meshobject_getvertexcount(res, &nv) == LIB3MF_OK && lib3mf_meshobject_gettrianglecount(res, &nt) == LIB3MF_OK;
    std::vector<MODELMESHVERTEX> v(nv);
    std::vector<MODELMESHTRIANGLE> t(nt);
    DWORD got = 0;
    // An object without vertices or triangles skips the call, since data() of an empty vector may
    // be null.
    ok = ok && (nv == 0 || lib3mf_meshobject_getvertices(res, v.data(), nv, &got) == LIB3MF_OK);
    ok = ok && (nt == 0 || lib3mf_meshobject_gettriangleindices(res, t.data(), nt, &got) == LIB3MF_OK);
    BOOL mo = 0;
    ok = ok && lib3mf_meshobject_ismanifoldandoriented(res, &mo) == LIB3MF_OK;
    out.manifold_and_oriented = out.manifold_and_oriented && mo;
    // Taken before this object's vertices are appended: after a first object of 8 vertices, index
    // 0 of the second becomes 8.
    const uint32_t base = static_cast<uint32_t>(out.mesh.vertices.size() / 3);
    for (const MODELMESHVERTEX& p : v) out.mesh.vertices.insert(out.mesh.vertices.end(), p.m_fPosition, p.m_fPosition + 3);
    for (const MODELMESHTRIANGLE& q : t)
      for (int k = 0; k < 3; k++) out.mesh.faces.push_back(base + q.m_nIndices[k]);
    out.objects++;
    lib3mf_release(res);
  }
  if (it) lib3mf_release(it);
  if (reader) lib3mf_release(reader);
  if (model) lib3mf_release(model);
  if (!ok && why) *why = "lib3mf could not read the package";
  return ok;
}

}  // namespace vyntest
