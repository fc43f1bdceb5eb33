// A constrained Delaunay triangulation of the loops (CGAL, with exact
// predicates), whose faces inside an odd number of loops are the cap.
#include "vyncufracls_captriangulate.hpp"

#include <CGAL/Constrained_Delaunay_triangulation_2.h>
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Triangulation_face_base_with_info_2.h>
#include <CGAL/Triangulation_vertex_base_with_info_2.h>

#include <deque>
#include <utility>

namespace vyncuda {
namespace fractallevelset {

namespace {

using Kernel = CGAL::Exact_predicates_inexact_constructions_kernel;
using Vb = CGAL::Triangulation_vertex_base_with_info_2<uint32_t, Kernel>;
using Fbi = CGAL::Triangulation_face_base_with_info_2<int, Kernel>;  // nesting depth, -1 unknown
using Fb = CGAL::Constrained_triangulation_face_base_2<Kernel, Fbi>;
using Tds = CGAL::Triangulation_data_structure_2<Vb, Fb>;
// Loops that cross throw instead of gaining a crossing point.
using Cdt = CGAL::Constrained_Delaunay_triangulation_2<Kernel, Tds, CGAL::No_constraint_intersection_tag>;

}  // namespace

bool mt_triangulate_loops(const std::vector<double>& uv, const std::vector<uint32_t>& edges,
                          std::vector<uint32_t>& triangles) {
  triangles.clear();
  const size_t n = uv.size() / 2;
  if (n < 3) return n == 0;
  try {
    Cdt cdt;
    std::vector<std::pair<Kernel::Point_2, uint32_t>> points;
    points.reserve(n);
    for (size_t i = 0; i < n; i++) points.push_back({Kernel::Point_2(uv[2 * i], uv[2 * i + 1]), static_cast<uint32_t>(i)});
    cdt.insert(points.begin(), points.end());
    if (cdt.number_of_vertices() != n) return false;  // points at one place
    std::vector<Cdt::Vertex_handle> handle(n);
    for (auto v = cdt.finite_vertices_begin(); v != cdt.finite_vertices_end(); ++v) handle[v->info()] = v;
    for (size_t e = 0; e + 1 < edges.size(); e += 2) cdt.insert_constraint(handle[edges[e]], handle[edges[e + 1]]);
    // A loop edge through another point is split there: no longer an edge.
    for (size_t e = 0; e + 1 < edges.size(); e += 2)
      if (!cdt.is_edge(handle[edges[e]], handle[edges[e + 1]])) return false;
    // Nesting depth: 0 outside every loop, one more across each loop edge.
    for (auto f = cdt.all_faces_begin(); f != cdt.all_faces_end(); ++f) f->info() = -1;
    std::deque<std::pair<Cdt::Face_handle, int>> seeds;
    seeds.push_back({cdt.infinite_face(), 0});
    while (!seeds.empty()) {
      const auto seed = seeds.front();
      seeds.pop_front();
      if (seed.first->info() != -1) continue;
      std::deque<Cdt::Face_handle> region;
      seed.first->info() = seed.second;
      region.push_back(seed.first);
      while (!region.empty()) {
        const Cdt::Face_handle f = region.front();
        region.pop_front();
        for (int i = 0; i < 3; i++) {
          const Cdt::Face_handle g = f->neighbor(i);
          if (g->info() != -1) continue;
          if (f->is_constrained(i)) {
            seeds.push_back({g, seed.second + 1});
          } else {
            g->info() = seed.second;
            region.push_back(g);
          }
        }
      }
    }
    for (auto f = cdt.finite_faces_begin(); f != cdt.finite_faces_end(); ++f)
      if (f->info() % 2 == 1)
        for (int k = 0; k < 3; k++) triangles.push_back(f->vertex(k)->info());
  } catch (const Cdt::Intersection_of_constraints_exception&) {
    triangles.clear();
    return false;
  }
  return true;
}

}  // namespace fractallevelset
}  // namespace vyncuda
