#include "vyncurandom1.hpp"

namespace vyncuda {
namespace random {

// Constant-initialised (the seeding constructor is constexpr), so it holds
// xs64ss_state(0) before any other static initialiser can draw from it.
xs64ss_state global_randstate(0u);

void rand_seed(unsigned int seed) { global_randstate = xs64ss_state(seed); }

}  // namespace random
}  // namespace vyncuda
