// One cell of the sampling grid: its corners, its 15 sample points (8
// corners, centre, 6 face centres) with their field values, its 24
// tetrahedra around the centre, and the per-cube triangulation used by the
// counting, filling and area passes.
//
// The point rule (mtcube_point) and the tetrahedron table
// (mt_tetrahedron_point) are free functions so that any mesher shares them
// with mtcube instead of restating the geometry.
#pragma once

#include "cuvec3f.hpp"
#include "vyncu_cuda.hpp"
#include "vyncufracls_function.hpp"
#include "vyncufracls_pars.hpp"
#include "vyncufracls_tetrahedron.hpp"

namespace vyncuda {
namespace fractallevelset {

constexpr int mtcube_npoints = 15;
constexpr int mtcube_ntetrahedra = 24;
// 24 tetrahedra with at most two triangles each.
constexpr int mtcube_maxtriangles = 48;

// Where a sample point lies along one axis of its cube: on the low corner
// coordinate, on the midpoint, or on the high corner coordinate.
enum mtcube_place { mtcube_at_low = 0, mtcube_at_mid = 1, mtcube_at_high = 2 };

// The one table of the 15 sample points: the place of point i along axis a
// (0 = x, 1 = y, 2 = z), -1 outside 0 to 14 or 0 to 2.
//   0-3  corners of the face z = L.z, in turn around it
//   4-7  corners of the face z = H.z, corner k + 4 above corner k
//   8    centre
//   9,10 centres of the faces y = L.y, y = H.y
//   11,12 centres of the faces x = L.x, x = H.x
//   13,14 centres of the faces z = L.z, z = H.z
// Every mesher derives its sample points from it: mtcube_point below, and
// the host mesher's point lattices and row lines at compile time.
__host__ __device__ constexpr int mtcube_point_place(int i, int a) {
  constexpr signed char L = mtcube_at_low, M = mtcube_at_mid, H = mtcube_at_high;
  constexpr signed char table[mtcube_npoints][3] = {
      {L, L, L}, {H, L, L}, {H, H, L}, {L, H, L},  // 0-3
      {L, L, H}, {H, L, H}, {H, H, H}, {L, H, H},  // 4-7
      {M, M, M},                                   // 8
      {M, L, M}, {M, H, M},                        // 9, 10
      {L, M, M}, {H, M, M},                        // 11, 12
      {M, M, L}, {M, M, H}};                       // 13, 14
  return (i < 0 || i >= mtcube_npoints || a < 0 || a > 2) ? -1 : table[i][a];
}

// The coordinate at a place between lo and hi. The midpoint is (lo + hi) *
// 0.5, so neighbouring cubes compute their shared face points identically.
__host__ __device__ inline float mtcube_coordinate(float lo, float hi, int place) {
  return place == mtcube_at_low ? lo : place == mtcube_at_high ? hi : (lo + hi) * 0.5f;
}

// Sample point i of the cube from L = corner_min to H = corner_max, placed
// by the table; (0, 0, 0) for any other i.
__host__ __device__ inline cuvec3f mtcube_point(const cuvec3f& L, const cuvec3f& H, int i) {
  if (i < 0 || i >= mtcube_npoints) return cuvec3f();
  return cuvec3f(mtcube_coordinate(L.x, H.x, mtcube_point_place(i, 0)),
                 mtcube_coordinate(L.y, H.y, mtcube_point_place(i, 1)),
                 mtcube_coordinate(L.z, H.z, mtcube_point_place(i, 2)));
}

// Point number (0 to 14) of vertex k (0 to 3) of tetrahedron t (0 to 23);
// -1 when t or k is out of range. p0 is the centre, p1 a face centre, p2 and
// p3 the ends of one edge of that face; each face's four tetrahedra take its
// edges in turn. Every face is cut the same way from both of its sides, so
// the tetrahedra of neighbouring cubes meet face to face. All are positively
// oriented for a cube with H > L on every axis.
__host__ __device__ inline int mt_tetrahedron_point(int t, int k) {
  static constexpr signed char table[mtcube_ntetrahedra][4] = {
      {8, 9, 0, 1},   {8, 9, 1, 5},   {8, 9, 5, 4},   {8, 9, 4, 0},    // face y = L.y
      {8, 10, 2, 3},  {8, 10, 3, 7},  {8, 10, 7, 6},  {8, 10, 6, 2},   // face y = H.y
      {8, 11, 3, 0},  {8, 11, 0, 4},  {8, 11, 4, 7},  {8, 11, 7, 3},   // face x = L.x
      {8, 12, 1, 2},  {8, 12, 2, 6},  {8, 12, 6, 5},  {8, 12, 5, 1},   // face x = H.x
      {8, 13, 1, 0},  {8, 13, 0, 3},  {8, 13, 3, 2},  {8, 13, 2, 1},   // face z = L.z
      {8, 14, 5, 6},  {8, 14, 6, 7},  {8, 14, 7, 4},  {8, 14, 4, 5}};  // face z = H.z
  if (t < 0 || t >= mtcube_ntetrahedra || k < 0 || k >= 4) return -1;
  return table[t][k];
}

class mtcube {
 public:
  cuvec3f corner_min;
  cuvec3f corner_max;
  float fvals[mtcube_npoints];  // field values, indexed by point number

  __host__ __device__ mtcube() : corner_min(), corner_max() {
    for (int i = 0; i < mtcube_npoints; i++) fvals[i] = 0.0f;
  }

