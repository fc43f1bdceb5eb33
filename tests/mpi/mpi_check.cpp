// Run under mpiexec with any number of ranks: for each grid of a table, the
// distributed STL files (ASCII and binary, in one round and in many) and
// preview pictures must be byte for byte the files one process writes,
// and the distributed area bit for bit one process's area. Rank 0 makes the
// one-process results itself with the host mesher. Exit 0 when all agree.
#include <mpi.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "mpi_check_support.hpp"
#include "support/files.hpp"
#include "vyncufracls_backend.hpp"
#include "vyncufracls_cpumesher.hpp"
#include "vyncufracls_areaselftest.hpp"
#include "vyncufracls_launchshape.hpp"
#include "vyncufracls_meshwriters.hpp"
#include "vyncufracls_mpi.hpp"
#include "vyncufracls_outputfile.hpp"
#include "vyncufracls_pngwriter.hpp"
#include "vyncufracls_previewsink.hpp"
#include "vyncufracls_stlwriter.hpp"
#include "vyncufracls_teesink.hpp"

using namespace vyncuda::fractallevelset;
using vyncuda::cuvec3f;

namespace {

using vyntest::grid_case;

std::vector<grid_case> cases() {
  const cuvec3f lo(-1.2f, -1.2f, -1.2f), hi(1.2f, 1.2f, 1.2f);
  return {
      {"cube32", make_default_box_pars(32, 64)},
      {"odd17x23x11", make_marchingtet_pars(lo, hi, 17, 23, 11, 64, 2.0f, 10.0f)},
      {"twocubes", make_marchingtet_pars(cuvec3f(-0.9f, -0.2f, -0.2f), cuvec3f(0.9f, 0.2f, 0.2f), 2, 1, 1, 64, 2.0f,
                                         10.0f)},
      {"onecube", make_marchingtet_pars(cuvec3f(-0.9f, -0.2f, -0.2f), cuvec3f(0.0f, 0.2f, 0.2f), 1, 1, 1, 64, 2.0f,
                                        10.0f)},
      {"empty", make_marchingtet_pars(lo, hi, 0, 7, 5, 64, 2.0f, 10.0f)},
      {"cutbox29x13x37", make_marchingtet_pars(cuvec3f(-1.2f, -0.3f, -1.2f), cuvec3f(0.4f, 1.2f, 0.7f), 29, 13, 37,
                                               64, 2.0f, 10.0f)},
      // More virtual threads than the split probes.
      {"wide45x43x37", make_marchingtet_pars(lo, hi, 45, 43, 37, 64, 2.0f, 10.0f)},
  };
}

struct file_case {
  const char* name;
  mt_meshformat format;
  long cubes_per_round;  // 0: the default, one round on these grids
  bool preview;          // a preview picture beside the file
  mt_mpi_file::route route;  // how the ranks write the file
};

std::vector<file_case> file_cases() {
  return {
      {"ascii", mt_format_ascii_stl, 0, false, mt_mpi_file::route::automatic},
      {"ascii-rounds", mt_format_ascii_stl, 97, true, mt_mpi_file::route::automatic},
      {"binary", mt_format_binary_stl, 0, true, mt_mpi_file::route::automatic},
      {"binary-rounds", mt_format_binary_stl, 97, false, mt_mpi_file::route::automatic},
      // Each route whatever the ranks' count: copies into a mapping (of
      // pieces large and small), pwrite, and MPI-IO, the route of ranks on
      // several machines.
      {"ascii-mapped", mt_format_ascii_stl, 0, false, mt_mpi_file::route::mapped},
      {"ascii-rounds-mapped", mt_format_ascii_stl, 97, false, mt_mpi_file::route::mapped},
      {"binary-pwrite", mt_format_binary_stl, 0, false, mt_mpi_file::route::pwrite},
      {"ascii-mpiio", mt_format_ascii_stl, 0, false, mt_mpi_file::route::mpiio},
      {"binary-rounds-mpiio", mt_format_binary_stl, 97, false, mt_mpi_file::route::mpiio},
  };
}

constexpr int kPreviewSize = 96;



}  // namespace

