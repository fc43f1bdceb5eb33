#include "vyncufracls_mpiwelded.hpp"

#include <mpi.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <new>
#include <string>

#include "cuvec3f.hpp"
#include "vyncu_workerpool.hpp"
#include "vyncufracls_error.hpp"
#include "vyncufracls_fieldmath.hpp"
#include "vyncufracls_mpifile.hpp"
#include "vyncufracls_stlwriter.hpp"

namespace vyncuda {
namespace fractallevelset {

namespace {

MPI_Comm world() { return MPI_COMM_WORLD; }

// Items formatted per block; a block's bytes are one write.
constexpr long kBlockItems = 1L << 16;
// Elements per rank and round of the gather to rank 0: the round's counts
// and displacements stay far below the int limit.
constexpr long kGatherElements = 1L << 24;
constexpr long kMaxIndex = 0xffffffffL;
constexpr long kMax3mf = 0x7fffffffL;

// The nearest rank below r (above r) with slabs, or -1: the one that meets
// the crossings of r's bottom plane first (the one r hands its top to).
int provider_of(const std::vector<long>& b, int r) {
  if (b[r] == b[r + 1] || b[r] == 0) return -1;
  for (int p = r - 1; p >= 0; p--)
    if (b[p] < b[p + 1]) return p;
  return -1;
}
int consumer_of(const std::vector<long>& b, int r) {
  const int n = static_cast<int>(b.size()) - 1;
  if (b[r] == b[r + 1] || b[r + 1] == b[n]) return -1;
  for (int q = r + 1; q < n; q++)
    if (b[q] < b[q + 1]) return q;
  return -1;
}

// Formats items [a, b) of a section (vertices, faces or facets) into buf.
using formatter = std::function<void(long a, long b, std::vector<char>& buf)>;

// A rank's run: its slabs, its share of the mesh and the writing of it.
class welded_run {
 public:
  welded_run(const marchingtet_pars& pars, const mt_indexed_options& options, mt_meshformat format, bool ascii,
             const char* path, mt_mpi_stats& stats, const mt_fit_options* fit)
      : pars_(pars), opt_(options), format_(format), ascii_(ascii), path_(path), stats_(stats), fit_(fit) {
    rank_ = mt_mpi_rank();
    size_ = mt_mpi_size();
  }

  int run() {
    bounds_ = mt_mpi_split_slabs(pars_, opt_.closed, size_, opt_.nthreads);
    range_.sbegin = bounds_[rank_];
    range_.send = bounds_[rank_ + 1];
    // The target first, so that an unwritable one fails before the work.
    int status = open_target();
    if (status < 0) return status;
    status = mesh();
    if (status < 0) return status;
    if (fit_ != nullptr) fit_size();
    status = count();
    if (status < 0) return status;
    status = exchange();
    if (status < 0) return status;
    const auto t1 = std::chrono::steady_clock::now();
    status = format_ == mt_format_3mf ? write_3mf() : write_file();
    stats_.write_seconds = mt_mpi_seconds_since(t1);
    if (status < 0) return status;
    if (rank_ == 0) {
      mt_notef(mt_note_err, "marchingtets_indexed: %ld vertices, %ld faces\n", total_vertices_, total_faces_);
      fflush(stderr);
    }
    return mt_status_success;
  }

 private:
  int open_target() {
    if (format_ != mt_format_3mf) return file_.open(path_);
    std::string reason;
    int status = mt_status_success;
    if (rank_ == 0 && threemf_.open(path_) < 0) {
      status = mt_status_writefailed;
      reason = std::string("could not open ") + path_ + " for writing: " + std::strerror(errno);
    }
    return mt_mpi_agree_or_report(status, reason);
  }

  // The whole mesh's bounds from every rank's own vertices, and the same
  // factor applied to each rank's positions, those it sends up included.
  void fit_size() {
    float lo[3], hi[3], glo[3], ghi[3];
    mt_bounds(share_.vertices.data(), share_.nvertices(), lo, hi);
    MPI_Allreduce(lo, glo, 3, MPI_FLOAT, MPI_MIN, world());
    MPI_Allreduce(hi, ghi, 3, MPI_FLOAT, MPI_MAX, world());
    const float s = mt_fit_scale(glo, ghi, *fit_);
    for (float& x : share_.vertices) x *= s;
    for (float& x : range_.top_positions) x *= s;
  }

