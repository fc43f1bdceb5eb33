#include "vyncufracls_gltfwriter.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

namespace vyncuda {
namespace fractallevelset {

#if defined(VYN_THREE_JS_DIR)
const char mt_three_js_dir[] = VYN_THREE_JS_DIR;
#else
const char mt_three_js_dir[] = "/usr/share/javascript/three";
#endif

namespace {

// glTF's numbers.
constexpr uint32_t kGlbMagic = 0x46546c67;  // "glTF"
constexpr uint32_t kChunkJson = 0x4e4f534a;  // "JSON"
constexpr uint32_t kChunkBin = 0x004e4942;   // "BIN\0"
constexpr int kFloat = 5126, kUnsignedByte = 5121, kUnsignedInt = 5125;
constexpr int kArrayBuffer = 34962, kElementArrayBuffer = 34963;
// Millimetres to glTF's metres.
constexpr float kMetresPerUnit = 0.001f;

const char* const kScripts[] = {"three.min.js", "examples/js/loaders/GLTFLoader.js",
                                "examples/js/controls/OrbitControls.js"};

void put_le32(unsigned char* p, uint32_t v) {
  for (int k = 0; k < 4; k++) p[k] = static_cast<unsigned char>((v >> (8 * k)) & 0xffu);
}

std::string num(float v) {
  char b[32];
  return std::string(b, std::to_chars(b, b + sizeof b, v).ptr);
}

std::string num(long v) { return std::to_string(v); }

bool copy_stream(std::FILE* from, std::FILE* to) {
  std::vector<char> buf(size_t{1} << 20);
  for (;;) {
    const size_t n = std::fread(buf.data(), 1, buf.size(), from);
    if (n > 0 && std::fwrite(buf.data(), 1, n, to) != n) return false;
    if (n < buf.size()) break;
  }
  return std::ferror(from) == 0;
}

std::string html_escape(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace

bool mt_viewer_scripts_found(std::string* missing) {
  for (const char* s : kScripts) {
    const std::string path = std::string(mt_three_js_dir) + "/" + s;
    std::FILE* fp = std::fopen(path.c_str(), "rb");
    if (fp == nullptr) {
      if (missing != nullptr) *missing = path;
      return false;
    }
    std::fclose(fp);
  }
  return true;
}

// ---------------------------------------------------------------- GLB

int glb_builder::open(const std::string& folder, unsigned attributes) {
  attributes_ = attributes;
  nvertices_ = nfaces_ = 0;
  failed_ = false;
  if (positions_.open(folder) < 0 || indices_.open(folder) < 0) return mt_status_writefailed;
  if ((attributes_ & mt_attr_normals) && normals_.open(folder) < 0) return mt_status_writefailed;
  if ((attributes_ & mt_attr_color) && colours_.open(folder) < 0) return mt_status_writefailed;
  return mt_status_success;
}

int glb_builder::put_vertices(const float* xyz, const mt_vertex_attributes& a, long n) {
  if (failed_) return mt_status_writefailed;
  if (n <= 0) return mt_status_success;
  buf_.resize(static_cast<size_t>(12 * n));
  float* out = reinterpret_cast<float*>(buf_.data());
  for (long v = 0; v < n; v++) {
    for (int k = 0; k < 3; k++) {
      const float x = xyz[3 * v + k] * kMetresPerUnit;
      out[3 * v + k] = x;
      if (nvertices_ == 0 && v == 0) {
        lo_[k] = hi_[k] = x;
      } else {
        lo_[k] = std::min(lo_[k], x);
        hi_[k] = std::max(hi_[k], x);
      }
    }
  }
  bool ok = positions_.write(buf_.data(), buf_.size());
  if (attributes_ & mt_attr_normals) {
    if (a.normals != nullptr) {
      ok = ok && normals_.write(a.normals, static_cast<size_t>(12 * n));
    } else {
      std::vector<float> up(static_cast<size_t>(3 * n), 0.0f);
      for (long v = 0; v < n; v++) up[3 * v + 1] = 1.0f;
      ok = ok && normals_.write(up.data(), up.size() * sizeof(float));
    }
  }
  if (attributes_ & mt_attr_color) {
    std::vector<unsigned char> rgba(static_cast<size_t>(4 * n), 255);
    if (a.rgb != nullptr)
      for (long v = 0; v < n; v++)
        for (int k = 0; k < 3; k++) rgba[4 * v + k] = a.rgb[3 * v + k];
    ok = ok && colours_.write(rgba.data(), rgba.size());
  }
  nvertices_ += n;
  failed_ = !ok;
  return ok ? mt_status_success : mt_status_writefailed;
}

int glb_builder::put_faces(const uint32_t* idx, long n) {
  if (failed_) return mt_status_writefailed;
  if (n <= 0) return mt_status_success;
  nfaces_ += n;
  failed_ = !indices_.write(idx, static_cast<size_t>(12 * n));
  return failed_ ? mt_status_writefailed : mt_status_success;
}

std::string glb_builder::json() const {
  const bool drawn = nvertices_ > 0 && nfaces_ > 0;
  const bool nrm = (attributes_ & mt_attr_normals) != 0, col = (attributes_ & mt_attr_color) != 0;
  std::string j = "{\"asset\":{\"version\":\"2.0\",\"generator\":\"vyncufracls\"},\"scene\":0,";
  if (!drawn) return j + "\"scenes\":[{\"nodes\":[]}]}";
  j += "\"scenes\":[{\"nodes\":[0]}],\"nodes\":[{\"mesh\":0,\"name\":\"levelset\"}],";
  // Accessors in the order of the buffer: positions, normals, colours, indices.
  int next = 0;
  const int pos = next++, nor = nrm ? next++ : -1, clr = col ? next++ : -1, ind = next++;
  j += "\"meshes\":[{\"name\":\"levelset\",\"primitives\":[{\"attributes\":{\"POSITION\":" + std::to_string(pos);
  if (nrm) j += ",\"NORMAL\":" + std::to_string(nor);
  if (col) j += ",\"COLOR_0\":" + std::to_string(clr);
  j += "},\"indices\":" + std::to_string(ind) + ",\"material\":0,\"mode\":4}]}],";
  // A plain mesh in the preview's warm tone; a coloured one in white, which
  // leaves its vertex colours as they are.
  j += std::string("\"materials\":[{\"name\":\"levelset\",\"pbrMetallicRoughness\":{\"baseColorFactor\":") +
       (col ? "[1,1,1,1]" : "[0.83,0.45,0.15,1]") + ",\"metallicFactor\":0,\"roughnessFactor\":0.7}}],";
  const long vbytes = 12 * nvertices_, cbytes = 4 * nvertices_, ibytes = 12 * nfaces_;
  long offset = 0;
  std::string views, acc;
  auto view = [&](long bytes, int target) {
    if (!views.empty()) views += ",";
    views += "{\"buffer\":0,\"byteOffset\":" + num(offset) + ",\"byteLength\":" + num(bytes) +
             ",\"target\":" + std::to_string(target) + "}";
    offset += bytes;
  };
  int nview = 0;
  auto accessor = [&](int type, const char* shape, long count, const std::string& extra) {
    if (!acc.empty()) acc += ",";
    acc += "{\"bufferView\":" + std::to_string(nview++) + ",\"componentType\":" + std::to_string(type) +
           ",\"count\":" + num(count) + ",\"type\":\"" + shape + "\"" + extra + "}";
  };
  view(vbytes, kArrayBuffer);
  accessor(kFloat, "VEC3", nvertices_,
           ",\"min\":[" + num(lo_[0]) + "," + num(lo_[1]) + "," + num(lo_[2]) + "],\"max\":[" + num(hi_[0]) + "," +
               num(hi_[1]) + "," + num(hi_[2]) + "]");
  if (nrm) {
    view(vbytes, kArrayBuffer);
    accessor(kFloat, "VEC3", nvertices_, "");
  }
  if (col) {
    view(cbytes, kArrayBuffer);
    accessor(kUnsignedByte, "VEC4", nvertices_, ",\"normalized\":true");
  }
  view(ibytes, kElementArrayBuffer);
  accessor(kUnsignedInt, "SCALAR", 3 * nfaces_, "");
  j += "\"buffers\":[{\"byteLength\":" + num(offset) + "}],\"bufferViews\":[" + views + "],\"accessors\":[" + acc +
       "]}";
  return j;
}

long glb_builder::payload_bytes() const {
  long bin = 12 * nvertices_ + 12 * nfaces_;
  if (attributes_ & mt_attr_normals) bin += 12 * nvertices_;
  if (attributes_ & mt_attr_color) bin += 4 * nvertices_;
  return bin;
}

long glb_builder::glb_bytes() const {
  const long js = static_cast<long>(json().size() + 3) / 4 * 4;
  const long bin = nvertices_ > 0 && nfaces_ > 0 ? payload_bytes() : 0;
  return 12 + 8 + js + (bin > 0 ? 8 + bin : 0);
}

bool glb_builder::write_to(std::FILE* out) {
  if (failed_) return false;
  std::string js = json();
  js.append((4 - js.size() % 4) % 4, ' ');  // the JSON chunk is padded with spaces
  const long total = glb_bytes();
  if (total > 0xffffffffL) return false;
  const bool drawn = nvertices_ > 0 && nfaces_ > 0;
  long bin = total - 12 - 8 - static_cast<long>(js.size()) - (drawn ? 8 : 0);
  unsigned char head[20];
  put_le32(head, kGlbMagic);
  put_le32(head + 4, 2);
  put_le32(head + 8, static_cast<uint32_t>(total));
  put_le32(head + 12, static_cast<uint32_t>(js.size()));
  put_le32(head + 16, kChunkJson);
  bool ok = std::fwrite(head, 1, 20, out) == 20 && std::fwrite(js.data(), 1, js.size(), out) == js.size();
  if (ok && drawn) {
    unsigned char chunk[8];
    put_le32(chunk, static_cast<uint32_t>(bin));
    put_le32(chunk + 4, kChunkBin);
    ok = std::fwrite(chunk, 1, 8, out) == 8 && positions_.copy_to(out);
    if (ok && (attributes_ & mt_attr_normals)) ok = normals_.copy_to(out);
    if (ok && (attributes_ & mt_attr_color)) ok = colours_.copy_to(out);
    ok = ok && indices_.copy_to(out);
  }
  return ok;
}

int glb_meshwriter::open(const char* path) {
  abandon();
  failed_ = false;
  if (out_.open(path) < 0) return mt_status_writefailed;
  if (glb_.open(mt_folder_of(path), attributes_) < 0) {
    out_.abandon();
    return mt_status_writefailed;
  }
  return mt_status_success;
}

int glb_meshwriter::put_vertices(const float* xyz, long n) { return put_vertices_with(xyz, mt_vertex_attributes(), n); }

int glb_meshwriter::put_vertices_with(const float* xyz, const mt_vertex_attributes& a, long n) {
  if (!out_.is_open()) return mt_status_writefailed;
  const int st = glb_.put_vertices(xyz, a, n);
  if (st >= 0 && glb_.payload_bytes() > 0xffffffffL) return mt_status_toolarge;
  return st;
}

int glb_meshwriter::put_faces(const uint32_t* idx, long n) {
  if (!out_.is_open()) return mt_status_writefailed;
  const int st = glb_.put_faces(idx, n);
  if (st >= 0 && glb_.glb_bytes() > 0xffffffffL) return mt_status_toolarge;
  return st;
}

int glb_meshwriter::finish() {
  if (!out_.is_open()) return mt_status_writefailed;
  if (!glb_.write_to(out_.stream())) {
    out_.abandon();
    return mt_status_writefailed;
  }
  return out_.commit() < 0 ? mt_status_writefailed : mt_status_success;
}

void glb_meshwriter::abandon() { out_.abandon(); }

// ---------------------------------------------------------------- the page

namespace {

// The page's own script: decodes the model, shows it fitted to the window
// from the front right above, and keeps the scale bar true to the
// distance of the orbit's centre.
const char kViewerScript[] = R"JS(
(function () {
  'use strict';
  var status = document.getElementById('status');
  function fail(msg) { status.textContent = msg; document.body.setAttribute('data-state', 'failed'); }
  var bytes, renderer;
  try {
    var bin = atob(document.getElementById('model').textContent);
    bytes = new Uint8Array(bin.length);
    for (var i = 0; i < bin.length; i++) bytes[i] = bin.charCodeAt(i);
    renderer = new THREE.WebGLRenderer({ antialias: true, preserveDrawingBuffer: true });
  } catch (e) {
    fail('this browser cannot show the model: ' + e.message);
    return;
  }
  renderer.setPixelRatio(window.devicePixelRatio || 1);
  renderer.setSize(window.innerWidth, window.innerHeight);
  document.body.insertBefore(renderer.domElement, document.body.firstChild);
  var scene = new THREE.Scene();
  scene.background = new THREE.Color(0x1c2028);
  var camera = new THREE.PerspectiveCamera(35, window.innerWidth / window.innerHeight, 1e-4, 100);
  scene.add(new THREE.HemisphereLight(0xffffff, 0x383840, 0.8));
  var light = new THREE.DirectionalLight(0xffffff, 0.7);
  light.position.set(-0.5, 0.8, 1.0);
  camera.add(light);
  scene.add(camera);
  var controls = new THREE.OrbitControls(camera, renderer.domElement);
  var bar = document.getElementById('bar'), barLabel = document.getElementById('barlabel');
  function scaleBar() {
    // Pixels per metre at the distance of the orbit's centre.
    var d = camera.position.distanceTo(controls.target);
    var ppm = window.innerHeight / (2 * d * Math.tan(camera.fov * Math.PI / 360));
    var most = 0.25 * window.innerWidth / ppm * 1000;
    var step = Math.pow(10, Math.floor(Math.log10(most))), mm = step;
    if (5 * step <= most) mm = 5 * step; else if (2 * step <= most) mm = 2 * step;
    bar.style.width = (mm / 1000 * ppm).toFixed(1) + 'px';
    barLabel.textContent = (mm >= 1 ? mm.toFixed(0) : mm.toPrecision(1)) + ' mm';
  }
  function render() { scaleBar(); renderer.render(scene, camera); }
  controls.addEventListener('change', render);
  window.addEventListener('resize', function () {
    camera.aspect = window.innerWidth / window.innerHeight;
    camera.updateProjectionMatrix();
    renderer.setSize(window.innerWidth, window.innerHeight);
    render();
  });
  new THREE.GLTFLoader().parse(bytes.buffer, '', function (gltf) {
    scene.add(gltf.scene);
    var box = new THREE.Box3().setFromObject(gltf.scene);
    if (box.isEmpty()) { fail('the mesh is empty'); render(); return; }
    var c = box.getCenter(new THREE.Vector3());
    var r = box.getSize(new THREE.Vector3()).length() / 2;
    var dist = 1.05 * r / Math.sin(camera.fov * Math.PI / 360);
    camera.near = dist / 100;
    camera.far = dist * 100;
    camera.updateProjectionMatrix();
    camera.position.set(c.x + 0.55 * dist, c.y + 0.45 * dist, c.z + 0.70 * dist);
    controls.target.copy(c);
    controls.update();
    status.textContent = 'drag to turn, right-drag to move, scroll to zoom';
    document.body.setAttribute('data-state', 'shown');
    render();
  }, function (e) { fail('the model could not be read: ' + (e && e.message ? e.message : e)); });
})();
)JS";

const char kPageHead[] = R"HTML(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>vyncufracls: the level set</title>
<style>
html, body { margin: 0; height: 100%; overflow: hidden; background: #1c2028; color: #e8e8e8; font: 13px/1.4 sans-serif; }
canvas { display: block; }
#params { position: absolute; top: 10px; left: 10px; background: rgba(0, 0, 0, 0.45); padding: 8px 10px; border-radius: 4px; }
#params td { padding: 0 8px 0 0; }
#scale { position: absolute; bottom: 16px; left: 16px; }
#bar { height: 6px; background: #ffffff; border: 1px solid #000000; }
#barlabel { margin-top: 3px; text-shadow: 0 0 3px #000000; }
#status { position: absolute; bottom: 16px; right: 16px; opacity: 0.7; }
</style>
</head>
<body data-state="loading">
)HTML";

// Base64 of n bytes (a multiple of 3 unless it is the last piece).
void base64(const unsigned char* p, size_t n, std::string& out) {
  static const char abc[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  out.clear();
  out.reserve((n + 2) / 3 * 4 + 1);
  size_t i = 0;
  for (; i + 3 <= n; i += 3) {
    const uint32_t v = (uint32_t{p[i]} << 16) | (uint32_t{p[i + 1]} << 8) | p[i + 2];
    out += abc[v >> 18];
    out += abc[(v >> 12) & 63];
    out += abc[(v >> 6) & 63];
    out += abc[v & 63];
  }
  if (i < n) {
    const uint32_t v = (uint32_t{p[i]} << 16) | (i + 1 < n ? uint32_t{p[i + 1]} << 8 : 0u);
    out += abc[v >> 18];
    out += abc[(v >> 12) & 63];
    out += i + 1 < n ? abc[(v >> 6) & 63] : '=';
    out += '=';
  }
}

}  // namespace

bool mt_write_viewer_page(std::FILE* out, std::FILE* glb,
                          const std::vector<std::pair<std::string, std::string>>& parameters) {
  std::string page = kPageHead;
  page += "<div id=\"params\"><table>\n";
  for (const auto& kv : parameters)
    page += "<tr><td>" + html_escape(kv.first) + "</td><td>" + html_escape(kv.second) + "</td></tr>\n";
  page += "</table></div>\n<div id=\"scale\"><div id=\"bar\"></div><div id=\"barlabel\"></div></div>\n"
          "<div id=\"status\">loading the model</div>\n";
  bool ok = std::fwrite(page.data(), 1, page.size(), out) == page.size();
  // three.js and its two examples, as Debian ships them.
  for (const char* s : kScripts) {
    const std::string path = std::string(mt_three_js_dir) + "/" + s;
    std::FILE* fp = std::fopen(path.c_str(), "rb");
    if (fp == nullptr) return false;
    ok = ok && std::fputs("<script>\n", out) >= 0 && copy_stream(fp, out) && std::fputs("\n</script>\n", out) >= 0;
    std::fclose(fp);
  }
  // The model: base64 in lines of 76 characters' multiples, which atob()
  // takes whole (it skips white space).
  ok = ok && std::fputs("<script id=\"model\" type=\"application/octet-stream\">\n", out) >= 0;
  std::vector<unsigned char> buf(size_t{3} << 18);
  std::string text;
  for (;;) {
    const size_t n = std::fread(buf.data(), 1, buf.size(), glb);
    base64(buf.data(), n, text);
    text += '\n';
    ok = ok && std::fwrite(text.data(), 1, text.size(), out) == text.size();
    if (n < buf.size()) break;
  }
  ok = ok && std::ferror(glb) == 0;
  ok = ok && std::fputs("</script>\n<script>", out) >= 0 && std::fputs(kViewerScript, out) >= 0 &&
       std::fputs("</script>\n</body>\n</html>\n", out) >= 0;
  return ok;
}

int html_meshwriter::open(const char* path) {
  abandon();
  failed_ = false;
  refused_bytes_ = 0;
  if (out_.open(path) < 0) return mt_status_writefailed;
  if (glb_.open(mt_folder_of(path), attributes_) < 0) {
    out_.abandon();
    return mt_status_writefailed;
  }
  return mt_status_success;
}

int html_meshwriter::check_size() {
  const long bytes = std::max(glb_.glb_bytes(), glb_.payload_bytes());
  if (bytes <= mt_viewer_max_glb_bytes) return mt_status_success;
  refused_bytes_ = bytes;
  return mt_status_toolarge;
}

int html_meshwriter::put_vertices(const float* xyz, long n) { return put_vertices_with(xyz, mt_vertex_attributes(), n); }

int html_meshwriter::put_vertices_with(const float* xyz, const mt_vertex_attributes& a, long n) {
  if (!out_.is_open()) return mt_status_writefailed;
  const int st = glb_.put_vertices(xyz, a, n);
  return st < 0 ? st : check_size();
}

int html_meshwriter::put_faces(const uint32_t* idx, long n) {
  if (!out_.is_open()) return mt_status_writefailed;
  const int st = glb_.put_faces(idx, n);
  return st < 0 ? st : check_size();
}

int html_meshwriter::finish() {
  if (!out_.is_open()) return mt_status_writefailed;
  if (refused_bytes_ > 0) {
    out_.abandon();
    return mt_status_toolarge;
  }
  // The GLB is made in a scratch file of its own, then read back as text.
  scratchfile model;
  bool ok = model.open(mt_folder_of(out_.target())) >= 0 && glb_.write_to(model.stream()) &&
            std::fflush(model.stream()) == 0 && std::fseek(model.stream(), 0, SEEK_SET) == 0;
  ok = ok && mt_write_viewer_page(out_.stream(), model.stream(), parameters_);
  if (!ok) {
    out_.abandon();
    return mt_status_writefailed;
  }
  return out_.commit() < 0 ? mt_status_writefailed : mt_status_success;
}

void html_meshwriter::abandon() { out_.abandon(); }

}  // namespace fractallevelset
}  // namespace vyncuda
