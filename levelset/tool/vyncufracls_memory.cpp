#include "vyncufracls_memory.hpp"

#include <pthread.h>

#include <algorithm>
#include <cmath>
#include <climits>

#include "vyncu_workerpool.hpp"
#include "vyncufracls_function.hpp"
#include "vyncufracls_indexedmesher.hpp"
#include "vyncufracls_launchshape.hpp"
#include "vyncufracls_marchingtets.hpp"

namespace vyncuda {
namespace fractallevelset {

namespace {

constexpr double kMiB = 1024.0 * 1024.0;
// The program, its libraries and the pool before any mesh: measured.
constexpr double kProgram = 9.0 * kMiB;
// The ASCII STL writer's blocks of text in flight: typically about this
// much; up to its bound of 32 MiB when the disk (or its thread, on a busy
// machine) falls behind the formatting.
constexpr double kAsciiText = 16.0 * kMiB;
// Per cube the surface passes through, measured on the default field
// (thin grids about 16 vertices, a cube's grid about 7; faces twice the
// vertices on a closed mesh).
constexpr double kVerticesPerCutCube = 10.0;
constexpr double kFacesPerCutCube = 20.0;
// What a slab holds per cut cube of its two short sides: the indexed mesher's
// crossing maps of two slabs with the hash tables' slack, and the writers'
// buffers of a slab's records (the whole mesh when Nz is 1): PLY's binary
// records, text for ASCII PLY and OBJ, the welded STL's triangles.
constexpr double kSlabMesherBytes = 2560.0;
constexpr double kSlabPlyBytes = 640.0;
constexpr double kSlabTextBytes = 1536.0;
// The mesher takes slabs of fewer cubes than this together (its batch), and
// holds the batch's edges, faces and positions, per cut cube.
constexpr double kBatchCubes = 2048.0;
constexpr double kBatchMesherBytes = 1536.0;
constexpr double kSlabStlBytes = 1152.0;
// The simplifier: one round of pieces at a time, each piece at least 64K
// faces and 4 slabs, a piece's worth per worker (vyncufracls_simplify.hpp),
// about 300 bytes an input face of the round while it is simplified
// (measured), and the round's vertices with their carried quadrics.
constexpr double kSimplifyBytesPerRoundFace = 300.0;
constexpr double kSimplifyPieceFaces = 1 << 16;
constexpr double kSimplifyPieceSlabs = 4.0;
// 3MF: the writer's arrays and lib3mf's model, per vertex and per face.
constexpr double k3mfBytesPerVertex = 30.0;
constexpr double k3mfBytesPerFace = 30.0;
// The welded STL keeps every vertex (a growing array: up to twice 12 bytes).
constexpr double kWeldedStlBytesPerVertex = 24.0;

long clamp_bytes(double b) {
  const double cap = static_cast<double>(LONG_MAX / 2);
  return b > cap ? static_cast<long>(cap) : static_cast<long>(b);
}

double cubes_of(const marchingtet_pars& p) {
  return static_cast<double>(std::max(p.Nx, 0)) * std::max(p.Ny, 0) * std::max(p.Nz, 0);
}

}  // namespace

double mt_surface_share(const marchingtet_pars& pars) {
  const long nx = pars.Nx, ny = pars.Ny, nz = pars.Nz;
  const long n = nx * ny * nz;
  if (nx <= 0 || ny <= 0 || nz <= 0) return 0.0;
  constexpr long kProbes = 2048;
  const long probes = std::min(n, kProbes);
  const cuvec3f lo = pars.xyz_min, hi = pars.xyz_max;
  const float dx = (hi.x - lo.x) / static_cast<float>(nx), dy = (hi.y - lo.y) / static_cast<float>(ny),
              dz = (hi.z - lo.z) / static_cast<float>(nz);
  // At most 256 iterations: the surface's share of the cubes changes little
  // beyond, and the probe stays within tens of milliseconds however many
  // iterations the run asks for.
  main_functionpars fp = pars.functionpars;
  fp.fractaliter = std::min(fp.fractaliter, 256);
  long cut = 0;
  for (long k = 0; k < probes; k++) {
    // Evenly over the cube numbers, so every part of the grid is seen.
    const long c = static_cast<long>((static_cast<double>(k) + 0.5) * static_cast<double>(n) / probes);
    const long i = c % nx, j = (c / nx) % ny, l = c / (nx * ny);
    // The cube's sample points as the meshers take them: the corners, the
    // centre and the face centres (0, 1 or 2 halves along each axis).
    static const int kSamples[15][3] = {{0, 0, 0}, {2, 0, 0}, {0, 2, 0}, {2, 2, 0}, {0, 0, 2}, {2, 0, 2}, {0, 2, 2},
                                        {2, 2, 2}, {1, 1, 1}, {0, 1, 1}, {2, 1, 1}, {1, 0, 1}, {1, 2, 1}, {1, 1, 0},
                                        {1, 1, 2}};
    int inside = 0;
    for (const int* h : kSamples) {
      const cuvec3f p(lo.x + (static_cast<float>(i) + 0.5f * static_cast<float>(h[0])) * dx,
                      lo.y + (static_cast<float>(j) + 0.5f * static_cast<float>(h[1])) * dy,
                      lo.z + (static_cast<float>(l) + 0.5f * static_cast<float>(h[2])) * dz);
      const float v = main_function(p, fp);
      inside += !(v >= 0.0f);
    }
    cut += inside > 0 && inside < 15;
  }
  const double share = std::max(static_cast<double>(cut), 1.0) / static_cast<double>(std::max(probes, 1L));
  return share;
}

long mt_memory_soup(const marchingtet_pars& pars, mt_backend resolved, mt_meshformat format, int threads) {
  double bytes = kProgram;
  if (format == mt_format_ascii_stl) bytes += kAsciiText;
  const double own = static_cast<double>(mt_mesh_memory_estimate(pars, resolved, threads));
  if (resolved == mt_backend_gpu) {
    // The per-thread arrays and the staging, on the host runtime held twice
    // (host and "device" copies), and the host runtime's launch buffers.
    bytes += 2.0 * own + 2.0 * mt_gpu_copyback_triangles * mt_floats_per_triangle * sizeof(float);
  } else {
    // Consecutive passes overlap: measured peaks run to about 1.8 times the
    // chunks and samples the mesher counts.
    bytes += 1.8 * own;
  }
  return clamp_bytes(bytes);
}

long mt_memory_welded(const marchingtet_pars& pars, mt_meshformat format, bool simplify, bool ascii_ply,
                      int threads) {
  const double share = mt_surface_share(pars);
  const double cut = share * cubes_of(pars);
  const double vertices = kVerticesPerCutCube * cut, faces = kFacesPerCutCube * cut;
  // The slabs run along the longest axis: a slab is the other two sides'
  // cubes, and slabs smaller than the mesher's batch are taken a batch at
  // a time, with a ring of planes of samples for the batch.
  const int w = mt_indexed_slab_axis(pars);
  const double n[3] = {static_cast<double>(std::max(pars.Nx, 0)), static_cast<double>(std::max(pars.Ny, 0)),
                       static_cast<double>(std::max(pars.Nz, 0))};
  const double nu = n[w == 0 ? 1 : 0], nv = n[w == 2 ? 1 : 2];
  const double slab_cubes = std::max(1.0, (nu + 2.0) * (nv + 2.0));
  const double batch = std::max(1.0, std::floor(kBatchCubes / slab_cubes));
  const double planes = (2.0 * batch + 1.0) * (2.0 * nu + 5.0) * (2.0 * nv + 5.0) * sizeof(float);
  const double slab_cut = share * nu * nv;
  const double batch_cut = share * kBatchCubes;
  double per_slab_cut = kSlabMesherBytes;
  double bytes = kProgram + planes;
  if (format == mt_format_ply) {
    per_slab_cut += ascii_ply ? kSlabTextBytes : kSlabPlyBytes;
  } else if (format == mt_format_obj) {
    per_slab_cut += kSlabTextBytes;
  } else if (format == mt_format_3mf) {
    bytes += k3mfBytesPerVertex * vertices + k3mfBytesPerFace * faces;
  } else {
    per_slab_cut += kSlabStlBytes;
    bytes += kWeldedStlBytesPerVertex * vertices;
    if (format == mt_format_ascii_stl) bytes += kAsciiText;
  }
  bytes += slab_cut * per_slab_cut + batch_cut * kBatchMesherBytes;
  if (simplify) {
    const double workers = util::resolve_host_threads(threads);
    const double slab_faces = kFacesPerCutCube * slab_cut;
    const double round = std::min(faces, std::max(workers * kSimplifyPieceFaces,
                                                  (workers * kSimplifyPieceSlabs + 1.0) * slab_faces));
    bytes += kSimplifyBytesPerRoundFace * round;
  }
  return clamp_bytes(bytes);
}

long mt_memory_thread_stacks(int threads) {
  size_t stack = 8u << 20;
  pthread_attr_t attr;
  if (pthread_getattr_default_np(&attr) == 0) {
    size_t s = 0;
    if (pthread_attr_getstacksize(&attr, &s) == 0 && s > 0) stack = s;
    pthread_attr_destroy(&attr);
  }
  return static_cast<long>(std::max(threads, 1) + 1) * static_cast<long>(stack);
}

}  // namespace fractallevelset
}  // namespace vyncuda
