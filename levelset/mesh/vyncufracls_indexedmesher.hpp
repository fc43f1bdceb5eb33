// The indexed host mesher: the same cubes, the same 24 tetrahedra per cube
// and the same per-tetrahedron extraction cases as the soup meshers, but
// every crossing is a vertex of its own, shared by every triangle that
// meets it, so the mesh is welded exactly and closed wherever the surface
// does not leave the sampled region.
//
// How:
// - Sample points live on a lattice of doubled grid coordinates (X, Y, Z),
//   X = 2i for a cube corner coordinate and 2i + 1 for a cube centre one;
//   the cube's 15 points are the lattice points of its doubled box with not
//   exactly one odd coordinate. Every sample is evaluated once, a plane across
//   the slab axis at a time (main_function_batch), and a ring of planes (a
//   batch's, below) holds them.
// - Each sample gets a strict side: inside when its value is below zero or
//   NaN (the origin, where the radius is zero, is NaN and its orbit stays
//   at 0, so it belongs inside), outside when it is zero or above. So every
//   tetrahedron edge whose ends differ crosses the surface properly, and the
//   extraction never meets a vertex on the level set.
// - A crossing is keyed by its edge: the lower lattice key of its two ends
//   and the direction to the other. It is computed once, from the lower end
//   towards the upper one, and numbered when first met.
// - The cubes are taken slab by slab (one cube layer) along the grid's
//   longest axis, z when z is one of the longest (x before y otherwise),
//   row by row, cube by cube, tetrahedron by tetrahedron in table order. A
//   map per slab holds the slab's crossings; the one of the slab below is
//   kept for the edges of the plane the two share. So the working memory is
//   a few planes and two slabs' crossings, bounded by the two shorter axes
//   whichever axis is long: a grid thin in x or y no longer puts its whole
//   mesh in one slab.
// - Slabs along another axis than z: the mesher takes the cubes in a frame
//   (U, V, W) with W along the slabs, but each cube's points, tetrahedra
//   and the lower end of every edge (z, then y, then x, as the key order of
//   the grid's own frame) stay those of the grid's frame, and so do the
//   coordinates of every point. So every vertex has the same bits and every
//   triangle the same vertices in the same order whichever axis the slabs
//   run along; only the order of the vertices and faces in the output
//   follows the slabs. Slabs along z keep the order the mesher always had.
//   (Tiles within a slab were the other way to bound a thin grid; they
//   would keep the order of every grid, but the map of the slab below would
//   still hold a whole plane of a grid flat in z, and numbering in the old
//   order across tiles needs the slab's faces all held before any is
//   handed on, which is the memory this bounds.)
// - Small slabs are taken in batches of about 2048 cubes: the sampling of
//   their planes, their faces' edges and the placing of their crossings
//   each take one round of the pool, and the maps and buffers are kept
//   from slab to slab, so a slab of a few cubes costs a few cubes' work.
//   Each slab is still handed on by itself (its vertices, then its faces).
// - Faces are wound so that they face the outside (the extraction's own
//   orientation towards increasing field value), so the mesh of a closed
//   surface has positive signed volume.
//
// Boundary: closed treats every lattice point outside the box as outside,
// so the surface is capped where the solid reaches the box (the cap's
// vertices lie half way along the edges that leave the box, within half a
// cell of the box faces); open stops at the box, leaving the surface cut
// there, as the soup meshers do.
//
// Refinement: with refine = K > 0 each crossing is placed by K bisection
// steps of the inside test along its edge, then within the last interval by
// linear interpolation of the two values bounded as f / (1 + |f|), mapped
// onto the interval's middle half so that neighbouring vertices never fall
// onto the same point (the values themselves, unbounded, would put nearly
// every vertex at a quarter point, and lattice-symmetric groups of them into
// exactly flat strips). The sides of the samples, and so the topology, do
// not change. Edges that leave the box are not refined.
#pragma once

#include <cstdint>
#include <vector>

#include "cuvec3f.hpp"
#include "vyncufracls_error.hpp"
#include "vyncufracls_meshsink.hpp"
#include "vyncufracls_pars.hpp"
#include "vyncu_workerpool.hpp"

