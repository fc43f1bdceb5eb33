// The table of every self-test entry point of the system, for the runner.
#pragma once

#include <cstddef>

namespace vyncuda {
namespace fractallevelset {

struct selftest_entry {
  const char* name;  // the entry point's own function name
  void (*run)();
};

// All entries, in the order --list prints them.
const selftest_entry* selftest_table(std::size_t* count);

}  // namespace fractallevelset
}  // namespace vyncuda