  int mesh() {
    int status;
    std::string reason;
    const auto t0 = std::chrono::steady_clock::now();
    try {
      mt_indexed_options o = opt_;
      mt_indexed_stats st;
      o.stats = &st;
      o.origins = nullptr;
      status = mt_mesh_indexed_range(pars_, o, range_, share_).code;
    } catch (const std::bad_alloc&) {
      status = mt_status_nomemory;
    }
    if (status == mt_status_nomemory) reason = "out of memory while meshing its slabs";
    if (status == mt_status_toolarge) reason = "more than 4294967295 vertices, the limit of 32-bit indices";
    if (status < 0 && reason.empty()) reason = "could not mesh its slabs (status " + std::to_string(status) + ")";
    stats_.mesh_seconds = mt_mpi_seconds_since(t0);  // before waiting for the others
    return mt_mpi_agree_or_report(status, reason);
  }

  // The totals and this rank's first vertex.
  int count() {
    const long mine[2] = {share_.nvertices(), share_.nfaces()};
    long before[2] = {0, 0}, total[2] = {0, 0};
    MPI_Exscan(mine, before, 2, MPI_LONG, MPI_SUM, world());
    if (rank_ == 0) before[0] = before[1] = 0;  // MPI_Exscan leaves rank 0's result undefined
    MPI_Allreduce(mine, total, 2, MPI_LONG, MPI_SUM, world());
    first_vertex_ = before[0];
    total_vertices_ = total[0];
    total_faces_ = total[1];
    // The same totals on every rank, so every rank finds the same fault.
    std::string reason;
    if (total_vertices_ > kMaxIndex) {
      reason = "more than 4294967295 vertices, the limit of 32-bit indices";
    } else if (format_ == mt_format_3mf && (total_vertices_ > kMax3mf || total_faces_ > kMax3mf)) {
      reason = "more than 2147483647 vertices or faces, the limit of 3MF";
    } else if (format_ == mt_format_binary_stl && total_faces_ > kMaxIndex) {
      reason = "more than 4294967295 triangles, the limit of binary STL";
    }
    return mt_mpi_agree_or_report(reason.empty() ? mt_status_success : mt_status_toolarge, reason);
  }

  // The crossings of the planes between ranks: each rank with a rank above
  // it sends its top plane's keys, global numbers and positions; the one
  // above checks the keys against its own bottom plane's.
  int exchange() {
    const int p = provider_of(bounds_, rank_), q = consumer_of(bounds_, rank_);
    std::string reason;
    int status = mt_status_success;
    const long nb = static_cast<long>(range_.bottom_keys.size());
    std::vector<uint32_t> out_numbers(range_.top_numbers.size());
    for (size_t i = 0; i < out_numbers.size(); i++)
      out_numbers[i] = static_cast<uint32_t>(first_vertex_ + range_.top_numbers[i] - nb);
    MPI_Request req[3];
    int nreq = 0;
    if (q >= 0) {
      const int n = static_cast<int>(range_.top_keys.size());
      MPI_Isend(range_.top_keys.data(), n, MPI_UINT64_T, q, 1, world(), &req[nreq++]);
      MPI_Isend(out_numbers.data(), n, MPI_UINT32_T, q, 2, world(), &req[nreq++]);
      MPI_Isend(range_.top_positions.data(), 3 * n, MPI_FLOAT, q, 3, world(), &req[nreq++]);
    }
    if (p >= 0) {
      MPI_Status st;
      MPI_Probe(p, 1, world(), &st);
      int n = 0;
      MPI_Get_count(&st, MPI_UINT64_T, &n);
      std::vector<uint64_t> keys(static_cast<size_t>(n));
      in_numbers_.resize(static_cast<size_t>(n));
      in_positions_.resize(static_cast<size_t>(3) * n);
      MPI_Recv(keys.data(), n, MPI_UINT64_T, p, 1, world(), MPI_STATUS_IGNORE);
      MPI_Recv(in_numbers_.data(), n, MPI_UINT32_T, p, 2, world(), MPI_STATUS_IGNORE);
      MPI_Recv(in_positions_.data(), 3 * n, MPI_FLOAT, p, 3, world(), MPI_STATUS_IGNORE);
      if (keys != range_.bottom_keys) {
        status = mt_status_failed;
        reason = "its bottom plane has " + std::to_string(nb) + " crossings, rank " + std::to_string(p) +
                 " sent " + std::to_string(n) + " others";
      }
    }
    if (nreq > 0) MPI_Waitall(nreq, req, MPI_STATUSES_IGNORE);
    return mt_mpi_agree_or_report(status, reason);
  }

