// Progress of a long run on standard error, for a person watching it.
//
// On a terminal one line is rewritten in place ("\r", the text, erase to the
// end of the line) a few times a second and cut to the terminal's width;
// elsewhere nothing is shown unless asked for, and then plain lines at a low
// rate, with no control characters, so logs stay readable. The line:
//
//   <caller>: <phase>  42% | 1234567 triangles | 312.4 MB | 1.9 s | 2.6 s left
//
// The work is reported from any thread (set_work, set_count); the line is
// drawn by a thread of the reporter's own, so it keeps moving while the
// caller waits (a writer draining, a pass on a device).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace vyncuda {
namespace fractallevelset {

enum progress_mode {
  progress_off = 0,
  progress_terminal = 1,  // one line rewritten in place
  progress_lines = 2,     // plain lines at a low rate
};

// What to show on the stream with descriptor fd: nothing when quiet; the
// line in place when fd is a terminal; plain lines when asked for (forced)
// on anything else; nothing otherwise.
progress_mode progress_mode_for(int fd, bool forced, bool quiet);

// The columns of the terminal on fd; 80 when it does not say.
int terminal_columns(int fd);

// One state of the work, as the line shows it.
struct progress_state {
  const char* phase = "";
  long done = 0, total = 0;  // units of work; total 0 when not known yet
  long count = -1;           // items made so far; -1 leaves the field out
  const char* count_name = "triangles";
  long bytes = -1;           // bytes written so far; -1 leaves the field out
  double elapsed = 0.0;      // seconds
};

// The text of the line (no control characters, no newline), at most width
// characters (no limit when width <= 0).
std::string progress_line(const char* caller, const progress_state& s, int width);

class progress_reporter {
 public:
  // Writes to out (descriptor fd, for the terminal's width). The clock
  // starts here.
  progress_reporter(progress_mode mode, const char* caller, std::FILE* out = stderr, int fd = 2);
  ~progress_reporter();
  progress_reporter(const progress_reporter&) = delete;
  progress_reporter& operator=(const progress_reporter&) = delete;

  // Shows the first line and starts redrawing it; later calls do nothing.
  void start();
  // phase is a string that outlives the reporter.
  void set_phase(const char* phase);
  void set_work(long done, long total);
  void set_count(long count);
  // What the count counts ("triangles" unless told); a string that outlives
  // the reporter.
  void set_count_name(const char* name);
  // Called by the drawing thread for the bytes written so far (-1: none).
  void set_bytes_source(std::function<long()> bytes);
  // Stops redrawing: on a terminal the line is erased, so what follows
  // starts on a clean line; plain lines end with the final state. Safe to
  // call more than once and without start().
  void stop();

  progress_mode mode() const { return mode_; }
  double elapsed() const;

  // Redraw intervals: on a terminal at most four times a second, plain
  // lines every five seconds.
  static constexpr double terminal_interval = 0.25;
  static constexpr double lines_interval = 5.0;

 private:
  void draw_tf();
  void draw(bool final_line);
  progress_state snapshot();

  const progress_mode mode_;
  const char* const caller_;
  std::FILE* const out_;
  const int fd_;
  const std::chrono::steady_clock::time_point t0_;
  std::atomic<const char*> phase_{""};
  std::atomic<long> done_{0}, total_{0}, count_{-1};
  std::atomic<const char*> count_name_{"triangles"};
  std::function<long()> bytes_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool started_ = false, stopping_ = false, stopped_ = false;
  std::thread drawer_;
};

}  // namespace fractallevelset
}  // namespace vyncuda
