// A fixed set of host worker threads, started once and reused.
//
// run(fn) calls fn(w) once for every worker w = 0 .. size() - 1 at the same
// time (the calling thread is worker 0) and returns when all have returned.
// Work is shared out inside fn, typically by taking small pieces from an
// atomic counter, so that slow pieces do not leave other workers idle.
// A run makes one and hands it down: the host mesher, the STL writer and,
// through hostrt::use_pool, the host runtime's kernel launches share it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace vyncuda {
namespace util {

// Worker threads for a request of n: n itself when positive, every hardware
// thread for 0 or less (at least 1).
int resolve_host_threads(int n);

class workerpool {
 public:
  // n as for resolve_host_threads. The extra threads start here and wait.
  // When the system refuses a thread (no memory for its stack, a process
  // limit), the pool works with those that started and says so on standard
  // error; size() tells how many there are.
  explicit workerpool(int n);
  // A pool of n threads that works beside `share` on share's cores, in the
  // time share's workers leave: share.size() turns go round both, share's
  // workers take theirs on credit (they never wait, so the first pool's
  // work goes on at its own pace) and this pool's workers wait for a free
  // turn before each job and give theirs back at yield_turn() while share's
  // need it. So the run keeps within the threads it was given, but for the
  // piece of work each of this pool's workers is on when share starts a
  // job. Used to simplify rounds beside the mesher.
  workerpool(int n, workerpool& share);
  ~workerpool();
  workerpool(const workerpool&) = delete;
  workerpool& operator=(const workerpool&) = delete;

  int size() const { return nworkers_; }

  // Runs fn(0) on the calling thread and fn(1) .. fn(size() - 1) on the
  // pool's threads; returns when every call has returned. One call at a
  // time: callers that share a pool serialise their calls. An exception
  // thrown by fn on any worker (std::bad_alloc, say) is thrown again here,
  // once every worker has returned; the first one wins.
  void run(const std::function<void(int)>& fn);

  // A request that the work on this pool stop early (its caller gave up:
  // Ctrl-C in the Python module). The stages that share the pool check it
  // between pieces of work and skip the rest, and the caller throws away
  // what they return. Any thread may ask; it stays set for the pool's life.
  void request_stop();

  // Called by a job of a pool made to work beside another, between two
  // pieces of its work: while the other pool's workers need the turns, gives
  // this worker's back and waits for one. A no-op on any other pool.
  void yield_turn();

  bool stop_requested() const;
  // The request as a word (nonzero once made), for code that polls it with
  // a relaxed atomic load of its own: the field's vector lanes.
  const int* stop_word() const { return &stop_word_; }

 private:
  void worker_tf(int w);

  // The turns that go round: as many as the first pool has workers, shared
  // by the pool made to work beside it. `free` goes below zero while the
  // first pool's workers hold turns on credit.
  struct turns {
    explicit turns(int n) : free(n) {}
    void take();  // waits for a free turn
    void borrow() { free.fetch_sub(1, std::memory_order_seq_cst); }
    void give();
    std::atomic<int> free;
    std::atomic<int> waiting{0};
    std::mutex mutex;
    std::condition_variable wake;
  };
  void start_threads();
  void take_turn();

  int nworkers_;
  std::shared_ptr<turns> turns_;
  bool beside_ = false;  // made to work beside another pool: waits for its turns
  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::condition_variable start_;
  std::condition_variable done_;
  const std::function<void(int)>* job_ = nullptr;
  // Written under mutex_; read without it by workers that spin for the
  // next job before they sleep.
  std::atomic<unsigned long> generation_{0};
  int pending_ = 0;
  bool stop_ = false;
  std::exception_ptr failure_;
  int stop_word_ = 0;  // read and written only by __atomic builtins
};

}  // namespace util
}  // namespace vyncuda
