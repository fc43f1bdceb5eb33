#include "vyncufracls_fieldstop.hpp"

#include "vyncu_workerpool.hpp"

namespace vyncuda {
namespace fractallevelset {

namespace {
const int never = 0;
thread_local const util::workerpool* t_stop_pool = nullptr;
}  // namespace

const int* field_stop_word() { return t_stop_pool != nullptr ? t_stop_pool->stop_word() : &never; }

field_stop_scope::field_stop_scope(const util::workerpool* pool) : previous_(t_stop_pool) { t_stop_pool = pool; }

field_stop_scope::~field_stop_scope() { t_stop_pool = previous_; }

}  // namespace fractallevelset
}  // namespace vyncuda
