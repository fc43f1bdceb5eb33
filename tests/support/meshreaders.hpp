// Readers of our own for the mesh files the tool writes, written from the
// formats rather than from the writers: binary STL, PLY (binary
// little-endian and text, the element layout any PLY writer of a triangle
// mesh uses), OBJ (v and f lines, 1-based, also "f a/b/c"), and ASCII STL.
// Each returns false with a reason for a file it cannot read.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "support/files.hpp"

namespace vyntest {

// Each facet keeps its own three corners, so a point shared by several facets is stored once per
// facet. Facet t has its normal at normals[3 * t] and its corners from triangles[9 * t].
// read_binary_stl resizes both vectors and overwrites them, while read_ascii_stl appends, so give
// the latter an empty object.
struct soup_file {
  std::string header;          // binary STL: the 80 header bytes
  std::vector<float> normals;  // 3 per facet
  std::vector<float> triangles;  // 9 per facet
};

// faces holds three 0-based vertex numbers per triangle, whatever the file's own numbering.
// read_ply resizes the vectors to the header's counts, and read_obj appends to what is there.
struct indexed_file {
  std::vector<float> vertices;
  std::vector<uint32_t> faces;
  std::string format;  // PLY: the format line's word
};

// Puts the bytes together one by one, so the result does not depend on the host's byte order or on
// p being aligned: 01 02 00 00 gives 513. The casts come before the shifts because a byte of 0x80
// or more moved up 24 bits does not fit a signed int.
inline uint32_t le32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

// Copies the bits rather than converting the number, so 00 00 80 3f gives 1.0f. memcpy does this
// without breaking the aliasing rules.
inline float lef(const unsigned char* p) {
  const uint32_t u = le32(p);
  float f;
  std::memcpy(&f, &u, 4);
  return f;
}

inline bool read_binary_stl(const std::string& path, soup_file& out, std::string* why = nullptr) {
  const std::string d = slurp(path);
  auto fail = [&](const char* w) {
    if (why) *why = w;
    return false;
  };
  if (d.size() < 84) return fail("shorter than a header");
  const unsigned char* p = reinterpret_cast<const unsigned char*>(d.data());
  const uint32_t n = le32(p + 80);
  // 84 is the header plus the 4-byte count, and each facet takes 50 bytes: 12 for the normal, 36
  // for the corners and 2 more that are not read. Two facets make 184 bytes. The exact match keeps
  // the reads below inside d, and size_t keeps the product from wrapping at 32 bits.
  if (d.size() != 84 + 50 * size_t{n}) return fail("size does not match the facet count");
  out.header.assign(d.data(), 80);
  out.normals.resize(3 * size_t{n});
  out.triangles.resize(9 * size_t{n});
  for (uint32_t t = 0; t < n; t++) {
    const unsigned char* q = p + 84 + 50 * size_t{t};
    for (int k = 0; k < 3; k++) out.normals[3 * t + k] = lef(q + 4 * k);
    for (int k = 0; k < 9; k++) out.triangles[9 * t + k] = lef(q + 12 + 4 * k);
  }
  return true;
}

inline bool read_ascii_stl(const std::string& path, soup_file& out, std::string* why = nullptr) {
  std::istringstream in(slurp(path));
  std::string w;
  if (!(in >> w) || w != "solid") {
    if (why) *why = "no solid line";
    return false;
  }
  // Drops the rest of the solid line, so a name that contains the word "facet" or "vertex" is not
  // taken for a keyword.
  std::getline(in, w);
  while (in >> w) {
    if (w == "facet") {
      in >> w;  // normal
      float x, y, z;
      in >> x >> y >> z;
      out.normals.insert(out.normals.end(), {x, y, z});
    } else if (w == "vertex") {
      float x, y, z;
      in >> x >> y >> z;
      out.triangles.insert(out.triangles.end(), {x, y, z});
    }
  }
  // A facet has 3 normal values and 9 corner values, so two facets give 18 == 3 * 6. Only the
  // totals are compared, not the corners of each facet.
  return out.triangles.size() == 3 * out.normals.size();
}

inline bool read_ply(const std::string& path, indexed_file& out, std::string* why = nullptr) {
  const std::string d = slurp(path);
  auto fail = [&](const std::string& w) {
    if (why) *why = w;
    return false;
  };
  const size_t end = d.find("end_header\n");
  if (d.compare(0, 4, "ply\n") != 0 || end == std::string::npos) return fail("no PLY header");
  std::istringstream h(d.substr(0, end));
  std::string line;
  // -1 means that no such element line was seen, so a count of 0 is still accepted.
  long nv = -1, nf = -1;
  int vprops = 0;
  bool list_ok = false;
  // Kept from line to line, because a property line belongs to the element line before it.
  std::string element;
  while (std::getline(h, line)) {
    std::istringstream l(line);
    std::string w;
    l >> w;
    if (w == "format") {
      l >> out.format;
    } else if (w == "element") {
      l >> element;
      long n = 0;
      l >> n;
      if (element == "vertex") nv = n;
      if (element == "face") nf = n;
    } else if (w == "property") {
      std::string t;
      l >> t;
      if (element == "vertex") {
        if (t != "float") return fail("vertex property not float");
        vprops++;
      } else if (element == "face") {
        std::string ct, it;
        l >> ct >> it;
        // "property list uchar int ..." gives t = list, ct = uchar and it = int. The property's
        // name is not looked at.
        list_ok = t == "list" && ct == "uchar" && (it == "int" || it == "uint");
      }
    }
  }
  if (nv < 0 || nf < 0 || vprops != 3 || !list_ok) return fail("header not a float x y z / uchar-int face mesh");
  out.vertices.resize(3 * size_t(nv));
  out.faces.resize(3 * size_t(nf));
  // "end_header\n" is 11 characters long, so the body starts right after it.
  const size_t body = end + 11;
  if (out.format == "binary_little_endian") {
    // A vertex is three 4-byte floats, and a face is a count byte and three 4-byte indices. A
    // tetrahedron has 4 * 12 + 4 * 13 = 100 body bytes.
    if (d.size() != body + 12 * size_t(nv) + 13 * size_t(nf)) return fail("body size does not match the counts");
    const unsigned char* p = reinterpret_cast<const unsigned char*>(d.data()) + body;
    for (long i = 0; i < 3 * nv; i++, p += 4) out.vertices[i] = lef(p);
    for (long i = 0; i < nf; i++) {
      if (*p++ != 3) return fail("a face without 3 vertices");
      for (int k = 0; k < 3; k++, p += 4) out.faces[3 * i + k] = le32(p);
    }
    return true;
  }
  if (out.format != "ascii") return fail("format " + out.format);
  std::istringstream b(d.substr(body));
  for (long i = 0; i < 3 * nv; i++)
    if (!(b >> out.vertices[i])) return fail("short vertex list");
  for (long i = 0; i < nf; i++) {
    int c = 0;
    if (!(b >> c) || c != 3) return fail("a face without 3 vertices");
    for (int k = 0; k < 3; k++)
      if (!(b >> out.faces[3 * i + k])) return fail("short face list");
  }
  // Reading a word skips blanks first, so a final line end passes and only further text is
  // refused.
  std::string rest;
  if (b >> rest) return fail("data after the last face");
  return true;
}

inline bool read_obj(const std::string& path, indexed_file& out, std::string* why = nullptr) {
  std::istringstream in(slurp(path));
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream l(line);
    std::string w;
    l >> w;
    if (w == "v") {
      float x, y, z;
      if (!(l >> x >> y >> z)) {
        if (why) *why = "bad v line";
        return false;
      }
      out.vertices.insert(out.vertices.end(), {x, y, z});
    } else if (w == "f") {
      std::string t;
      int n = 0;
      while (l >> t) {
        // strtol stops at the first character that is not part of the number, so "7/2/5" gives 7.
        // A word without a leading number gives 0, which the range check refuses along with
        // negative indices.
        const long k = std::strtol(t.c_str(), nullptr, 10);
        // The limit is the number of vertices read so far, so a face has to come after its
        // vertices.
        if (k < 1 || k > static_cast<long>(out.vertices.size() / 3)) {
          if (why) *why = "face index out of range";
          return false;
        }
        out.faces.push_back(static_cast<uint32_t>(k - 1));
        n++;
      }
      if (n != 3) {
        if (why) *why = "a face without 3 vertices";
        return false;
      }
    }
  }
  return true;
}

}  // namespace vyntest