  // Range numbers to the whole mesh's.
  void number_faces() {
    const long nb = static_cast<long>(range_.bottom_keys.size());
    for (uint32_t& l : share_.faces)
      l = l < nb ? in_numbers_[l] : static_cast<uint32_t>(first_vertex_ + l - nb);
  }

  // A face's corner as a position: the bottom plane's from the rank below.
  const float* corner(uint32_t l) const {
    const size_t nb = range_.bottom_keys.size();
    return l < nb ? &in_positions_[3 * size_t{l}] : &share_.vertices[3 * (l - nb)];
  }

  formatter facets(bool binary) const {
    return [this, binary](long a, long b, std::vector<char>& buf) {
      std::vector<float> tri(static_cast<size_t>(9 * (b - a)));
      for (long f = a; f < b; f++)
        for (int k = 0; k < 3; k++)
          std::memcpy(&tri[9 * (f - a) + 3 * k], corner(share_.faces[3 * f + k]), 3 * sizeof(float));
      if (binary) {
        buf.resize(static_cast<size_t>((b - a) * stl_binary_facet_bytes));
        stl_binary_format_facets(buf.data(), tri.data(), b - a);
      } else {
        buf.resize(static_cast<size_t>((b - a) * stl_facet_maxchars));
        buf.resize(static_cast<size_t>(stl_format_facets(buf.data(), tri.data(), b - a) - buf.data()));
      }
    };
  }

  // Bytes of n items, formatted block by block on the pool (fixed: the bytes
  // of one item when every item has the same, 0 when they must be counted).
  long section_bytes(util::workerpool& pool, long n, long fixed, const formatter& f) {
    if (fixed > 0) return n * fixed;
    const long nblocks = (n + kBlockItems - 1) / kBlockItems;
    std::vector<long> bytes(static_cast<size_t>(nblocks), 0);
    const int nw = pool.size();
    pool.run([&](int w) {
      std::vector<char> buf;
      for (long k = w; k < nblocks; k += nw) {
        f(k * kBlockItems, std::min(n, (k + 1) * kBlockItems), buf);
        bytes[k] = static_cast<long>(buf.size());
      }
    });
    long sum = 0;
    for (long b : bytes) sum += b;
    return sum;
  }

  // Formats the n items again, pool.size() blocks at a time, and writes them
  // from offset on; the bytes written must be the bytes counted.
  int write_section(util::workerpool& pool, long offset, long n, long bytes, const formatter& f,
                    std::string& reason) {
    const long nblocks = (n + kBlockItems - 1) / kBlockItems;
    const int nw = pool.size();
    std::vector<std::vector<char>> bufs(static_cast<size_t>(nw));
    long at = offset;
    for (long k0 = 0; k0 < nblocks; k0 += nw) {
      pool.run([&](int w) {
        const long k = k0 + w;
        bufs[w].clear();
        if (k < nblocks) f(k * kBlockItems, std::min(n, (k + 1) * kBlockItems), bufs[w]);
      });
      for (const std::vector<char>& buf : bufs) {
        if (buf.empty()) continue;
        const int st = file_.write_at(at, buf.data(), buf.size(), reason);
        if (st < 0) return st;
        at += static_cast<long>(buf.size());
      }
    }
    if (at - offset != bytes) {
      reason = "formatted " + std::to_string(at - offset) + " bytes of its share, having counted " +
               std::to_string(bytes);
      return mt_status_failed;
    }
    return mt_status_success;
  }

