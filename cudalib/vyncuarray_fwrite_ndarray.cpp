#include <cstdint>
#include <cstdio>
#include <limits>

#include "vyncuarray_dops.hpp"

namespace vyncuda {

namespace {

// Number of elements the shape describes: the product of its extents, 1 for
// an empty shape, 0 as soon as any extent is zero or negative. A product too
// large for 64 bits saturates; it can never match an int length anyway.
int64_t shape_size(const cuarray<int>* shape) {
  int64_t size = 1;
  bool saturated = false;
  for (int i = 0; i < shape->length; ++i) {
    int d = shape->data[i];
    if (d <= 0) return 0;
    if (!saturated && __builtin_mul_overflow(size, static_cast<int64_t>(d), &size)) saturated = true;
  }
  return saturated ? std::numeric_limits<int64_t>::max() : size;
}

bool put(FILE* fp, const void* p, size_t elsize, size_t count) {
  return count == 0 || fwrite(p, elsize, count, fp) == count;
}

}  // namespace

template <class T>
int fwrite_ndarray(FILE* fp, const cuarray<int>* shape, const cuarray<T>* data) {
  static_assert(sizeof(T) == 4 && sizeof(int) == 4, "the dump format holds 4-byte values");
  if (fp == nullptr) {
    puts("fwrite_ndarray: fp=NULL");
    return fwrite_ndarray_badarg;
  }
  if (shape == nullptr || data == nullptr) return fwrite_ndarray_badarg;

  int64_t size = shape_size(shape);
  if (size != static_cast<int64_t>(data->length)) {
    printf("fwrite_ndarray: buffer is size %ld, while shape is size %ld\n", static_cast<long>(data->length),
           static_cast<long>(size));
    return fwrite_ndarray_mismatch;
  }

  int ndims = shape->length;
  if (!put(fp, &ndims, sizeof(int), 1)) return fwrite_ndarray_short;
  if (ndims > 0) {
    if (!put(fp, shape->data, sizeof(int), static_cast<size_t>(ndims))) return fwrite_ndarray_short;
    if (size != 0 && !put(fp, data->data, sizeof(T), static_cast<size_t>(data->length))) return fwrite_ndarray_short;
  }
  return vyncu_success;
}

template int fwrite_ndarray<float>(FILE*, const cuarray<int>*, const cuarray<float>*);
template int fwrite_ndarray<int>(FILE*, const cuarray<int>*, const cuarray<int>*);

}  // namespace vyncuda
