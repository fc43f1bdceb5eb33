// The ASCII STL writer: solid "levelset", one facet per triangle of a
// triangle buffer, the facet normal computed from the vertices, every number
// a float printed as "%1.6g" prints it widened to double.
//
// The numbers are formatted without stdio (an exact integer path for the
// usual magnitudes, std::to_chars for the rest, NaN and infinities spelt the
// way the C library spells them), in large blocks on a worker pool (the
// run's, or one of the writer's own), and the blocks are written in order by
// a writer thread while the caller goes on. The bytes are those of the
// one-fprintf-per-line writer below.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "vyncufracls_outputfile.hpp"
#include "vyncufracls_trianglesink.hpp"
#include "vyncu_workerpool.hpp"

namespace vyncuda {
namespace fractallevelset {

// Longest number stl_format_number writes ("-1.17549e-38" is 12).
constexpr int stl_number_maxchars = 16;
// The first and the last line of every ASCII STL this tool writes.
constexpr char stl_ascii_head[] = "solid levelset\n";
constexpr char stl_ascii_tail[] = "endsolid levelset\n";

// Longest facet stl_format_facets writes.
constexpr long stl_facet_maxchars = 13 + 9 + 3 * (9 + 3) + 12 + 9 + 9 + 12 * stl_number_maxchars;

// Writes v as printf("%1.6g", (double)v) does, no terminator; returns the
// end. out needs room for stl_number_maxchars characters: those past the
// end may be overwritten.
char* stl_format_number(char* out, float v);

// Writes the facets of n triangles (mt_floats_per_triangle each) from triangles; returns
// the end. out needs room for n * stl_facet_maxchars characters.
char* stl_format_facets(char* out, const float* triangles, long n);

// A block of formatted text with room for more, never cleared: the
// formatter writes its bytes before anyone reads them.
struct text_block {
  std::unique_ptr<char[]> data;
  size_t cap = 0;
  size_t size = 0;
  text_block() = default;
  text_block(const char* s, size_t n);
  void reserve(size_t n);
};

// Streams an STL file: open(), any number of put() with consecutive
// triangles, then finish(). Formatting runs on the pool, writing on a thread
// of its own, with a bounded amount of text in flight.
class stl_streamwriter : public trianglesink {
 public:
  // nthreads formatting threads of its own; 0 = every hardware thread.
  explicit stl_streamwriter(int nthreads = 0);
  // Formats on the run's pool. The pool must outlive the writer, and put()
  // is called while no other job runs on it (a mesher hands over its
  // triangles between its own jobs).
  explicit stl_streamwriter(util::workerpool& pool);
  // Finishes an open file.
  ~stl_streamwriter() override;
  stl_streamwriter(const stl_streamwriter&) = delete;
  stl_streamwriter& operator=(const stl_streamwriter&) = delete;

  // Starts the file (a temporary file beside path, see outputfile) and
  // writes the first line. 1, or -1 when it cannot be created (nothing
  // written, no message).
  int open(const char* path);
  // Formats and queues the facets. 1; mt_status_writefailed when the file
  // is not open or a write has failed.
  int put(const float* triangles, long ntriangles) override;
  // The same put shared out: one piece per block of formatted text.
  long begin_put(const float* triangles, long ntriangles) override;
  void put_piece(long k) override;
  int end_put() override;
  // Writes the last line, waits for every write and puts the file in place
  // of path. 1, or mt_status_writefailed when a write, the close or the
  // rename failed or the file was not open; then path is as it was.
  int finish() override;
  // Drops the file being written: path stays as it was. Also what the
  // destructor does with a file that was not finished.
  void abandon();
  // The errno of the first failed write, sync, close or rename; 0 when none.
  int write_error() const { return error_; }
  // That failure as the tool says it: "<path>: <reason>; whatever was
  // there is left as it was"; ok() when none failed.
  mt_error sink_error() const override { return mt_write_failure(out_, error_); }
  // The file being written, for messages.
  const outputfile& file() const { return out_; }
  // Bytes handed to the file so far; safe to read from any thread while
  // the file is written.
  long bytes_written() const { return bytes_written_.load(std::memory_order_relaxed); }

 private:
  // Formatted text: size bytes used of cap.
  void writer_tf();
  void stop_writer();
  void enqueue(text_block&& block);
  text_block take_buffer();

  std::unique_ptr<util::workerpool> own_pool_;
  util::workerpool& pool_;
  outputfile out_;
  FILE* fp_ = nullptr;  // out_'s stream while a file is open
  bool failed_ = false;
  int error_ = 0;
  std::thread writer_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<text_block> queue_;   // formatted, not yet written
  std::vector<text_block> spare_;  // written, kept for reuse
  size_t queued_bytes_ = 0;
  bool closing_ = false;
  std::atomic<long> bytes_written_{0};
  long writeback_start_ = 0;  // the writer thread's: bytes before it were handed to the disk
  // The put shared out by begin_put: its triangles and its blocks.
  const float* pending_triangles_ = nullptr;
  long pending_n_ = 0;
  std::vector<text_block> pending_;
};

// Writes n triangles as an STL file with the fast writer, formatting on
// nthreads threads (0 = every hardware thread) or on the given pool. 1, or
// -1 when the file cannot be opened or a write fails.
int stl_write_triangles(const char* path, const float* triangles, long n, int nthreads = 0);
int stl_write_triangles(const char* path, const float* triangles, long n, util::workerpool& pool);

// The same file with one formatted stdio call per line; the reference the
// fast writer is measured and tested against. 1, or -1 when the file cannot
// be opened or a write fails.
int stl_write_triangles_printf(const char* path, const float* triangles, long n);

}  // namespace fractallevelset
}  // namespace vyncuda