int main(int argc, char** argv) {
  mt_mpi_session session(&argc, &argv);
  const std::string dir = vyntest::mpi_check_folder(argc, argv, "mpi_check");
  if (dir.empty()) return 2;
  const int rank = mt_mpi_rank(), size = mt_mpi_size();
  int failures = 0;
  for (const grid_case& c : cases()) {
    const long T = mt_get_launchshape(c.pars).T;
    const std::vector<long> bounds = mt_mpi_split(c.pars, size, 4);
    bool split_ok = bounds.size() == static_cast<size_t>(size) + 1 && bounds.front() == 0 && bounds.back() == T;
    for (int r = 0; r < size && split_ok; r++) split_ok = bounds[r] <= bounds[r + 1];
    const float area = mt_mpi_area(c.pars, mt_backend_cpu, 4).area;
    const float parea = marchingtets_area_cpu(c.pars, 2).area;
    const bool same_area =
        std::memcmp(&area, &parea, sizeof area) == 0;
    // Each STL format in one round and in many small ones, whose pieces
    // interleave the ranks.
    for (const file_case& f : file_cases()) {
      const std::string mpath = dir + "/" + c.name + ".mpi.stl";
      mt_mpi_stl_options mo;
      mo.nthreads = 4;
      mo.format = f.format;
      mo.cubes_per_round = f.cubes_per_round;
      mo.route = f.route;
      // The preview as the tool's driver hands it over: a canvas on every
      // rank, the picture's file on rank 0.
      const float box_lo[3] = {c.pars.xyz_min.x, c.pars.xyz_min.y, c.pars.xyz_min.z};
      const float box_hi[3] = {c.pars.xyz_max.x, c.pars.xyz_max.y, c.pars.xyz_max.z};
      preview_trianglesink canvas(box_lo, box_hi, kPreviewSize);
      outputfile picture_file;
      if (f.preview) {
        mo.preview = dir + "/" + c.name + ".mpi.png";
        mo.preview_size = kPreviewSize;
        mo.preview_sink = &canvas;
        if (rank == 0 && picture_file.open(mo.preview.c_str()) < 0) mo.preview_refusal = "could not open it";
        mo.preview_file = rank == 0 ? &picture_file : nullptr;
      }
      const int status = mt_mpi_mesh_to_stl(c.pars, mt_backend_cpu, mpath.c_str(), mo);
      if (rank != 0) continue;
      const std::string ppath = dir + "/" + c.name + ".one.stl";
      // One process: the writer, and the preview drawn beside it.
      const float lo[3] = {c.pars.xyz_min.x, c.pars.xyz_min.y, c.pars.xyz_min.z};
      const float hi[3] = {c.pars.xyz_max.x, c.pars.xyz_max.y, c.pars.xyz_max.z};
      preview_trianglesink picture(lo, hi, kPreviewSize);
      stl_binarywriter bwriter;
      stl_streamwriter awriter(2);
      trianglesink* writer = &awriter;
      int pstatus;
      if (f.format == mt_format_binary_stl) {
        pstatus = bwriter.open(ppath.c_str());
        writer = &bwriter;
      } else {
        pstatus = awriter.open(ppath.c_str());
      }
      tee_trianglesink both({writer, &picture});
      if (pstatus >= 0) pstatus = mt_mesh(c.pars, mt_backend_cpu, f.preview ? both : *writer, 2).code;
      bool same_picture = true;
      if (f.preview) {
        const std::string pngpath = dir + "/" + c.name + ".one.png";
        const std::vector<unsigned char> rgb = picture.canvas().rgb();
        same_picture = png_write_rgb(pngpath.c_str(), rgb.data(), kPreviewSize, kPreviewSize) >= 0 &&
                       vyntest::slurp(pngpath) == vyntest::slurp(mo.preview) && !vyntest::slurp(pngpath).empty();
        unlink(pngpath.c_str());
        unlink(mo.preview.c_str());
      }
      const std::string mbytes = vyntest::slurp(mpath), pbytes = vyntest::slurp(ppath);
      const bool same_file =
          status == mt_status_success && pstatus == mt_status_success && mbytes == pbytes && same_picture;
      const bool clean = vyntest::no_temporaries(dir);
      std::fprintf(stderr,
                   "mpi_check: %s %s on %d ranks: split %s, file %s (%zu bytes), area %a %s, temporaries %s\n",
                   c.name, f.name, size, split_ok ? "ok" : "BAD", same_file ? "same" : "DIFFERENT", pbytes.size(),
                   static_cast<double>(area), same_area ? "same" : "DIFFERENT", clean ? "none" : "LEFT");
      if (!split_ok || !same_file || !same_area || !clean) failures++;
      unlink(mpath.c_str());
      unlink(ppath.c_str());
    }
  }
  // One measurement of the area scan, on every rank at once.
  float runtime = 0.0f, scan_area = 0.0f, scaled = 0.0f;
  hausdorff_test1a(64, 24, runtime, scan_area, scaled);
  if (rank == 0) {
    const float one = marchingtets_area_cpu(make_default_box_pars(24, 64), 2).area;
    const bool same = std::memcmp(&one, &scan_area, sizeof one) == 0;
    std::fprintf(stderr, "mpi_check: area scan run on %d ranks: %a %s\n", size, static_cast<double>(scan_area),
                 same ? "same" : "DIFFERENT");
    if (!same) failures++;
  }
  // A grid the area pass refuses is an error on every rank, the one a
  // single process gives, never an area of 0 taken for a result.
  {
    marchingtet_pars bad = make_default_box_pars(24, 64);
    bad.Ny = -3;
    const mt_area_result ranks = mt_mpi_area(bad, mt_backend_cpu, 4);
    const mt_area_result one = marchingtets_area_cpu(bad, 2);
    const bool same = !ranks.ok() && ranks.error.code == one.error.code && ranks.error.message == one.error.message;
    if (rank == 0)
      std::fprintf(stderr, "mpi_check: refused grid's area over %d ranks: code %d \"%s\" %s\n", size, ranks.error.code,
                   ranks.error.message.c_str(), same ? "same" : "DIFFERENT");
    if (!same) failures++;
  }
  MPI_Bcast(&failures, 1, MPI_INT, 0, MPI_COMM_WORLD);
  if (rank == 0) rmdir(dir.c_str());
  return failures == 0 ? 0 : 1;
}
