/*
 * Fills host arrays with random variates, splitting the index range over threads. Each public fill
 * binds a variate function and a worker function to a generic driver, which picks a worker count,
 * rejects a bad buffer or length and hands a lambda to run_workers. That function either draws in
 * the calling thread from the parent state or starts threads on derived copies of it. The workers
 * find their index range with worker_block, so they share the buffer but neither its elements nor
 * a generator state.
 */
#include "vyncurandom1_hbuff.hpp"

#include <climits>
#include <exception>
#include <thread>
#include <vector>

#include "vyncu_cputhreading.hpp"
#include "vynculib3.hpp"

namespace vyncuda {
namespace random {

namespace {

// The contiguous block [start, end) of worker k of P over N elements.
void worker_block(int k, int nworkers, long N, long* start, long* end) {
  // Keeps the division below defined for a worker count of 0 or less.
  const long p = nworkers < 1 ? 1 : nworkers;
  long c = N / p;
  // With fewer elements than workers a block is one element, and surplus workers get start >= end,
  // so their loops do nothing: N = 2, P = 4 gives [0,1), [1,2), [2,2) and [3,2).
  if (c < 1) c = 1;
  *start = k * c;
  *end = *start + c < N ? *start + c : N;
  // The division drops the remainder, so the last worker runs on to N: N = 10, P = 4 gives blocks
  // of 2 and a last block [6,10).
  if (k == p - 1) *end = N;
}

// The thread plan takes an int, so a longer N is clamped rather than narrowed to a wrong value.
// Only direct callers of the templates can reach the clamp, since the public fills take an int N.
int plan_workers(long N) {
  return vyncuda::util::vyncpu_cputhreading_threadplan(N > INT_MAX ? INT_MAX : static_cast<int>(N));
}

// Runs run(k, P, state of worker k) for k = 0 ... P - 1, as described in the
// header: in the calling thread on the parent itself when P <= 1, otherwise on
// P threads with derived states after the parent has been advanced.
template <class Run>
int run_workers(int nworkers, xs64ss_state* state, Run run) {
  xs64ss_state* parent = rand_state_or_global(state);
  if (nworkers <= 1) {
    // For P = 1 worker_block returns all of [0, N), and drawing from the parent itself moves it
    // on, so no increment follows.
    run(0, 1, parent);
    return vyncu_success;
  }
  // Copied before the parent is advanced below; the other order would change every derived state.
  // The vector keeps its size from here on, so the addresses given to the threads stay valid until
  // the joins.
  std::vector<xs64ss_state> states(static_cast<size_t>(nworkers), *parent);
  for (int k = 0; k < nworkers; ++k) rand_state_increment(k, &states[static_cast<size_t>(k)]);
  rand_state_increment(nworkers, parent);

  std::vector<std::thread> handles(static_cast<size_t>(nworkers));
  bool all_started = true;
  for (int k = 0; k < nworkers; ++k) {
    try {
      handles[static_cast<size_t>(k)] = std::thread(run, k, nworkers, &states[static_cast<size_t>(k)]);
    } catch (const std::exception&) {
      all_started = false;  // this worker's block stays as it was
    }
  }
  // A failed start leaves a default-constructed handle, which is not joinable and is skipped. The
  // others must be joined before returning: destroying a joinable std::thread terminates the
  // program, and running workers still use states.
  for (std::thread& h : handles)
    if (h.joinable()) h.join();
  return all_started ? vyncu_success : vyncu_failure;
}

}  // namespace

template <class T>
void rand_threadfunc1(int worker, int nworkers, rand_variate1<T> variate, T* buff, long N, xs64ss_state* state) {
  long start = 0;
  long end = 0;
  worker_block(worker, nworkers, N, &start, &end);
  for (long i = start; i < end; ++i) buff[i] = variate(state);
}

template <class T>
void rand_threadfunc2(int worker, int nworkers, rand_variate2<T> variate, T* buff, long N, int lo, int hi,
                      xs64ss_state* state) {
  long start = 0;
  long end = 0;
  worker_block(worker, nworkers, N, &start, &end);
  for (long i = start; i < end; ++i) buff[i] = variate(lo, hi, state);
}

template <class T>
int hbuff_rand_threadedexec_n(int nworkers, rand_worker1<T> worker, rand_variate1<T> variate, T* buff, long N,
                              xs64ss_state* parent) {
  // Tested before run_workers, which would otherwise advance the parent for a rejected fill. N = 0
  // passes, writes nothing and still advances the parent when there are several workers.
  if (buff == nullptr || N < 0) return vyncu_failure;
  return run_workers(nworkers, parent, [=](int k, int p, xs64ss_state* st) { worker(k, p, variate, buff, N, st); });
}

template <class T>
int hbuff_rand_threadedexec2_n(int nworkers, rand_worker2<T> worker, rand_variate2<T> variate, T* buff, long N, int lo,
                               int hi, xs64ss_state* parent) {
  if (buff == nullptr || N < 0) return vyncu_failure;
  return run_workers(nworkers, parent,
                     [=](int k, int p, xs64ss_state* st) { worker(k, p, variate, buff, N, lo, hi, st); });
}

template <class T>
int hbuff_rand_threadedexec(rand_worker1<T> worker, rand_variate1<T> variate, T* buff, long N, xs64ss_state* parent) {
  return hbuff_rand_threadedexec_n(plan_workers(N), worker, variate, buff, N, parent);
}

template <class T>
int hbuff_rand_threadedexec2(rand_worker2<T> worker, rand_variate2<T> variate, T* buff, long N, int lo, int hi,
                             xs64ss_state* parent) {
  return hbuff_rand_threadedexec2_n(plan_workers(N), worker, variate, buff, N, lo, hi, parent);
}

// The template bodies exist only in this source file and the header declares these instances
// extern, so a further element type needs its own line here and there, or it will not link.
template void rand_threadfunc1<float>(int, int, rand_variate1<float>, float*, long, xs64ss_state*);
template void rand_threadfunc1<double>(int, int, rand_variate1<double>, double*, long, xs64ss_state*);
template void rand_threadfunc2<int>(int, int, rand_variate2<int>, int*, long, int, int, xs64ss_state*);
template int hbuff_rand_threadedexec<float>(rand_worker1<float>, rand_variate1<float>, float*, long, xs64ss_state*);
template int hbuff_rand_threadedexec<double>(rand_worker1<double>, rand_variate1<double>, double*, long, xs64ss_state*);
template int hbuff_rand_threadedexec2<int>(rand_worker2<int>, rand_variate2<int>, int*, long, int, int, xs64ss_state*);
template int hbuff_rand_threadedexec_n<float>(int, rand_worker1<float>, rand_variate1<float>, float*, long,
                                              xs64ss_state*);
template int hbuff_rand_threadedexec_n<double>(int, rand_worker1<double>, rand_variate1<double>, double*, long,
                                               xs64ss_state*);
template int hbuff_rand_threadedexec2_n<int>(int, rand_worker2<int>, rand_variate2<int>, int*, long, int, int,
                                             xs64ss_state*);

int hbuff_randf(float* buff, int N, xs64ss_state* state) {
  return hbuff_rand_threadedexec<float>(&rand_threadfunc1<float>, &randf, buff, N, state);
}

int hbuff_rand(double* buff, int N, xs64ss_state* state) {
  // Inside this namespace rand means the double variate, not the C library function, whose
  // signature would not fit rand_variate1<double>.
  return hbuff_rand_threadedexec<double>(&rand_threadfunc1<double>, &rand, buff, N, state);
}

int hbuff_randnf(float* buff, int N, xs64ss_state* state) {
  return hbuff_rand_threadedexec<float>(&rand_threadfunc1<float>, &randnf, buff, N, state);
}

int hbuff_randn(double* buff, int N, xs64ss_state* state) {
  return hbuff_rand_threadedexec<double>(&rand_threadfunc1<double>, &randn, buff, N, state);
}

int hbuff_randint(int* buff, int N, int lo, int hi, xs64ss_state* state) {
  return hbuff_rand_threadedexec2<int>(&rand_threadfunc2<int>, &randint, buff, N, lo, hi, state);
}

}  // namespace random
}  // namespace vyncuda
