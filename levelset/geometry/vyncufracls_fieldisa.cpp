// The host field's choice of code: what the CPU can run, and which is in force.

#include "vyncufracls_fieldisa.hpp"

#include "vynculib3.hpp"

namespace vyncuda {
namespace fractallevelset {

std::atomic<int> field_isa_state{0};

namespace {

// What this CPU and build can run. The FMA family's scalar members use
// VEX-encoded FMA instructions, so they need AVX and FMA both (the CPU
// feature bits below are set only when the operating system saves the
// vector registers too).
bool cpu_can_run(field_isa isa) {
#if defined(VYN_FIELD_SLEEF) && (defined(__x86_64__) || defined(__i386__))
  __builtin_cpu_init();
  const bool fma = __builtin_cpu_supports("avx") && __builtin_cpu_supports("fma");
  switch (isa) {
    case field_isa_nofma:
      return true;
    case field_isa_scalar:
      return fma;
#if defined(VYN_FIELD_X86)
    case field_isa_avx2:
      return fma && __builtin_cpu_supports("avx2");
    case field_isa_avx512:
      return fma && __builtin_cpu_supports("avx2") && __builtin_cpu_supports("avx512f");
#endif
    default:
      return false;
  }
#elif defined(VYN_FIELD_SLEEF)
  // SLEEF on another architecture: its scalar members only, no run-time check.
  return isa == field_isa_nofma;
#else
  // Without SLEEF the host side of the field is the C library's.
  return isa == field_isa_scalar;
#endif
}

}  // namespace

std::vector<field_isa> available_field_isas() {
  std::vector<field_isa> out;
  for (field_isa isa : {field_isa_nofma, field_isa_scalar, field_isa_avx2, field_isa_avx512}) {
    if (cpu_can_run(isa)) out.push_back(isa);
  }
  return out;
}

bool field_isa_available(field_isa isa) { return cpu_can_run(isa); }

field_isa best_field_isa() {
  // Never empty: every build can run at least one choice.
  return available_field_isas().back();
}

int field_isa_first_use() {
  int expected = 0;
  // Whichever thread comes first sets it; all of them then read the same.
  field_isa_state.compare_exchange_strong(expected, static_cast<int>(best_field_isa()) + 1);
  return field_isa_state.load();
}

field_isa get_field_isa() { return field_isa_current(); }

int set_field_isa(field_isa isa) {
  if (!cpu_can_run(isa)) return vyncu_failure;
  field_isa_state.store(static_cast<int>(isa) + 1);
  return vyncu_success;
}

const char* field_isa_name(field_isa isa) {
  switch (isa) {
    case field_isa_nofma:
      return "nofma";
    case field_isa_scalar:
      return "scalar";
    case field_isa_avx2:
      return "avx2";
    case field_isa_avx512:
      return "avx512";
  }
  return "unknown";
}

int field_isa_lanes(field_isa isa) {
  switch (isa) {
    case field_isa_nofma:
    case field_isa_scalar:
      return 1;
    case field_isa_avx2:
      return 8;
    case field_isa_avx512:
      return 16;
  }
  return 0;
}

}  // namespace fractallevelset
}  // namespace vyncuda
