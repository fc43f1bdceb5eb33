// Filling whole host buffers with random variates on worker threads.
//
// A fill of N elements uses P = vyncpu_cputhreading_threadplan(N) workers
// (1 up to 1024 elements, at most 8). With one worker the calling thread
// fills the buffer in index order from the parent state itself, advancing it
// by every draw (two per element for the normals). With P > 1, worker k gets
// the parent with rand_state_increment(k) applied and fills the k-th of P
// contiguous blocks (the last block also takes the remainder), and the
// parent is advanced by one rand_state_increment(P) before any worker starts.
// The result therefore depends on N, P and the parent only, never on how the
// workers are scheduled. A null parent selects global_randstate, which only
// the calling thread touches.
//
// Results: vyncu_success (1) when every worker was started; vyncu_failure
// (-1) when a worker thread could not be created (its block is left as it
// was; started workers are always joined), and, with nothing written and the
// parent untouched, for a null buffer or a negative N.
#pragma once

#include "vyncurandom1.hpp"

namespace vyncuda {
namespace random {

int hbuff_randf(float* buff, int N, xs64ss_state* state);
int hbuff_rand(double* buff, int N, xs64ss_state* state);
int hbuff_randnf(float* buff, int N, xs64ss_state* state);
int hbuff_randn(double* buff, int N, xs64ss_state* state);
int hbuff_randint(int* buff, int N, int lo, int hi, xs64ss_state* state);

// A variate of one state, and one of a range [lo, hi) and a state.
template <class T>
using rand_variate1 = T (*)(xs64ss_state*);
template <class T>
using rand_variate2 = T (*)(int, int, xs64ss_state*);

// Worker k of P: fills block k of buff with variates of its own state.
// Blocks are N / P elements long (at least 1), the last one ending at N.
template <class T>
void rand_threadfunc1(int worker, int nworkers, rand_variate1<T> variate, T* buff, long N, xs64ss_state* state);
template <class T>
void rand_threadfunc2(int worker, int nworkers, rand_variate2<T> variate, T* buff, long N, int lo, int hi,
                      xs64ss_state* state);

template <class T>
using rand_worker1 = void (*)(int, int, rand_variate1<T>, T*, long, xs64ss_state*);
template <class T>
using rand_worker2 = void (*)(int, int, rand_variate2<T>, T*, long, int, int, xs64ss_state*);

// The generic drivers of the fills above.
template <class T>
int hbuff_rand_threadedexec(rand_worker1<T> worker, rand_variate1<T> variate, T* buff, long N, xs64ss_state* parent);
template <class T>
int hbuff_rand_threadedexec2(rand_worker2<T> worker, rand_variate2<T> variate, T* buff, long N, int lo, int hi,
                             xs64ss_state* parent);

// The same drivers with the worker count given instead of taken from the
// thread plan, so that several workers can be exercised on any machine.
template <class T>
int hbuff_rand_threadedexec_n(int nworkers, rand_worker1<T> worker, rand_variate1<T> variate, T* buff, long N,
                              xs64ss_state* parent);
template <class T>
int hbuff_rand_threadedexec2_n(int nworkers, rand_worker2<T> worker, rand_variate2<T> variate, T* buff, long N, int lo,
                               int hi, xs64ss_state* parent);

extern template void rand_threadfunc1<float>(int, int, rand_variate1<float>, float*, long, xs64ss_state*);
extern template void rand_threadfunc1<double>(int, int, rand_variate1<double>, double*, long, xs64ss_state*);
extern template void rand_threadfunc2<int>(int, int, rand_variate2<int>, int*, long, int, int, xs64ss_state*);
extern template int hbuff_rand_threadedexec<float>(rand_worker1<float>, rand_variate1<float>, float*, long,
                                                   xs64ss_state*);
extern template int hbuff_rand_threadedexec<double>(rand_worker1<double>, rand_variate1<double>, double*, long,
                                                    xs64ss_state*);
extern template int hbuff_rand_threadedexec2<int>(rand_worker2<int>, rand_variate2<int>, int*, long, int, int,
                                                  xs64ss_state*);
extern template int hbuff_rand_threadedexec_n<float>(int, rand_worker1<float>, rand_variate1<float>, float*, long,
                                                     xs64ss_state*);
extern template int hbuff_rand_threadedexec_n<double>(int, rand_worker1<double>, rand_variate1<double>, double*, long,
                                                      xs64ss_state*);
extern template int hbuff_rand_threadedexec2_n<int>(int, rand_worker2<int>, rand_variate2<int>, int*, long, int, int,
                                                    xs64ss_state*);

}  // namespace random
}  // namespace vyncuda
