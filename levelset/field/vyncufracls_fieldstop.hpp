// A request to stop that the batched field hears while it iterates, every
// thousand updates of its lanes: for a caller that gave up on a run (Ctrl-C
// in the Python module), so that a call at millions of iterations a point
// returns at once instead of after its slowest point. The values of a call
// that stopped are void.
//
// Nothing here is inline: the instruction-set units call field_stop_word,
// and inline code emitted there could be kept for the generic callers too.
#pragma once

namespace vyncuda {
namespace util {
class workerpool;
}

namespace fractallevelset {

// The word the calling thread's field calls poll (nonzero: stop), with a
// relaxed __atomic_load_n, which compiles to a plain load in every
// instruction set and is no function; never null.
const int* field_stop_word();

// While it lasts, the calling thread's field calls hear pool's stop request
// (workerpool::request_stop).
class field_stop_scope {
 public:
  explicit field_stop_scope(const util::workerpool* pool);
  ~field_stop_scope();
  field_stop_scope(const field_stop_scope&) = delete;
  field_stop_scope& operator=(const field_stop_scope&) = delete;

 private:
  const util::workerpool* previous_;
};

}  // namespace fractallevelset
}  // namespace vyncuda
