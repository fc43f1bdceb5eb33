#include "vyncu_util.hpp"

#include <ctime>

namespace vyncuda {
namespace util {

// The divisor is the POSIX tick rate of clock().
double time_msec() { return static_cast<double>(clock()) / 1000000.0 * 1000.0; }

}  // namespace util
}  // namespace vyncuda
