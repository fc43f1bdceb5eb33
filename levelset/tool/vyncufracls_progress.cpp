/*
 * Shows how far a run has come, on one redrawn terminal line or as separate lines, without holding
 * up the work. The working side only stores numbers and names in atomics; a drawing thread wakes
 * at an interval, gathers them into a snapshot, formats it and writes it. start() draws once and
 * launches that thread, and stop() ends and joins it before the last draw. The mutex guards the
 * start and stop flags and the bytes callback.
 */
#include "vyncufracls_progress.hpp"

#include <sys/ioctl.h>
#include <unistd.h>

namespace vyncuda {
namespace fractallevelset {

namespace {

// "312.4 MB"; decimal units, as file managers show sizes.
std::string human_bytes(long bytes) {
  static const char* const units[] = {"B", "kB", "MB", "GB", "TB"};
  double v = static_cast<double>(bytes);
  int u = 0;
  // Stops at TB, the last unit, however large the number: 312400000 is divided twice and gives
  // "312.4 MB".
  while (v >= 1000.0 && u < 4) {
    v /= 1000.0;
    u++;
  }
  char buf[32];
  if (u == 0)
    std::snprintf(buf, sizeof buf, "%ld B", bytes);
  else
    std::snprintf(buf, sizeof buf, "%.1f %s", v, units[u]);
  return buf;
}

// "4.8 s", "3 min 07 s", "1 h 02 min".
std::string human_seconds(double s) {
  char buf[32];
  if (s < 60.0) {
    std::snprintf(buf, sizeof buf, "%.1f s", s);
  } else if (s < 3600.0) {
    // Fractions are cut, not rounded: 187.9 gives "3 min 07 s".
    const long t = static_cast<long>(s);
    std::snprintf(buf, sizeof buf, "%ld min %02ld s", t / 60, t % 60);
  } else {
    const long t = static_cast<long>(s) / 60;
    std::snprintf(buf, sizeof buf, "%ld h %02ld min", t / 60, t % 60);
  }
  return buf;
}

}  // namespace

// quiet wins over forced, and forced matters only when fd is not a terminal.
progress_mode progress_mode_for(int fd, bool forced, bool quiet) {
  if (quiet) return progress_off;
  if (isatty(fd)) return progress_terminal;
  return forced ? progress_lines : progress_off;
}

// Falls back to 80 when fd is no terminal or reports a width of zero.
int terminal_columns(int fd) {
  struct winsize ws;
  if (ioctl(fd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
  return 80;
}

std::string progress_line(const char* caller, const progress_state& s, int width) {
  std::string line = std::string(caller) + ": " + s.phase;
  char buf[64];
  // An unknown total shows as 0% instead of dividing by zero. The time left assumes a steady pace:
  // a quarter done after 10 s gives 10 * 0.75 / 0.25 = 30 s.
  const double f = s.total > 0 ? static_cast<double>(s.done) / static_cast<double>(s.total) : 0.0;
  std::snprintf(buf, sizeof buf, " %3d%%", static_cast<int>(100.0 * f));
  line += buf;
  // A negative count or byte number means not known, and its field is left out.
  if (s.count >= 0) {
    std::snprintf(buf, sizeof buf, " | %ld %s", s.count, s.count_name);
    line += buf;
  }
  if (s.bytes >= 0) line += " | " + human_bytes(s.bytes);
  line += " | " + human_seconds(s.elapsed);
  // Estimated only once there is something to go by.
  if (f >= 0.01 && f < 1.0 && s.elapsed >= 0.5) line += " | " + human_seconds(s.elapsed * (1.0 - f) / f) + " left";
  // A width of 0 means no limit.
  if (width > 0 && static_cast<int>(line.size()) > width) line.resize(static_cast<size_t>(width));
  return line;
}

// The clock starts here and not in start(), so elapsed() includes whatever the caller does in
// between.
progress_reporter::progress_reporter(progress_mode mode, const char* caller, std::FILE* out, int fd)
    : mode_(mode), caller_(caller), out_(out), fd_(fd), t0_(std::chrono::steady_clock::now()) {}

progress_reporter::~progress_reporter() { stop(); }

double progress_reporter::elapsed() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0_).count();
}

// Only the pointer is kept, so the text must outlive the drawing; the same holds for the count's
// name.
void progress_reporter::set_phase(const char* phase) { phase_.store(phase, std::memory_order_relaxed); }

// Two separate stores: a draw in between may pair the new done with the old total, which affects
// only the line shown.
void progress_reporter::set_work(long done, long total) {
  done_.store(done, std::memory_order_relaxed);
  total_.store(total, std::memory_order_relaxed);
}

void progress_reporter::set_count(long count) { count_.store(count, std::memory_order_relaxed); }

void progress_reporter::set_count_name(const char* name) { count_name_.store(name, std::memory_order_relaxed); }

// snapshot() calls the function with the mutex held, so it must not call back into start(), stop()
// or this method, and what it captures must live until stop() has returned.
void progress_reporter::set_bytes_source(std::function<long()> bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  bytes_ = std::move(bytes);
}

void progress_reporter::start() {
  if (mode_ == progress_off) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A reporter runs once: a second start(), or one after stop(), does nothing.
    if (started_ || stopped_) return;
    started_ = true;
  }
  // The first line at once, however short the run; the thread redraws.
  draw(false);
  std::lock_guard<std::mutex> lock(mutex_);
  drawer_ = std::thread(&progress_reporter::draw_tf, this);
}

void progress_reporter::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Only the first stop() after a start() goes on to join and draw, so the destructor may call
    // it again.
    const bool drawing = started_ && !stopping_;
    stopped_ = true;
    if (!drawing) return;
    stopping_ = true;
    changed_.notify_all();
  }
  // Joined with the mutex released, because the thread needs it to leave its wait; holding it here
  // would deadlock.
  if (drawer_.joinable()) drawer_.join();
  draw(true);
}

progress_state progress_reporter::snapshot() {
  progress_state s;
  s.phase = phase_.load(std::memory_order_relaxed);
  s.done = done_.load(std::memory_order_relaxed);
  s.total = total_.load(std::memory_order_relaxed);
  s.count = count_.load(std::memory_order_relaxed);
  s.count_name = count_name_.load(std::memory_order_relaxed);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (bytes_) s.bytes = bytes_();
  }
  s.elapsed = elapsed();
  return s;
}

// On a terminal "\r" returns to the line's start and "\x1b[K" erases what a longer earlier line
// left; the final draw just clears the line. Elsewhere the final draw prints one last full line.
void progress_reporter::draw(bool final_line) {
  std::string text;
  if (mode_ == progress_terminal) {
    // The last column is left free: writing it makes some terminals wrap.
    text = final_line ? "\r\x1b[K" : "\r" + progress_line(caller_, snapshot(), terminal_columns(fd_) - 1) + "\x1b[K";
  } else {
    text = progress_line(caller_, snapshot(), 0) + "\n";
  }
  std::fwrite(text.data(), 1, text.size(), out_);
  std::fflush(out_);
}

void progress_reporter::draw_tf() {
  const double interval = mode_ == progress_terminal ? terminal_interval : lines_interval;
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    // The predicate is tested before sleeping, so a stop() that came first is not missed, and a
    // spurious wake-up does not draw early.
    changed_.wait_for(lock, std::chrono::duration<double>(interval), [this] { return stopping_; });
    if (stopping_) return;
    // draw() takes the same mutex in snapshot(), so it must be free here.
    lock.unlock();
    draw(false);
    lock.lock();
  }
}

}  // namespace fractallevelset
}  // namespace vyncuda
