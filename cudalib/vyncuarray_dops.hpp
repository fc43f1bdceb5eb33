// Whole-buffer operations on plain device arrays (a device pointer and an
// element count), the binary array dump, and the device array self-tests.
//
// Status values follow the library constants: 1 success, negative failure.
#pragma once

#include <cstdio>

#include "vyncuarray.hpp"
#include "vynculib3.hpp"

namespace vyncuda {

// ---- array dump -------------------------------------------------------------
//
// Layout, host byte order, no padding:
//   int32 ndims, int32 dims[ndims], T elements[product of dims]
// The dims are present only when ndims > 0 and the elements only when the
// product is not zero. There is no type code, so several arrays may follow
// each other in one file and a reader must know the element type.

static constexpr int fwrite_ndarray_badarg = -1;    // fp, shape or data is null
static constexpr int fwrite_ndarray_mismatch = -2;  // data length != shape product
static constexpr int fwrite_ndarray_short = -3;     // the stream took fewer bytes

// Writes data with the given shape to fp. 1 on success, otherwise one of the
// negative values above; nothing is written on a null argument or a mismatch.
template <class T>
int fwrite_ndarray(FILE* fp, const cuarray<int>* shape, const cuarray<T>* data);

extern template int fwrite_ndarray<float>(FILE*, const cuarray<int>*, const cuarray<float>*);
extern template int fwrite_ndarray<int>(FILE*, const cuarray<int>*, const cuarray<int>*);

}  // namespace vyncuda