  // PLY, OBJ and the STLs: a head (rank 0), then every rank's vertex bytes in
  // rank order, then every rank's face bytes, then a tail (rank 0).
  int write_file() {
    std::string head, tail, reason;
    formatter vf, ff;
    long vfixed = 0, ffixed = 0;
    const bool stl = format_ == mt_format_ascii_stl || format_ == mt_format_binary_stl;
    if (!stl) number_faces();
    const float* xyz = share_.vertices.data();
    const uint32_t* idx = share_.faces.data();
    const bool ascii = ascii_;
    switch (format_) {
      case mt_format_ply:
        head = mt_ply_header(ascii, total_vertices_, total_faces_);
        vf = [xyz, ascii](long a, long b, std::vector<char>& buf) {
          mt_format_ply_vertices(buf, xyz + 3 * a, b - a, ascii);
        };
        ff = [idx, ascii](long a, long b, std::vector<char>& buf) {
          mt_format_ply_faces(buf, idx + 3 * a, b - a, ascii);
        };
        if (!ascii) {
          vfixed = 12;
          ffixed = 13;
        }
        break;
      case mt_format_obj:
        head = mt_obj_header;
        vf = [xyz](long a, long b, std::vector<char>& buf) { mt_format_obj_vertices(buf, xyz + 3 * a, b - a); };
        ff = [idx](long a, long b, std::vector<char>& buf) { mt_format_obj_faces(buf, idx + 3 * a, b - a); };
        break;
      case mt_format_binary_stl: {
        head.resize(stl_binary_head_bytes);
        stl_binary_format_head(&head[0], static_cast<uint32_t>(total_faces_));
        ff = facets(true);
        ffixed = stl_binary_facet_bytes;
        break;
      }
      default:
        head = stl_ascii_head;
        tail = stl_ascii_tail;
        ff = facets(false);
        break;
    }
    int status = mt_status_success;
    long vbytes = 0, fbytes = 0, begin = 0, end = 0;
    util::workerpool pool(opt_.nthreads);
    try {
      if (vf) vbytes = section_bytes(pool, share_.nvertices(), vfixed, vf);
      fbytes = section_bytes(pool, share_.nfaces(), ffixed, ff);
    } catch (const std::bad_alloc&) {
      status = mt_status_nomemory;
      reason = "out of memory while formatting its share";
    }
    status = mt_mpi_agree_or_report(status, reason);
    if (status < 0) return status;
    const long mine[2] = {vbytes, fbytes};
    long before[2] = {0, 0}, total[2] = {0, 0};
    MPI_Exscan(mine, before, 2, MPI_LONG, MPI_SUM, world());
    if (rank_ == 0) before[0] = before[1] = 0;
    MPI_Allreduce(mine, total, 2, MPI_LONG, MPI_SUM, world());
    const long H = static_cast<long>(head.size());
    const long voff = H + before[0], foff = H + total[0] + before[1], toff = H + total[0] + total[1];
    stats_.bytes = vbytes + fbytes + (rank_ == 0 ? H + static_cast<long>(tail.size()) : 0);
    begin = vbytes > 0 ? voff : foff;
    end = fbytes > 0 ? foff + fbytes : voff + vbytes;
    try {
      if (rank_ == 0) {
        begin = 0;
        status = file_.write_at(0, head.data(), head.size(), reason);
        if (status >= 0 && !tail.empty()) status = file_.write_at(toff, tail.data(), tail.size(), reason);
        end = toff + static_cast<long>(tail.size());
      }
      if (status >= 0 && vf) status = write_section(pool, voff, share_.nvertices(), vbytes, vf, reason);
      if (status >= 0) status = write_section(pool, foff, share_.nfaces(), fbytes, ff, reason);
    } catch (const std::bad_alloc&) {
      status = mt_status_nomemory;
      reason = "out of memory while formatting its share";
    }
    status = mt_mpi_agree_or_report(status, reason);
    if (status < 0) return status;
    if (end < begin) end = begin;
    return file_.commit(begin, end);
  }