  // Sample point i; (0, 0, 0) outside 0 to 14.
  __host__ __device__ cuvec3f get_point(int i) const { return mtcube_point(corner_min, corner_max, i); }

  // Samples the field at the 15 points, in point order.
  __host__ __device__ void eval_function(main_functionpars& fp) {
    for (int i = 0; i < mtcube_npoints; i++) fvals[i] = main_function(get_point(i), fp);
  }

  // Tetrahedron t with its vertex coordinates; all-zero outside 0 to 23.
  __host__ __device__ tetrahedron get_tetrahedron(int t) const {
    if (t < 0 || t >= mtcube_ntetrahedra) return tetrahedron();
    return tetrahedron(get_point(mt_tetrahedron_point(t, 0)), get_point(mt_tetrahedron_point(t, 1)),
                       get_point(mt_tetrahedron_point(t, 2)), get_point(mt_tetrahedron_point(t, 3)));
  }

  // Point numbers and values of tetrahedron t; outside 0 to 23 the numbers
  // are all 0 and the values all fvals[0].
  __host__ __device__ tetrahedron_feinds get_feinds(int t) const {
    tetrahedron_feinds fe;
    const bool valid = t >= 0 && t < mtcube_ntetrahedra;
    for (int k = 0; k < 4; k++) {
      fe.inds[k] = valid ? mt_tetrahedron_point(t, k) : 0;
      fe.fvals[k] = fvals[fe.inds[k]];
    }
    return fe;
  }

  // Number of triangles of the cube, 0 to 48; signs only, no interpolation.
  __host__ __device__ int count_triangles() const {
    int n = 0;
    for (int t = 0; t < mtcube_ntetrahedra; t++) n += mt_count_triangles(get_feinds(t));
    return n;
  }

  // Writes the cube's triangles at buffer[position] on, tetrahedron by
  // tetrahedron in table order, t1 before t2, mt_floats_per_triangle floats each, and advances
  // position past them (by exactly mt_floats_per_triangle * count_triangles()). Touches nothing
  // outside that range; the caller provides the room.
  __host__ __device__ void fill_trianglebuffer(float* buffer, long& position) const {
    triangle t1, t2;
    for (int t = 0; t < mtcube_ntetrahedra; t++) {
      const tetrahedron_feinds fe = get_feinds(t);
      const tetrahedron tet = get_tetrahedron(t);
      const int n = mt_find_triangles(tet, fe, t1, t2);
      if (n >= 1) {
        mt_store_triangle(t1, buffer, position);
        position += mt_floats_per_triangle;
      }
      if (n == 2) {
        mt_store_triangle(t2, buffer, position);
        position += mt_floats_per_triangle;
      }
    }
  }

  // Total area of the cube's triangles, without storing them.
  __host__ __device__ float count_triarea() const {
    float A = 0.0f;
    triangle t1, t2;
    for (int t = 0; t < mtcube_ntetrahedra; t++) {
      const int n = mt_find_triangles(get_tetrahedron(t), get_feinds(t), t1, t2);
      if (n > 0) {
        A = t1.area() + A;
        if (n == 2) A = A + t2.area();
      }
    }
    return A;
  }
};

// The grid along one axis from lo to hi in n cells: the cell size, and the
// coordinate of node i (0 to n). mtgetcube and the host mesher's lattices
// both take their coordinates from these two expressions.
__host__ __device__ inline float mt_grid_step(float lo, float hi, int n) { return (hi - lo) / static_cast<float>(n); }
__host__ __device__ inline float mt_grid_node(float lo, float step, long i) { return lo + static_cast<float>(i) * step; }

// Sets the corners of the cube with linear index `index` (fastest along x,
// then y, then z: index = i + Nx * (j + Ny * k)); leaves fvals alone.
// Indices wrap: index Nx * Ny * Nz is cube 0 again. Both corners come from
// the same expression of the cell number, so one cube's corner_max and its
// neighbour's corner_min are the same float.
//
// A zero count along an axis gives that axis an infinite or NaN cell size;
// its grid position is taken as 0 rather than dividing by zero.
__host__ __device__ inline void mtgetcube(const marchingtet_pars& pars, long index, mtcube& cube) {
  const long nx = pars.Nx;
  const long ny = pars.Ny;
  const long nz = pars.Nz;
  // Formed in 64 bits: an int product would overflow for very wide grids.
  const long nxy = nx * ny;
  const int i = nx != 0 ? static_cast<int>(index % nx) : 0;
  const int j = (nx != 0 && ny != 0) ? static_cast<int>((index / nx) % ny) : 0;
  const int k = (nxy != 0 && nz != 0) ? static_cast<int>((index / nxy) % nz) : 0;

  const cuvec3f& lo = pars.xyz_min;
  const cuvec3f& hi = pars.xyz_max;
  const float dx = mt_grid_step(lo.x, hi.x, pars.Nx);
  const float dy = mt_grid_step(lo.y, hi.y, pars.Ny);
  const float dz = mt_grid_step(lo.z, hi.z, pars.Nz);

  cube.corner_min = cuvec3f(mt_grid_node(lo.x, dx, i), mt_grid_node(lo.y, dy, j), mt_grid_node(lo.z, dz, k));
  cube.corner_max =
      cuvec3f(mt_grid_node(lo.x, dx, i + 1), mt_grid_node(lo.y, dy, j + 1), mt_grid_node(lo.z, dz, k + 1));
}

}  // namespace fractallevelset
}  // namespace vyncuda
