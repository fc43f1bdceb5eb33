// Which code evaluates the fractal field on the host.
//
// Every choice returns, for every point, exactly the bits the others return,
// except field_isa_nofma, which exists for CPUs without FMA. The choice is
// made once, at the first evaluation, from the CPU's features; tests and
// benchmarks may force another one. It applies to the scalar main_function
// as well as to main_function_batch, so the two always agree.
//
// Without SLEEF (VYN_FIELD_SLEEF undefined) the host side of the field uses
// the C library and only field_isa_scalar is available.
#pragma once

#include <atomic>
#include <vector>

namespace vyncuda {
namespace fractallevelset {

enum field_isa {
  // One point at a time with SLEEF's deterministic family without FMA: the
  // only choice on a CPU without FMA. May differ from the others in the last
  // bits, so no vector width pairs with it.
  field_isa_nofma = 0,
  // One point at a time with the deterministic FMA family.
  field_isa_scalar = 1,
  // 8 points at a time, AVX2 with FMA, the same family.
  field_isa_avx2 = 2,
  // 16 points at a time, AVX-512F, the same family.
  field_isa_avx512 = 3,
};

// The choices this machine and build can run, in the order above.
std::vector<field_isa> available_field_isas();
bool field_isa_available(field_isa isa);
// The widest available choice; what the field uses unless told otherwise.
field_isa best_field_isa();
// The choice in force.
field_isa get_field_isa();
// Forces a choice. Returns vyncu_success, or vyncu_failure (and keeps the
// current choice) when this machine cannot run it. Not to be called while
// other threads evaluate the field.
int set_field_isa(field_isa isa);
// "nofma", "scalar", "avx2", "avx512"; "unknown" for anything else.
const char* field_isa_name(field_isa isa);
// Points evaluated together: 1, 1, 8, 16; 0 for anything else.
int field_isa_lanes(field_isa isa);

// The choice in force plus one; 0 until the first use picks it. Constant
// initialised, so it is valid before any static constructor runs.
extern std::atomic<int> field_isa_state;
// Picks the best choice if none is in force yet; returns field_isa_state.
int field_isa_first_use();

inline field_isa field_isa_current() {
  int s = field_isa_state.load(std::memory_order_relaxed);
  if (s == 0) s = field_isa_first_use();
  return static_cast<field_isa>(s - 1);
}

}  // namespace fractallevelset
}  // namespace vyncuda
