// vynarray<T>: the text library's growable array. It owns `reserved`
// constructed slots, of which the first `length` are its contents. Storage is
// replaced as a whole: new slots are set to a default element, then the kept
// slots (also those beyond `length`) are copied over, both through the bulk
// operations, which go multi-threaded from 5000 elements on.
#pragma once

#include <new>
#include <utility>

#include "vynmathutil25_threading.hpp"

namespace vyn {

static constexpr int vynarray_success = 1;
static constexpr int vynarray_failure = -1;

template <typename T>
class vynarray {
 public:
  long length;           // elements in use
  long reserved;         // constructed slots in data, at least length
  double reservefactor;  // growth factor of resize_insert
  T* data;

  vynarray() : length(0), reserved(0), reservefactor(1.5), data(nullptr) {}

  ~vynarray() {
    length = 0;
    reserved = 0;
    reservefactor = 1.5;
    delete[] data;
    data = nullptr;
  }

  vynarray(const vynarray& other) : length(0), reserved(0), reservefactor(1.5), data(nullptr) { copy_from(other); }

  // Takes the storage; the source is left as after a move assignment.
  vynarray(vynarray&& other) noexcept
      : length(other.length), reserved(other.reserved), reservefactor(other.reservefactor), data(other.data) {
    other.release_to_moved_from();
  }

  vynarray& operator=(const vynarray& other) {
    if (this != &other) copy_from(other);
    return *this;
  }

  // The source keeps no storage and a growth factor of 0.0, so if it is used
  // again it grows by exact fit.
  vynarray& operator=(vynarray&& other) noexcept {
    if (this == &other) return *this;
    delete[] data;
    length = other.length;
    reserved = other.reserved;
    reservefactor = other.reservefactor;
    data = other.data;
    other.release_to_moved_from();
    return *this;
  }

  // Replaces the storage by exactly n slots (n below 1 releases it). The array
  // is unchanged when the allocation fails.
  int reserve(long n) {
    if (n < 1) {
      length = 0;
      reserved = 0;
      delete[] data;
      data = nullptr;
      return vynarray_success;
    }
    if (n == reserved) return vynarray_success;
    T* fresh = new (std::nothrow) T[n];
    if (fresh == nullptr) return vynarray_failure;
    buffer_set(fresh, 0L, n, T());
    if (data != nullptr) {
      const long keep = (reserved < n) ? reserved : n;
      buffer_cast_copy(fresh, static_cast<const T*>(data), 0L, 0L, keep);
      delete[] data;
    }
    data = fresh;
    if (length > n) length = n;
    reserved = n;
    return vynarray_success;
  }

  // Exact capacity n (n below 0 counts as 0).
  int resize(long n) {
    if (n < 0) n = 0;
    if (reserve(n) != vynarray_success) return vynarray_failure;
    length = n;
    return vynarray_success;
  }

  // Length n with amortised growth: grows to n * reservefactor, and shrinks to
  // exact fit only once n falls below reserved / reservefactor.
  int resize_insert(long n) {
    if (n <= 0) {
      const int r = reserve(0);
      length = 0;
      return (r == vynarray_success) ? vynarray_success : vynarray_failure;
    }
    int r = vynarray_success;
    if (reservefactor > 1.0) {
      if (n > reserved) {
        const long grown = static_cast<long>(static_cast<double>(n) * reservefactor);
        r = reserve(grown > n ? grown : n);
      } else {
        const long t = static_cast<long>(static_cast<double>(reserved) * (1.0 / reservefactor));
        if (n < t) r = reserve(n);
      }
    } else {
      r = reserve(n);
    }
    if (r != vynarray_success) return vynarray_failure;
    length = n;
    return vynarray_success;
  }

  // Inserts val before slot ind; an ind beyond the end extends the array to
  // ind + 1 (the slots in between keep what the storage held there).
  int insert(long ind, const T& val) {
    if (ind < 0) return vynarray_failure;
    T v(val);  // val may live in this array's storage, which may be replaced
    const long old = length;
    if (ind <= old) {
      if (resize_insert(old + 1) != vynarray_success) return vynarray_failure;
      for (long k = old; k > ind; --k) data[k] = std::move(data[k - 1]);
    } else {
      if (resize_insert(ind + 1) != vynarray_success) return vynarray_failure;
    }
    data[ind] = std::move(v);
    return vynarray_success;
  }

  int append(const T& val) { return insert(length, val); }
  int push_back(const T& val) { return append(val); }

  long size() const { return length; }

  // No range test: valid indices are 0 to length - 1.
  T& at(long i) { return data[i]; }
  T& operator[](long i) { return data[i]; }
  const T& operator[](long i) const { return data[i]; }

 private:
  void copy_from(const vynarray& other) {
    const long n = (other.length > 0) ? other.length : 0;
    if (reserve(n) != vynarray_success) return;
    length = n;
    buffer_cast_copy(data, static_cast<const T*>(other.data), n);
  }

  void release_to_moved_from() {
    length = 0;
    reserved = 0;
    data = nullptr;
    reservefactor = 0.0;
  }
};

}  // namespace vyn