  // Gathers every rank's elements to rank 0 (all, in rank order), in rounds
  // whose counts stay under the int limit.
  template <class T>
  void gather(const std::vector<T>& mine, MPI_Datatype type, std::vector<T>& all) {
    const long n = static_cast<long>(mine.size());
    std::vector<long> ns(static_cast<size_t>(size_), 0);
    MPI_Gather(&n, 1, MPI_LONG, ns.data(), 1, MPI_LONG, 0, world());
    const long chunk = std::max(1L, kGatherElements / size_);
    const long myrounds = (n + chunk - 1) / chunk;
    long rounds = 0;
    MPI_Allreduce(&myrounds, &rounds, 1, MPI_LONG, MPI_MAX, world());
    std::vector<long> at(static_cast<size_t>(size_), 0);
    std::vector<T> tmp;
    std::vector<int> counts, displs;
    if (rank_ == 0) {
      long sum = 0;
      for (int r = 0; r < size_; r++) {
        at[r] = sum;
        sum += ns[r];
      }
      all.resize(static_cast<size_t>(sum));
      tmp.resize(static_cast<size_t>(chunk * size_));
      counts.resize(static_cast<size_t>(size_));
      displs.resize(static_cast<size_t>(size_));
      for (int r = 0; r < size_; r++) displs[r] = static_cast<int>(chunk * r);
    }
    for (long k = 0; k < rounds; k++) {
      const long from = k * chunk;
      const int c = static_cast<int>(std::max(0L, std::min(chunk, n - from)));
      if (rank_ == 0)
        for (int r = 0; r < size_; r++) counts[r] = static_cast<int>(std::max(0L, std::min(chunk, ns[r] - from)));
      MPI_Gatherv(c > 0 ? mine.data() + from : mine.data(), c, type, tmp.data(), counts.data(), displs.data(), type,
                  0, world());
      if (rank_ == 0)
        for (int r = 0; r < size_; r++)
          std::copy(tmp.begin() + displs[r], tmp.begin() + displs[r] + counts[r], all.begin() + at[r] + from);
    }
  }

  // 3MF: the mesh gathered to rank 0, written there by the one-process writer.
  int write_3mf() {
    number_faces();
    std::vector<float> vertices;
    std::vector<uint32_t> faces;
    int status = mt_status_success;
    std::string reason;
    try {
      gather(share_.vertices, MPI_FLOAT, vertices);
      std::vector<float>().swap(share_.vertices);
      gather(share_.faces, MPI_UINT32_T, faces);
      std::vector<uint32_t>().swap(share_.faces);
      if (rank_ == 0) {
        status = threemf_.put_vertices(vertices.data(), static_cast<long>(vertices.size() / 3));
        std::vector<float>().swap(vertices);
        if (status >= 0) status = threemf_.put_faces(faces.data(), static_cast<long>(faces.size() / 3));
        std::vector<uint32_t>().swap(faces);
        if (status >= 0) status = threemf_.finish();
        if (status < 0) reason = std::string("could not write ") + path_;
        if (status < 0 && !threemf_.failure().empty()) reason += ": " + threemf_.failure();
      }
    } catch (const std::bad_alloc&) {
      status = mt_status_nomemory;
      reason = "out of memory while gathering the mesh";
    }
    if (status < 0 && rank_ == 0) threemf_.abandon();
    stats_.bytes = 0;
    return mt_mpi_agree_or_report(status, reason);
  }

