// Run under mpiexec with any number of ranks: for every grid, format,
// boundary and refinement of a table, the welded file the ranks write
// together must be byte for byte the file one process writes with
// mt_mesh_indexed and the format's writer, read back by our readers (lib3mf
// for 3MF) as a mesh of the right shape, with no temporary file left. Rank 0 makes
// the one-process files itself. Exit 0 when all agree.
#include <mpi.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "support/files.hpp"
#include "support/meshcheck.hpp"
#include "support/meshreaders.hpp"
#include "support/read3mf.hpp"
#include "vyncufracls_indexedmesher.hpp"
#include "vyncufracls_meshwriters.hpp"
#include "mpi_check_support.hpp"
#include "vyncufracls_mpi.hpp"
#include "vyncufracls_mpiwelded.hpp"
#include "vyncufracls_stlwriter.hpp"

using namespace vyncuda::fractallevelset;
using vyncuda::cuvec3f;

namespace {

using vyntest::grid_case;

std::vector<grid_case> grids() {
  const cuvec3f lo(-1.2f, -1.2f, -1.2f), hi(1.2f, 1.2f, 1.2f);
  return {
      {"odd7x9x11", make_marchingtet_pars(lo, hi, 7, 9, 11, 64, 2.0f, 10.0f)},
      {"flat16x5x13", make_marchingtet_pars(lo, hi, 16, 5, 13, 64, 2.0f, 10.0f)},
      // Slabs along y: the ranks split the long side.
      {"thin3x29x2", make_marchingtet_pars(lo, hi, 3, 29, 2, 64, 2.0f, 10.0f)},
      // Two slabs: with four ranks some have none.
      {"twocubes", make_marchingtet_pars(cuvec3f(-0.9f, -0.2f, -0.2f), cuvec3f(0.9f, 0.2f, 0.2f), 1, 1, 2, 64, 2.0f,
                                         10.0f)},
      {"cutbox12x7x15", make_marchingtet_pars(cuvec3f(-1.2f, -0.3f, -1.2f), cuvec3f(0.4f, 1.2f, 0.7f), 12, 7, 15,
                                              96, 2.0f, 10.0f)},
      {"empty", make_marchingtet_pars(lo, hi, 0, 7, 5, 64, 2.0f, 10.0f)},
      // Large enough for the welded split to mesh a coarser grid first.
      {"bulb33x32x36", make_marchingtet_pars(lo, hi, 33, 32, 36, 64, 2.0f, 10.0f)},
  };
}

struct format_case {
  const char* name;
  mt_meshformat format;
  bool ascii;
};

const format_case kFormats[] = {
    {"ply", mt_format_ply, false},          {"ascii.ply", mt_format_ply, true},
    {"obj", mt_format_obj, false},          {"3mf", mt_format_3mf, false},
    {"ascii.stl", mt_format_ascii_stl, false}, {"binary.stl", mt_format_binary_stl, false},
};

// One process's file: the mesher into the format's writer.
int one_process(const marchingtet_pars& pars, const mt_indexed_options& o, const format_case& f,
                const std::string& path) {
  std::unique_ptr<indexed_meshwriter> iw;
  std::unique_ptr<trianglesink> soup_out;
  std::unique_ptr<soup_meshsink> soup;
  meshsink* sink;
  int opened;
  if (mt_meshformat_indexed(f.format)) {
    iw = mt_make_indexed_writer(f.format, f.ascii);
    opened = iw->open(path.c_str());
    sink = iw.get();
  } else if (f.format == mt_format_binary_stl) {
    stl_binarywriter* w = new stl_binarywriter();
    soup_out.reset(w);
    opened = w->open(path.c_str());
    soup.reset(new soup_meshsink(w));
    sink = soup.get();
  } else {
    stl_streamwriter* w = new stl_streamwriter(2);
    soup_out.reset(w);
    opened = w->open(path.c_str());
    soup.reset(new soup_meshsink(w));
    sink = soup.get();
  }
  if (opened < 0) return opened;
  return mt_mesh_indexed(pars, o, *sink).code;
}

// The file read back by our own readers: its faces, and for the indexed
// formats a manifold check (closed where the boundary is closed).
std::string read_back(const std::string& path, const format_case& f, bool closed, long& nfaces,
                      vyntest::indexed_file* mesh) {
  std::string why;
  vyntest::indexed_file m;
  vyntest::soup_file s;
  bool ok;
  if (f.format == mt_format_ply) {
    ok = vyntest::read_ply(path, m, &why);
  } else if (f.format == mt_format_obj) {
    ok = vyntest::read_obj(path, m, &why);
  } else if (f.format == mt_format_3mf) {
    vyntest::threemf_file t;
    ok = vyntest::read_3mf(path, t, &why);
    m = t.mesh;
  } else if (f.format == mt_format_binary_stl) {
    ok = vyntest::read_binary_stl(path, s, &why);
  } else {
    ok = vyntest::read_ascii_stl(path, s, &why);
  }
  if (!ok) return "unreadable: " + why;
  if (!mt_meshformat_indexed(f.format)) {
    nfaces = static_cast<long>(s.triangles.size() / 9);
    return "";
  }
  nfaces = static_cast<long>(m.faces.size() / 3);
  if (mesh != nullptr) *mesh = m;
  const vyntest::manifold_report r = vyntest::check_manifold(m.vertices, m.faces);
  if (r.nfaces == 0) return "";
  if (closed && !r.closed_manifold()) return "not a closed manifold: " + r.str();
  if (r.nonmanifold_edges != 0 || r.bad_indices != 0 || r.unused_vertices != 0) return "broken: " + r.str();
  return "";
}

// The largest share of the fine mesh's vertices any rank's slabs hold, for
// the split b: the vertices binned into the slabs by their z.
long largest_share(const marchingtet_pars& pars, const std::vector<long>& b) {
  bag_meshsink bag;
  mt_indexed_options o;
  o.nthreads = 2;
  o.refine = 4;
  if (!mt_mesh_indexed(pars, o, bag).ok()) return -1;
  const long n = mt_indexed_slabs(pars, true);
  const float d = (pars.xyz_max.z - pars.xyz_min.z) / static_cast<float>(pars.Nz);
  std::vector<long> per(static_cast<size_t>(n), 0);
  for (long i = 0; i < bag.nvertices(); i++) {
    const long s = static_cast<long>(std::floor((bag.vertices[3 * i + 2] - pars.xyz_min.z) / d)) + 1;
    per[static_cast<size_t>(std::max(0L, std::min(n - 1, s)))]++;
  }
  long most = 0;
  for (size_t r = 0; r + 1 < b.size(); r++) {
    long sum = 0;
    for (long s = b[r]; s < b[r + 1]; s++) sum += per[static_cast<size_t>(s)];
    most = std::max(most, sum);
  }
  return most;
}

}  // namespace

