// A fixed set of host worker threads for the host mesher and the STL writer.
//
// run(fn) calls fn(w) once for every worker w = 0 .. size() - 1 at the same
// time (the calling thread is worker 0) and returns when all have returned.
// Work is shared out inside fn, typically by taking small pieces from an
// atomic counter, so that slow pieces do not leave other workers idle.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace vyncuda {
namespace fractallevelset {

// Worker threads for a request of n: n itself when positive, every hardware
// thread for 0 or less (at least 1).
int mt_resolve_threads(int n);

class mt_workpool {
 public:
  // n as for mt_resolve_threads. The extra threads start here and wait.
  explicit mt_workpool(int n);
  ~mt_workpool();
  mt_workpool(const mt_workpool&) = delete;
  mt_workpool& operator=(const mt_workpool&) = delete;

  int size() const { return nworkers_; }

  // Runs fn(0) on the calling thread and fn(1) .. fn(size() - 1) on the
  // pool's threads; returns when every call has returned. Not re-entrant.
  void run(const std::function<void(int)>& fn);

 private:
  void worker_tf(int w);

  int nworkers_;
  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::condition_variable start_;
  std::condition_variable done_;
  const std::function<void(int)>* job_ = nullptr;
  unsigned long generation_ = 0;
  int pending_ = 0;
  bool stop_ = false;
};

}  // namespace fractallevelset
}  // namespace vyncuda
