#include "vyncu_workerpool.hpp"

#include <chrono>
#include <cstdio>
#include <new>
#include <system_error>

namespace vyncuda {
namespace util {

namespace {
// How long a worker waits for the next job before it sleeps.
constexpr int spin_microseconds = 300;
}  // namespace

int resolve_host_threads(int n) {
  if (n > 0) return n;
  const unsigned hw = std::thread::hardware_concurrency();
  return hw > 0 ? static_cast<int>(hw) : 1;
}

void workerpool::turns::take() {
  int f = free.load(std::memory_order_relaxed);
  while (f > 0)
    if (free.compare_exchange_weak(f, f - 1, std::memory_order_acquire, std::memory_order_relaxed)) return;
  std::unique_lock<std::mutex> lock(mutex);
  waiting.fetch_add(1, std::memory_order_seq_cst);
  for (;;) {
    f = free.load(std::memory_order_seq_cst);
    if (f > 0 && free.compare_exchange_strong(f, f - 1, std::memory_order_seq_cst)) break;
    if (f <= 0) wake.wait(lock);
  }
  waiting.fetch_sub(1, std::memory_order_relaxed);
}

void workerpool::turns::give() {
  free.fetch_add(1, std::memory_order_seq_cst);
  // A waiter counts itself under the mutex before it looks at `free`, so
  // either it sees this turn or it is counted here and woken.
  if (waiting.load(std::memory_order_seq_cst) > 0) {
    { std::lock_guard<std::mutex> lock(mutex); }
    wake.notify_one();
  }
}

workerpool::workerpool(int n) : nworkers_(resolve_host_threads(n)) {
  start_threads();
  // As many turns as the workers that started; no job runs before the
  // constructor returns, so the workers see them.
  turns_ = std::make_shared<turns>(nworkers_);
}

workerpool::workerpool(int n, workerpool& share)
    : nworkers_(resolve_host_threads(n)), turns_(share.turns_), beside_(true) {
  start_threads();
}

void workerpool::start_threads() {
  const int wanted = nworkers_;
  try {
    threads_.reserve(wanted - 1);
  } catch (const std::bad_alloc&) {
    nworkers_ = 1;
  }
  for (int w = 1; w < nworkers_; w++) {
    try {
      threads_.emplace_back(&workerpool::worker_tf, this, w);
    } catch (const std::system_error& e) {
      // The work is shared out by the workers themselves, so fewer of them
      // give the same results, only later.
      std::fprintf(stderr, "workerpool warning: could not start %d threads (%s); working with %d\n", wanted, e.what(),
                   w);
      nworkers_ = w;
    }
  }
}

workerpool::~workerpool() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
    // Ends the spin of workers that have just finished a job: on a busy
    // machine each of their yields can wait for other processes' time
    // slices, and the join below waited that long.
    generation_++;
  }
  start_.notify_all();
  for (std::thread& t : threads_) t.join();
}

void workerpool::run(const std::function<void(int)>& fn) {
  if (nworkers_ == 1) {
    take_turn();
    try {
      fn(0);
    } catch (...) {
      turns_->give();
      throw;
    }
    turns_->give();
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    job_ = &fn;
    pending_ = nworkers_ - 1;
    generation_++;
  }
  start_.notify_all();
  std::exception_ptr mine;
  take_turn();
  try {
    fn(0);
  } catch (...) {
    mine = std::current_exception();
  }
  turns_->give();
  std::unique_lock<std::mutex> lock(mutex_);
  done_.wait(lock, [this] { return pending_ == 0; });
  job_ = nullptr;
  std::exception_ptr failure = mine ? mine : failure_;
  failure_ = nullptr;
  if (failure) std::rethrow_exception(failure);
}

void workerpool::take_turn() {
  if (beside_)
    turns_->take();
  else
    turns_->borrow();
}

void workerpool::yield_turn() {
  if (!beside_ || turns_->free.load(std::memory_order_seq_cst) >= 0) return;
  turns_->give();
  turns_->take();
}

void workerpool::request_stop() { __atomic_store_n(&stop_word_, 1, __ATOMIC_RELAXED); }

bool workerpool::stop_requested() const { return __atomic_load_n(&stop_word_, __ATOMIC_RELAXED) != 0; }

void workerpool::worker_tf(int w) {
  unsigned long seen = 0;
  for (;;) {
    // Callers such as the host mesher run job after job with a short serial
    // step between them: a worker that waits a little for the next one
    // before it sleeps starts it at once instead of a wake-up later (tenths
    // of a millisecond, every job, for every worker).
    const auto spin_until = std::chrono::steady_clock::now() + std::chrono::microseconds(spin_microseconds);
    for (int i = 1; generation_.load(std::memory_order_acquire) == seen; i++) {
      if (i % 64 == 0 && std::chrono::steady_clock::now() > spin_until) break;
      std::this_thread::yield();
    }
    const std::function<void(int)>* job;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      start_.wait(lock, [&] { return stop_ || generation_ != seen; });
      if (stop_) return;
      seen = generation_;
      job = job_;
    }
    std::exception_ptr failed;
    take_turn();
    try {
      (*job)(w);
    } catch (...) {
      failed = std::current_exception();
    }
    turns_->give();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (failed && !failure_) failure_ = failed;
      if (--pending_ == 0) done_.notify_one();
    }
  }
}

}  // namespace util
}  // namespace vyncuda
