#include "vyncufracls_fieldstop.hpp"

#include "vyncu_workerpool.hpp"

namespace vyncuda {
namespace fractallevelset {

namespace {
thread_local const util::workerpool* t_stop_pool = nullptr;
}  // namespace

bool field_stop_asked() { return t_stop_pool != nullptr && t_stop_pool->stop_requested(); }

field_stop_scope::field_stop_scope(const util::workerpool* pool) : previous_(t_stop_pool) { t_stop_pool = pool; }

field_stop_scope::~field_stop_scope() { t_stop_pool = previous_; }

}  // namespace fractallevelset
}  // namespace vyncuda