  const marchingtet_pars& pars_;
  const mt_indexed_options& opt_;
  mt_meshformat format_;
  bool ascii_;
  const char* path_;
  mt_mpi_stats& stats_;
  int rank_ = 0, size_ = 1;
  std::vector<long> bounds_;
  mt_indexed_range range_;
  const mt_fit_options* fit_;
  bag_meshsink share_;
  std::vector<uint32_t> in_numbers_;  // the bottom plane's crossings, as the rank below numbered them
  std::vector<float> in_positions_;
  long first_vertex_ = 0, total_vertices_ = 0, total_faces_ = 0;
  mt_mpi_file file_;
  threemf_meshwriter threemf_;
};

}  // namespace

std::vector<long> mt_mpi_split_slabs(const marchingtet_pars& pars, bool closed, int nranks, int nthreads) {
  const long n = mt_indexed_slabs(pars, closed);
  std::vector<long> bounds(static_cast<size_t>(nranks) + 1, n);
  bounds[0] = 0;
  if (n == 0) return bounds;
  // The cube layers along the slabs' axis w, probed across the other two.
  const int w = mt_indexed_slab_axis(pars), u = w == 0 ? 1 : 0, v = w == 2 ? 1 : 2;
  const long N[3] = {pars.Nx, pars.Ny, pars.Nz}, pad = closed ? 1 : 0;
  const float lo[3] = {pars.xyz_min.x, pars.xyz_min.y, pars.xyz_min.z};
  const float hi[3] = {pars.xyz_max.x, pars.xyz_max.y, pars.xyz_max.z};
  float d[3];
  for (int a = 0; a < 3; a++) d[a] = (hi[a] - lo[a]) / static_cast<float>(N[a]);
  const long nw = N[w];
  long side = 1;
  while ((side + 1) * (side + 1) <= mt_mpi_slab_probes) side++;
  const long A = std::min(N[u], side), B = std::min(N[v], side);
  // The cost of each cube layer of the box, from its probed cubes.
  std::vector<long> layer(static_cast<size_t>(nw), 0);
  util::workerpool pool(nthreads);
  const int nw_threads = pool.size();
  pool.run([&](int t) {
    for (long k = t; k < nw; k += nw_threads) {
      long cost = 0;
      float q[3];
      q[w] = lo[w] + (static_cast<float>(k) + 0.5f) * d[w];
      for (long b = 0; b < B; b++) {
        const long j = (2 * b + 1) * N[v] / (2 * B);
        q[v] = lo[v] + (static_cast<float>(j) + 0.5f) * d[v];
        for (long a = 0; a < A; a++) {
          const long i = (2 * a + 1) * N[u] / (2 * A);
          q[u] = lo[u] + (static_cast<float>(i) + 0.5f) * d[u];
          cost += mt_mpi_cube_overhead + mt_mpi_field_iterations(cuvec3f(q[0], q[1], q[2]), pars.functionpars);
        }
      }
      layer[k] = cost;
    }
  });
  std::vector<long> cum(static_cast<size_t>(n) + 1, 0);
  for (long s = 0; s < n; s++) {
    const long k = s - pad;
    const long c = k < 0 ? layer[0] / 2 : k >= nw ? layer[nw - 1] / 2 : layer[k];
    cum[s + 1] = cum[s] + c;
  }
  const long total = cum[n];
  long s = 0;
  for (int r = 1; r < nranks; r++) {
    // The cut nearest to r / nranks of the cost.
    const long double target = static_cast<long double>(total) * r / nranks;
    while (s < n && static_cast<long double>(cum[s + 1]) <= target) s++;
    long t = s;
    if (s < n && static_cast<long double>(cum[s + 1]) - target < target - static_cast<long double>(cum[s])) t = s + 1;
    bounds[r] = std::max(t, bounds[r - 1]);
  }
  return bounds;
}

int mt_mpi_mesh_welded(const marchingtet_pars& pars, const mt_indexed_options& options, mt_meshformat format,
                       bool ascii, const char* path, mt_mpi_stats* stats, const mt_fit_options* fit) {
  mt_mpi_stats own;
  if (stats == nullptr) stats = &own;
  if (pars.Nx < 0 || pars.Ny < 0 || pars.Nz < 0) {
    if (mt_mpi_rank() == 0)
      mt_notef(mt_note_error, "marchingtets_indexed error: negative cube count (%d, %d, %d)\n", pars.Nx, pars.Ny,
               pars.Nz);
    return mt_status_badcounts;
  }
  if (options.refine < 0 || options.refine > mt_max_refine) return mt_status_usage;
  welded_run run(pars, options, format, ascii, path, *stats, fit);
  return run.run();
}

}  // namespace fractallevelset
}  // namespace vyncuda