namespace vyncuda {
namespace fractallevelset {

// Bisection steps refine may take.
constexpr int mt_max_refine = 24;

// Where a vertex came from: its edge from a (the lower end) to b, and the
// parameter interval [ta, tb] along it in which it was placed (0 and 1 when
// the edge was not refined). Recorded only on request.
struct mt_vertex_origin {
  cuvec3f a, b;
  float ta = 0.0f, tb = 1.0f;
};

struct mt_indexed_stats {
  long nvertices = 0;
  long nfaces = 0;
  long evaluations = 0;         // grid samples evaluated
  long refine_evaluations = 0;  // extra evaluations of the bisection
  long window_bytes = 0;        // largest working memory of the planes and maps
};

struct mt_indexed_options {
  int nthreads = 0;       // host threads; 0 = every hardware thread
  // The run's pool, when given: the sampling, the numbering and the
  // refinement run on it (nthreads is then not used) and no thread of the
  // mesher's own is started. The sink is called between the pool's jobs.
  util::workerpool* pool = nullptr;
  bool closed = true;     // samples beyond the box are outside
  int refine = 0;         // bisection steps per crossing, 0 to mt_max_refine
  float scale = 1.0f;     // multiplies every coordinate handed to the sink
  mt_indexed_stats* stats = nullptr;
  std::vector<mt_vertex_origin>* origins = nullptr;  // one per vertex when given
  // The axis the slabs run along: -1 for the grid's longest (z on a tie,
  // see mt_indexed_slab_axis); 0, 1 or 2 for x, y or z. The mesh is the
  // same triangles on any; only their order and the vertices' differ.
  int slab_axis = -1;
};

// True for a sample value on the inside: below zero or NaN.
inline bool mt_inside(float f) { return !(f >= 0.0f); }

// Meshes the record's zero level set into sink (vertices and faces slab by
// slab, then sink.finish()). Notes "marchingtets_indexed: <v> vertices,
// <f> faces" (standard error) at the end. Returns success or the error: a
// negative cube count or more vertices than 32-bit indices number, each
// with its "marchingtets_indexed error: ..." line (standard error), a
// refinement out of range (mt_status_usage); a negative status from the
// sink stops the run and is returned as the error's code.
mt_error mt_mesh_indexed(const marchingtet_pars& pars, const mt_indexed_options& options, meshsink& sink);

// The axis (0 = x, 1 = y, 2 = z) the slabs run along for slab_axis (as in
// mt_indexed_options): the grid's longest, z when Nz is one of the longest,
// else x when Nx >= Ny, else y.
int mt_indexed_slab_axis(const marchingtet_pars& pars, int slab_axis = -1);

// The slabs mt_mesh_indexed takes in turn: the cube count along the slab
// axis, and two more (the cube layers beyond the box's two faces across
// that axis) with a closed boundary.
long mt_indexed_slabs(const marchingtet_pars& pars, bool closed, int slab_axis = -1);

// A contiguous range of those slabs, meshed on its own, for callers that
// mesh the slabs in pieces (one per process) and join the pieces. Pieces
// share only the crossings of the plane between them: every crossing whose
// edge lies in that plane is met by the slabs on both sides of it, and
// numbered by the lower one. So a piece numbers its vertices in its own
// space: the crossings of its bottom plane first (bottom_keys, 0 .. nb - 1,
// not handed to the sink, as the piece below has them), then its own
// vertices from nb in the order put. Joined with g = the number of vertices
// of the pieces below, range number l >= nb is vertex g + l - nb of the whole
// mesh and l < nb the lower piece's number for bottom_keys[l]; the vertices
// and faces of the pieces in slab order are then exactly mt_mesh_indexed's.
struct mt_indexed_range {
  // in: the slabs [sbegin, send) of mt_indexed_slabs (for the options' slab_axis)
  long sbegin = 0, send = 0;
  // Out, when sbegin > 0: edge keys of the bottom plane's crossings, increasing.
  std::vector<uint64_t> bottom_keys;
  // Out, when send < mt_indexed_slabs: the top plane's crossings (the next
  // piece's bottom_keys), increasing, with their range numbers and their
  // positions as the sink got them (3 floats each).
  std::vector<uint64_t> top_keys;
  std::vector<uint32_t> top_numbers;
  std::vector<float> top_positions;
};

// Meshes the range into sink: put_vertices() and put_faces() only (no
// finish(), progress as done of the range's slabs, no line printed); stats,
// when asked for, count the range's own vertices and faces. Success or the
// error, as mt_mesh_indexed's (a range outside the slabs is
// mt_status_usage); mt_status_toolarge, without a line, when the range's
// numbers do not fit 32 bits.
mt_error mt_mesh_indexed_range(const marchingtet_pars& pars, const mt_indexed_options& options,
                               mt_indexed_range& range, meshsink& sink);

}  // namespace fractallevelset
}  // namespace vyncuda
