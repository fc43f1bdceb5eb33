// What the bags of both sink kinds share: bag_trianglesink
// (vyncufracls_trianglesink.hpp), bag_meshsink (vyncufracls_meshsink.hpp)
// and the Python module's arrays. The items a mesher hands on are appended
// as they come; a store that cannot grow is refused with mt_status_nomemory
// rather than thrown through the mesher, a count past what the holder can
// number with mt_status_toolarge; and the bag keeps what the mesher said of
// its run. The tee (sink_fanout) and the observer (sink_watch) are shared
// between the two sink kinds the same way.
#pragma once

#include <new>
#include <stdexcept>
#include <vector>

#include "vyncufracls_status.hpp"

namespace vyncuda {
namespace fractallevelset {

class sink_bag {
 public:
  bool finished = false;  // the mesher called finish()
  long done = 0;          // its last progress: done of total units of work
  long total = 0;

  // Appends n items to out, each converted to T. mt_status_toolarge when out
  // would then hold more than limit items (limit < 0: no limit),
  // mt_status_nomemory when it cannot grow; out is unchanged in both cases.
  template <class T, class U>
  static int append(std::vector<T>& out, const U* items, long n, long limit = -1) {
    if (n <= 0) return mt_status_success;
    if (limit >= 0 && static_cast<long>(out.size()) > limit - n) return mt_status_toolarge;
    try {
      out.insert(out.end(), items, items + n);
    } catch (const std::bad_alloc&) {
      return mt_status_nomemory;
    } catch (const std::length_error&) {
      return mt_status_nomemory;
    }
    return mt_status_success;
  }

  // Room for n more items at once, so that the appends announced do not
  // regrow the store; mt_status_nomemory when there is none.
  template <class T>
  static int reserve(std::vector<T>& out, long n) {
    if (n <= 0) return mt_status_success;
    try {
      out.reserve(out.size() + static_cast<size_t>(n));
    } catch (const std::bad_alloc&) {
      return mt_status_nomemory;
    } catch (const std::length_error&) {
      return mt_status_nomemory;
    }
    return mt_status_success;
  }

 protected:
  sink_bag() = default;
  int bag_finish() {
    finished = true;
    return mt_status_success;
  }
  int bag_progress(long d, long t) {
    done = d;
    total = t;
    return mt_status_success;
  }
};

}  // namespace fractallevelset
}  // namespace vyncuda