int main(int argc, char** argv) {
  mt_mpi_session session(&argc, &argv);
  const std::string dir = vyntest::mpi_check_folder(argc, argv, "mpi_welded_check");
  if (dir.empty()) return 2;
  const int rank = mt_mpi_rank(), size = mt_mpi_size();
  int failures = 0, runs = 0;
  // Boxes whose crossings lie far from where the field costs most (the
  // caps where the solid meets the box's sides, a box mostly above the
  // bulb): the measured split shares the fine mesh's vertices out more
  // evenly than the field's estimate does.
  if (size > 1) {
    const marchingtet_pars boxes[] = {
        make_marchingtet_pars(cuvec3f(-0.3f, -0.3f, -0.3f), cuvec3f(0.3f, 0.3f, 1.3f), 32, 32, 64, 64, 2.0f, 10.0f),
        make_marchingtet_pars(cuvec3f(-1.2f, -1.2f, -1.2f), cuvec3f(1.2f, 1.2f, 6.0f), 32, 32, 64, 64, 2.0f, 10.0f),
    };
    for (const marchingtet_pars& p : boxes) {
      mt_indexed_options o;
      o.nthreads = 2;
      o.refine = 4;
      const long field = largest_share(p, mt_mpi_split_slabs(p, true, size, 2));
      const long measured = largest_share(p, mt_mpi_split_slabs_measured(p, o, size));
      if (rank == 0 && !(measured >= 0 && measured < field)) {
        std::fprintf(stderr, "mpi_welded_check: measured split's largest share %ld vertices, the field's %ld\n",
                     measured, field);
        failures++;
      }
    }
  }
  for (const grid_case& g : grids()) {
    // Every slab cut is of cost: the split covers the slabs in order.
    for (bool closed : {true, false}) {
      const std::vector<long> b = mt_mpi_split_slabs(g.pars, closed, size, 2);
      bool split_ok = b.size() == static_cast<size_t>(size) + 1 && b.front() == 0 &&
                      b.back() == mt_indexed_slabs(g.pars, closed);
      for (int r = 0; r < size && split_ok; r++) split_ok = b[r] <= b[r + 1];
      if (!split_ok && rank == 0) {
        std::fprintf(stderr, "mpi_welded_check: %s: bad split\n", g.name);
        failures++;
      }
      // The measured split too, and the same on every rank.
      mt_indexed_options o;
      o.nthreads = 2;
      o.closed = closed;
      o.refine = 4;
      std::vector<long> m = mt_mpi_split_slabs_measured(g.pars, o, size), lowest(m.size()), highest(m.size());
      MPI_Allreduce(m.data(), lowest.data(), static_cast<int>(m.size()), MPI_LONG, MPI_MIN, MPI_COMM_WORLD);
      MPI_Allreduce(m.data(), highest.data(), static_cast<int>(m.size()), MPI_LONG, MPI_MAX, MPI_COMM_WORLD);
      bool measured_ok = m.size() == static_cast<size_t>(size) + 1 && m.front() == 0 &&
                         m.back() == mt_indexed_slabs(g.pars, closed) && lowest == highest;
      for (int r = 0; r < size && measured_ok; r++) measured_ok = m[r] <= m[r + 1];
      if (!measured_ok && rank == 0) {
        std::fprintf(stderr, "mpi_welded_check: %s: bad measured split\n", g.name);
        failures++;
      }
    }
    for (const format_case& f : kFormats) {
      for (bool closed : {true, false}) {
        for (int refine : {0, 4}) {
          mt_indexed_options o;
          o.nthreads = 2;
          o.closed = closed;
          o.refine = refine;
          o.scale = refine == 0 ? 1.0f : 25.0f;
          const std::string base = dir + "/" + g.name + (closed ? ".closed" : ".open") + ".r" +
                                   std::to_string(refine) + ".";
          const std::string mpath = base + "many." + f.name, ppath = base + "one." + f.name;
          const int status = mt_mpi_mesh_welded(g.pars, o, f.format, f.ascii, mpath.c_str());
          runs++;
          if (rank != 0) continue;
          const int pstatus = one_process(g.pars, o, f, ppath);
          bool same;
          std::string why;
          long mfaces = -1, pfaces = -2;
          if (pstatus < 0) {
            // What one process cannot write (lib3mf refuses an empty mesh)
            // the ranks fail alike, leaving nothing.
            same = status == pstatus && !vyntest::exists(mpath);
          } else if (f.format == mt_format_3mf) {
            vyntest::indexed_file a, b;
            why = read_back(mpath, f, closed, mfaces, &a);
            const std::string pwhy = read_back(ppath, f, closed, pfaces, &b);
            same = why.empty() && pwhy.empty() && a.vertices == b.vertices && a.faces == b.faces &&
                   vyntest::slurp(mpath) == vyntest::slurp(ppath);
          } else {
            same = vyntest::slurp(mpath) == vyntest::slurp(ppath);
            why = read_back(mpath, f, closed, mfaces, nullptr);
          }
          const bool clean = vyntest::no_temporaries(dir);
          const bool ok = (pstatus < 0 || status == mt_status_success) && same && why.empty() && clean;
          if (!ok) {
            failures++;
            std::fprintf(stderr, "mpi_welded_check: %s%s on %d ranks: status %d/%d, file %s, %s, temporaries %s\n",
                         base.c_str(), f.name, size, status, pstatus, same ? "same" : "DIFFERENT",
                         why.empty() ? "reads back" : why.c_str(), clean ? "none" : "LEFT");
          }
          unlink(mpath.c_str());
          unlink(ppath.c_str());
        }
      }
    }
  }
  MPI_Bcast(&failures, 1, MPI_INT, 0, MPI_COMM_WORLD);
  if (rank == 0) {
    std::fprintf(stderr, "mpi_welded_check: %d runs on %d ranks, %d failed\n", runs, size, failures);
    rmdir(dir.c_str());
  }
  return failures == 0 ? 0 : 1;
}
