#include "vyncu_workerpool.hpp"

namespace vyncuda {
namespace util {

int resolve_host_threads(int n) {
  if (n > 0) return n;
  const unsigned hw = std::thread::hardware_concurrency();
  return hw > 0 ? static_cast<int>(hw) : 1;
}

workerpool::workerpool(int n) : nworkers_(resolve_host_threads(n)) {
  threads_.reserve(nworkers_ - 1);
  for (int w = 1; w < nworkers_; w++) threads_.emplace_back(&workerpool::worker_tf, this, w);
}

workerpool::~workerpool() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  start_.notify_all();
  for (std::thread& t : threads_) t.join();
}

void workerpool::run(const std::function<void(int)>& fn) {
  if (nworkers_ == 1) {
    fn(0);
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    job_ = &fn;
    pending_ = nworkers_ - 1;
    generation_++;
  }
  start_.notify_all();
  fn(0);
  std::unique_lock<std::mutex> lock(mutex_);
  done_.wait(lock, [this] { return pending_ == 0; });
  job_ = nullptr;
}

void workerpool::worker_tf(int w) {
  unsigned long seen = 0;
  for (;;) {
    const std::function<void(int)>* job;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      start_.wait(lock, [&] { return stop_ || generation_ != seen; });
      if (stop_) return;
      seen = generation_;
      job = job_;
    }
    (*job)(w);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (--pending_ == 0) done_.notify_one();
    }
  }
}

}  // namespace util
}  // namespace vyncuda
