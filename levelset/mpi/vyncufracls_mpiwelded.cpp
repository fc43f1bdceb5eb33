#include "vyncufracls_mpiwelded.hpp"

#include <mpi.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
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
// The text a rank keeps from counting its bytes to writing them (the rest
// is formatted again when written), per rank.
constexpr long kKeptBytes = 512L << 20;
constexpr long kMax3mf = 0x7fffffffL;

// The nearest rank below r (above r) with slabs, or -1: the one that meets
// the crossings of r's bottom plane first (the one r hands its top to).
int provider_of(const std::vector<long>& b, int r) {
  // Ranks without slabs are skipped. With b = {0, 4, 4, 9} rank 1 is empty, so rank 2's provider
  // is rank 0 and rank 0's consumer is rank 2. The two functions must mirror each other, or a send
  // in exchange() would have no receive.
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

// A rank's share as the mesher put it: the vertices and faces, and the
// order of the calls (n > 0: n vertices, n < 0: -n faces), so that the
// joined mesh reaches a sink in the very calls one process makes (the
// simplifier cuts its pieces at them).
class recorded_meshsink : public bag_meshsink {
 public:
  int put_vertices(const float* xyz, long n) override {
    steps.push_back(n);
    return bag_meshsink::put_vertices(xyz, n);
  }
  int put_faces(const uint32_t* indices, long n) override {
    steps.push_back(-n);
    return bag_meshsink::put_faces(indices, n);
  }
  std::vector<long> steps;
};

// Elements per message of a rank's share sent to rank 0.
constexpr long kMessageElements = 1L << 26;

template <class T>
void send_all(const T* data, long n, MPI_Datatype type, int to) {
  for (long at = 0; at < n; at += kMessageElements)
    MPI_Send(data + at, static_cast<int>(std::min(kMessageElements, n - at)), type, to, 5, world());
}
template <class T>
void receive_all(T* data, long n, MPI_Datatype type, int from) {
  for (long at = 0; at < n; at += kMessageElements)
    MPI_Recv(data + at, static_cast<int>(std::min(kMessageElements, n - at)), type, from, 5, world(),
             MPI_STATUS_IGNORE);
}

// Hands a share to sink in its recorded calls; the first failing status.
int replay(const std::vector<long>& steps, const float* xyz, const uint32_t* faces, meshsink& sink) {
  long v = 0, f = 0;
  for (long n : steps) {
    const int st = n > 0 ? sink.put_vertices(xyz + 3 * v, n) : sink.put_faces(faces + 3 * f, -n);
    if (st < 0) return st;
    if (n > 0) v += n;
    else f -= n;
  }
  return mt_status_success;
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
  // The joined mesh into sink (rank 0's; null elsewhere) instead of a file.
  welded_run(const marchingtet_pars& pars, const mt_indexed_options& options, meshsink* sink, mt_mpi_stats& stats)
      : welded_run(pars, options, mt_format_ply, false, nullptr, stats, nullptr) {
    joining_ = true;
    sink_ = sink;
  }

  int run() {
    // One pool for the rank's meshing, numbering and formatting: the
    // caller's when it gave one.
    if (opt_.pool == nullptr) own_pool_.reset(new util::workerpool(opt_.nthreads));
    pool_ = opt_.pool != nullptr ? opt_.pool : own_pool_.get();
    bounds_ = mt_mpi_split_slabs_measured(pars_, opt_, size_);
    range_.sbegin = bounds_[rank_];
    range_.send = bounds_[rank_ + 1];
    // The target first, so that an unwritable one fails before the work.
    int status = joining_ ? mt_status_success : open_target();
    if (status < 0) return status;
    if (!joining_ && format_ != mt_format_3mf) stats_.route = file_.how_named();
    status = mesh();
    if (status < 0) return status;
    if (fit_ != nullptr) fit_size();
    status = count();
    if (status < 0) return status;
    status = exchange();
    if (status < 0) return status;
    if (joining_) return join();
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
    // mt_mpi_file::open agrees and reports by itself. For 3MF only rank 0 opens anything, but the
    // other ranks must still join the agreement below.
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
      o.pool = pool_;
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
    // The share leaves out the bottom plane's crossings, which belong to the rank below, so the
    // sums count each vertex once. Shares of 100, 50 and 70 vertices give first vertices 0, 100
    // and 150 and a total of 220.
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
    // Each rank can be within the limit while the sum is not, so the total is tested here, before
    // any global number is cast to 32 bits.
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
    // Range numbers below nb are the bottom plane's crossings, and this rank's own vertices start
    // at nb. With first_vertex_ 100 and nb 8, top number 58 becomes 150. The formula needs every
    // top number to be at least nb.
    std::vector<uint32_t> out_numbers(range_.top_numbers.size());
    for (size_t i = 0; i < out_numbers.size(); i++)
      out_numbers[i] = static_cast<uint32_t>(first_vertex_ + range_.top_numbers[i] - nb);
    MPI_Request req[3];
    int nreq = 0;
    // Nonblocking, so a rank in the middle can receive from below before the rank above has taken
    // its data. The buffers, out_numbers included, must stay untouched until MPI_Waitall.
    if (q >= 0) {
      const int n = static_cast<int>(range_.top_keys.size());
      MPI_Isend(range_.top_keys.data(), n, MPI_UINT64_T, q, 1, world(), &req[nreq++]);
      MPI_Isend(out_numbers.data(), n, MPI_UINT32_T, q, 2, world(), &req[nreq++]);
      MPI_Isend(range_.top_positions.data(), 3 * n, MPI_FLOAT, q, 3, world(), &req[nreq++]);
    }
    if (p >= 0) {
      // The arrays are sized by what was sent, not by nb, so a plane with a different count is
      // still received whole and then reported as a mismatch.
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
      // The order must match as well as the set: in_numbers_ and in_positions_ are later indexed
      // by the bottom crossing's range number.
      if (keys != range_.bottom_keys) {
        status = mt_status_failed;
        reason = "its bottom plane has " + std::to_string(nb) + " crossings, rank " + std::to_string(p) +
                 " sent " + std::to_string(n) + " others";
      }
    }
    // Also reached after a mismatch, since the sends must finish before the vectors they read from
    // go away.
    if (nreq > 0) MPI_Waitall(nreq, req, MPI_STATUSES_IGNORE);
    return mt_mpi_agree_or_report(status, reason);
  }

  // The joined mesh into rank 0's sink: its own share, then every other
  // rank's in rank order, each sent whole and dropped once handed on, then
  // finish(). A failing sink stops the handing on, not the receiving (the
  // ranks above are sending); its status is every rank's, with no line, as
  // the sink's caller says why in one process.
  int join() {
    number_faces();
    const auto t1 = std::chrono::steady_clock::now();
    int status = mt_status_success;
    std::string reason;
    try {
      if (rank_ == 0) {
        status = replay(share_.steps, share_.vertices.data(), share_.faces.data(), *sink_);
        std::vector<float>().swap(share_.vertices);
        std::vector<uint32_t>().swap(share_.faces);
        for (int r = 1; r < size_; r++) {
          long sizes[3];
          MPI_Recv(sizes, 3, MPI_LONG, r, 4, world(), MPI_STATUS_IGNORE);
          std::vector<long> steps(static_cast<size_t>(sizes[0]));
          std::vector<float> xyz(static_cast<size_t>(sizes[1]));
          std::vector<uint32_t> faces(static_cast<size_t>(sizes[2]));
          receive_all(steps.data(), sizes[0], MPI_LONG, r);
          receive_all(xyz.data(), sizes[1], MPI_FLOAT, r);
          receive_all(faces.data(), sizes[2], MPI_UINT32_T, r);
          if (status >= 0) status = replay(steps, xyz.data(), faces.data(), *sink_);
        }
        if (status >= 0) status = sink_->finish();
      } else {
        const long sizes[3] = {static_cast<long>(share_.steps.size()), static_cast<long>(share_.vertices.size()),
                               static_cast<long>(share_.faces.size())};
        MPI_Send(sizes, 3, MPI_LONG, 0, 4, world());
        send_all(share_.steps.data(), sizes[0], MPI_LONG, 0);
        send_all(share_.vertices.data(), sizes[1], MPI_FLOAT, 0);
        send_all(share_.faces.data(), sizes[2], MPI_UINT32_T, 0);
      }
    } catch (const std::bad_alloc&) {
      status = mt_status_nomemory;
      reason = "out of memory while joining the mesh";
    }
    // Rank 0's status is every rank's; only it allocates here, and running
    // out of memory it says so as any failing rank does.
    int agreed = status;
    MPI_Bcast(&agreed, 1, MPI_INT, 0, world());
    if (agreed == mt_status_nomemory) return mt_mpi_agree_or_report(agreed, reason);
    stats_.write_seconds = mt_mpi_seconds_since(t1);
    if (agreed < 0) return agreed;
    if (rank_ == 0) {
      mt_notef(mt_note_err, "marchingtets_indexed: %ld vertices, %ld faces\n", total_vertices_, total_faces_);
      fflush(stderr);
    }
    return mt_status_success;
  }

  // Range numbers to the whole mesh's, in pieces on the pool.
  void number_faces() {
    const long nb = static_cast<long>(range_.bottom_keys.size());
    const long n = static_cast<long>(share_.faces.size());
    const int nw = pool_->size();
    uint32_t* f = share_.faces.data();
    pool_->run([&](int w) {
      const long a = n * w / nw, b = n * (w + 1) / nw;
      for (long i = a; i < b; i++)
        f[i] = f[i] < nb ? in_numbers_[f[i]] : static_cast<uint32_t>(first_vertex_ + f[i] - nb);
    });
  }

  // A face's corner as a position: the bottom plane's from the rank below.
  const float* corner(uint32_t l) const {
    // Takes range numbers, so it must not be used after number_faces(). Bottom crossing 3 is read
    // from floats 9 to 11 of in_positions_.
    const size_t nb = range_.bottom_keys.size();
    return l < nb ? &in_positions_[3 * size_t{l}] : &share_.vertices[3 * (l - nb)];
  }

  formatter facets(bool binary) const {
    // Runs on several pool threads at once: it only reads the members, and tri and buf belong to
    // the call. It holds this, so it must not outlive the run.
    return [this, binary](long a, long b, std::vector<char>& buf) {
      std::vector<float> tri(static_cast<size_t>(9 * (b - a)));
      for (long f = a; f < b; f++)
        for (int k = 0; k < 3; k++)
          std::memcpy(&tri[9 * (f - a) + 3 * k], corner(share_.faces[3 * f + k]), 3 * sizeof(float));
      if (binary) {
        buf.resize(static_cast<size_t>((b - a) * stl_binary_facet_bytes));
        stl_binary_format_facets(buf.data(), tri.data(), b - a);
      } else {
        // Sized for the longest possible facets first, then cut to the end pointer that the
        // formatting returns.
        buf.resize(static_cast<size_t>((b - a) * stl_facet_maxchars));
        buf.resize(static_cast<size_t>(stl_format_facets(buf.data(), tri.data(), b - a) - buf.data()));
      }
    };
  }

  // A section's blocks as counted, kept to be written as they are while the
  // rank's kept text stays within kKeptBytes; the others are formatted
  // again when written.
  struct section {
    long n = 0;
    std::vector<std::vector<char>> blocks;
  };

  // Bytes of n items, formatted block by block on the pool (fixed: the bytes
  // of one item when every item has the same, 0 when they must be counted).
  long section_bytes(util::workerpool& pool, long n, long fixed, const formatter& f, section& kept) {
    kept.n = n;
    if (fixed > 0) return n * fixed;
    const long nblocks = (n + kBlockItems - 1) / kBlockItems;
    std::vector<long> bytes(static_cast<size_t>(nblocks), 0);
    kept.blocks.assign(static_cast<size_t>(nblocks), std::vector<char>());
    const int nw = pool.size();
    pool.run([&](int w) {
      std::vector<char> buf;
      for (long k = w; k < nblocks; k += nw) {
        f(k * kBlockItems, std::min(n, (k + 1) * kBlockItems), buf);
        bytes[k] = static_cast<long>(buf.size());
        if (kept_bytes_.fetch_add(bytes[k]) + bytes[k] <= kKeptBytes) {
          kept.blocks[k].swap(buf);
          kept.blocks[k].shrink_to_fit();
        } else {
          kept_bytes_ -= bytes[k];
        }
      }
    });
    long sum = 0;
    for (long b : bytes) sum += b;
    return sum;
  }

  // Writes the section's items from offset on: the kept blocks as they are,
  // the others formatted again, pool.size() blocks at a time; the bytes
  // written must be the bytes counted.
  int write_section(util::workerpool& pool, long offset, section& kept, long bytes, const formatter& f,
                    std::string& reason) {
    const long n = kept.n;
    const long nblocks = (n + kBlockItems - 1) / kBlockItems;
    const int nw = pool.size();
    std::vector<std::vector<char>> bufs(static_cast<size_t>(nw));
    long at = offset;
    for (long k0 = 0; k0 < nblocks; k0 += nw) {
      pool.run([&](int w) {
        const long k = k0 + w;
        bufs[w].clear();
        if (k < nblocks && (kept.blocks.empty() || kept.blocks[k].empty()))
          f(k * kBlockItems, std::min(n, (k + 1) * kBlockItems), bufs[w]);
      });
      for (int w = 0; w < nw && k0 + w < nblocks; w++) {
        std::vector<char>& buf = kept.blocks.empty() || kept.blocks[k0 + w].empty() ? bufs[w] : kept.blocks[k0 + w];
        if (buf.empty()) continue;
        const int st = file_.write_at(at, buf.data(), buf.size(), reason);
        if (st < 0) return st;
        at += static_cast<long>(buf.size());
        std::vector<char>().swap(buf);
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
    util::workerpool& pool = *pool_;
    section vkept, fkept;
    try {
      if (vf) vbytes = section_bytes(pool, share_.nvertices(), vfixed, vf, vkept);
      fbytes = section_bytes(pool, share_.nfaces(), ffixed, ff, fkept);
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
      if (status >= 0 && vf) status = write_section(pool, voff, vkept, vbytes, vf, reason);
      if (status >= 0) status = write_section(pool, foff, fkept, fbytes, ff, reason);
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
    // With 4 ranks a chunk is 4194304 elements, so a rank with 10000000 sends two full chunks and
    // then 1611392 in a third round.
    const long chunk = std::max(1L, kGatherElements / size_);
    const long myrounds = (n + chunk - 1) / chunk;
    long rounds = 0;
    // MPI_Gatherv is collective, so all ranks take part in as many rounds as the longest share
    // needs, with a count of 0 once their own is used up.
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
      // Each rank has a fixed slot in tmp, at most kGatherElements or one element per rank in all.
      // Receiving straight into all would need displacements that can pass the int limit.
      for (int r = 0; r < size_; r++) displs[r] = static_cast<int>(chunk * r);
    }
    for (long k = 0; k < rounds; k++) {
      const long from = k * chunk;
      const int c = static_cast<int>(std::max(0L, std::min(chunk, n - from)));
      if (rank_ == 0)
        for (int r = 0; r < size_; r++) counts[r] = static_cast<int>(std::max(0L, std::min(chunk, ns[r] - from)));
      // When nothing is left, from may lie beyond the vector, so the start pointer is passed
      // instead of one out of range.
      MPI_Gatherv(c > 0 ? mine.data() + from : mine.data(), c, type, tmp.data(), counts.data(), displs.data(), type,
                  0, world());
      // A slot may be only partly filled, so just counts[r] elements are copied, to the rank's own
      // place in all plus what earlier rounds brought.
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
  bool joining_ = false;
  meshsink* sink_ = nullptr;
  std::unique_ptr<util::workerpool> own_pool_;
  util::workerpool* pool_ = nullptr;
  recorded_meshsink share_;
  std::vector<uint32_t> in_numbers_;  // the bottom plane's crossings, as the rank below numbered them
  std::vector<float> in_positions_;
  long first_vertex_ = 0, total_vertices_ = 0, total_faces_ = 0;
  std::atomic<long> kept_bytes_{0};
  // The format decides which of the two is opened: threemf_ on rank 0 for 3MF, file_ on every rank
  // for the rest.
  mt_mpi_file file_;
  threemf_meshwriter threemf_;
};

}  // namespace

namespace {

// Each slab's estimated cost from the field at its probed cubes (see
// mt_mpi_split_slabs), the slabs along slab_axis (as mt_indexed_options has it).
std::vector<long> slab_field_costs(const marchingtet_pars& pars, bool closed, int nthreads, int slab_axis = -1) {
  const long n = mt_indexed_slabs(pars, closed, slab_axis);
  std::vector<long> costs(static_cast<size_t>(n), 0);
  if (n == 0) return costs;
  // The cube layers along the slabs' axis w, probed across the other two.
  const int w = mt_indexed_slab_axis(pars, slab_axis), u = w == 0 ? 1 : 0, v = w == 2 ? 1 : 2;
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
  for (long s = 0; s < n; s++) {
    const long k = s - pad;
    costs[s] = k < 0 ? layer[0] / 2 : k >= nw ? layer[nw - 1] / 2 : layer[k];
  }
  return costs;
}

// nranks + 1 bounds that cut the slabs of the given costs into ranges of
// about equal sums.
std::vector<long> cut_slabs(const std::vector<long>& costs, int nranks) {
  const long n = static_cast<long>(costs.size());
  std::vector<long> bounds(static_cast<size_t>(nranks) + 1, n);
  bounds[0] = 0;
  if (n == 0) return bounds;
  std::vector<long> cum(static_cast<size_t>(n) + 1, 0);
  for (long s = 0; s < n; s++) cum[s + 1] = cum[s] + costs[s];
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

// Counts the vertices a mesh puts into the slabs of a finer grid along its
// axis, by their positions.
class slab_counter : public meshsink {
 public:
  slab_counter(int axis, float lo, float d, long pad, long nslabs)
      : axis_(axis), lo_(lo), d_(d), pad_(pad), counts(nslabs, 0) {}
  int put_vertices(const float* xyz, long n) override {
    const long last = static_cast<long>(counts.size()) - 1;
    for (long i = 0; i < n; i++) {
      const long s = static_cast<long>(std::floor((xyz[3 * i + axis_] - lo_) / d_)) + pad_;
      counts[static_cast<size_t>(std::max(0L, std::min(last, s)))]++;
    }
    return mt_status_success;
  }
  int put_faces(const uint32_t*, long) override { return mt_status_success; }
  int finish() override { return mt_status_success; }

 private:
  int axis_;
  float lo_, d_;
  long pad_;

 public:
  std::vector<long> counts;
};

}  // namespace

std::vector<long> mt_mpi_split_slabs(const marchingtet_pars& pars, bool closed, int nranks, int nthreads) {
  return cut_slabs(slab_field_costs(pars, closed, nthreads), nranks);
}

std::vector<long> mt_mpi_split_slabs_measured(const marchingtet_pars& pars, const mt_indexed_options& options,
                                              int nranks) {
  const bool closed = options.closed;
  const int w = mt_indexed_slab_axis(pars, options.slab_axis);
  const long n = mt_indexed_slabs(pars, closed, w);
  std::vector<long> field = slab_field_costs(pars, closed, options.nthreads, w);
  const long most = std::max({pars.Nx, pars.Ny, pars.Nz});
  const long f = std::max(mt_mpi_coarse_factor, (most + mt_mpi_coarse_most - 1) / mt_mpi_coarse_most);
  if (n == 0 || nranks == 1 || std::min({pars.Nx, pars.Ny, pars.Nz}) < mt_mpi_coarse_least * f)
    return cut_slabs(field, nranks);
  // The coarse grid over the same box, meshed over the ranks (split by the
  // field alone) with the same refinement, its vertices counted into the
  // fine slabs they lie in.
  marchingtet_pars coarse = pars;
  coarse.Nx = static_cast<int>((pars.Nx + f - 1) / f);
  coarse.Ny = static_cast<int>((pars.Ny + f - 1) / f);
  coarse.Nz = static_cast<int>((pars.Nz + f - 1) / f);
  const std::vector<long> cb = cut_slabs(slab_field_costs(coarse, closed, options.nthreads, w), mt_mpi_size());
  const int rank = mt_mpi_rank();
  const float lo[3] = {pars.xyz_min.x, pars.xyz_min.y, pars.xyz_min.z};
  const float hi[3] = {pars.xyz_max.x, pars.xyz_max.y, pars.xyz_max.z};
  const long N[3] = {pars.Nx, pars.Ny, pars.Nz};
  slab_counter counter(w, lo[w], (hi[w] - lo[w]) / static_cast<float>(N[w]), closed ? 1 : 0, n);
  mt_indexed_options o = options;
  o.slab_axis = w;
  o.scale = 1.0f;
  o.stats = nullptr;
  o.origins = nullptr;
  mt_indexed_range range;
  range.sbegin = cb[rank];
  range.send = cb[rank + 1];
  int status = mt_status_success;
  try {
    status = mt_mesh_indexed_range(coarse, o, range, counter).code;
  } catch (const std::bad_alloc&) {
    status = mt_status_nomemory;
  }
  std::vector<long> vertices(static_cast<size_t>(n), 0);
  MPI_Allreduce(counter.counts.data(), vertices.data(), static_cast<int>(n), MPI_LONG, MPI_SUM, world());
  int failed = status < 0 ? 1 : 0, any = 0;
  MPI_Allreduce(&failed, &any, 1, MPI_INT, MPI_MAX, world());
  if (any) return cut_slabs(field, nranks);  // the meshing itself will say what is wrong
  // A fine slab's cost: its cubes' (the field's estimate, scaled so that a
  // mean cube costs one unit) and its vertices' (the coarse count grown by
  // f^2.5, as the bulb's vertices grow with the grid, at the cost of
  // mt_mpi_vertex_cost(refine) cubes each).
  double fsum = 0.0, cubes = 0.0;
  for (long s = 0; s < n; s++) fsum += static_cast<double>(field[s]);
  const double layer_cubes = static_cast<double>(pars.Nx) * pars.Ny * pars.Nz / static_cast<double>(N[w]);
  for (long s = 0; s < n; s++) cubes += (s < (closed ? 1 : 0) || s >= n - (closed ? 1 : 0)) ? 0.5 * layer_cubes : layer_cubes;
  const double unit = fsum > 0.0 ? cubes / fsum : 0.0;
  const double grow = std::pow(static_cast<double>(f), 2.5);
  const double vcost = mt_mpi_vertex_cost(options.refine);
  std::vector<long> costs(static_cast<size_t>(n));
  for (long s = 0; s < n; s++)
    costs[s] = static_cast<long>(static_cast<double>(field[s]) * unit + vcost * grow * static_cast<double>(vertices[s]));
  return cut_slabs(costs, nranks);
}

namespace {

// What the indexed mesher refuses, refused the same way before any rank
// starts: a negative count (rank 0 notes the mesher's line) or a
// refinement out of range.
int refusal(const marchingtet_pars& pars, const mt_indexed_options& options) {
  if (pars.Nx < 0 || pars.Ny < 0 || pars.Nz < 0) {
    if (mt_mpi_rank() == 0)
      mt_notef(mt_note_error, "marchingtets_indexed error: negative cube count (%d, %d, %d)\n", pars.Nx, pars.Ny,
               pars.Nz);
    return mt_status_badcounts;
  }
  if (options.refine < 0 || options.refine > mt_max_refine) return mt_status_usage;
  return mt_status_success;
}

}  // namespace

int mt_mpi_mesh_welded(const marchingtet_pars& pars, const mt_indexed_options& options, mt_meshformat format,
                       bool ascii, const char* path, mt_mpi_stats* stats, const mt_fit_options* fit) {
  mt_mpi_stats own;
  if (stats == nullptr) stats = &own;
  const int refused = refusal(pars, options);
  if (refused < 0) return refused;
  welded_run run(pars, options, format, ascii, path, *stats, fit);
  return run.run();
}

int mt_mpi_mesh_welded_joined(const marchingtet_pars& pars, const mt_indexed_options& options, meshsink* sink,
                              mt_mpi_stats* stats) {
  mt_mpi_stats own;
  if (stats == nullptr) stats = &own;
  const int refused = refusal(pars, options);
  if (refused < 0) return refused;
  welded_run run(pars, options, sink, *stats);
  return run.run();
}

int mt_mpi_status_of_rank0(int status) {
  MPI_Bcast(&status, 1, MPI_INT, 0, world());
  return status;
}

}  // namespace fractallevelset
}  // namespace vyncuda
