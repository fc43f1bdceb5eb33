/*
 * Encodes a packed RGB buffer as a PNG with libpng; the path form opens an outputfile and passes
 * it to the stream form, which ends in either commit() or abandon().
 */
#include "vyncufracls_pngwriter.hpp"

#include <png.h>

#include <csetjmp>

#include "vyncufracls_status.hpp"

namespace vyncuda {
namespace fractallevelset {

namespace {

// libpng reports errors by longjmp: everything that needs destroying is
// owned outside the jumping frame.
bool write_png_stream(std::FILE* fp, const unsigned char* rgb, int width, int height) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (png == nullptr) return false;
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    return false;
  }
  // Returns 0 at first; a libpng error in a later call jumps back here with a nonzero value, so
  // both structs are freed.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_init_io(png, fp);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8, PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  // Rows are 3 * width bytes without padding. The size_t factor comes first to keep the product
  // out of int: at 40000 x 20000 the last row starts at byte 2399880000, above INT_MAX.
  for (int y = 0; y < height; y++)
    png_write_row(png, const_cast<png_bytep>(rgb + static_cast<size_t>(3) * width * y));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

int png_write_rgb(outputfile& out, const unsigned char* rgb, int width, int height) {
  if (!out.is_open() || rgb == nullptr || width <= 0 || height <= 0) {
    out.abandon();
    return mt_status_writefailed;
  }
  if (!write_png_stream(out.stream(), rgb, width, height)) {
    out.abandon();
    return mt_status_writefailed;
  }
  // Buffered bytes may still fail to reach the disk, so commit() decides the result.
  return out.commit();
}

int png_write_rgb(const char* path, const unsigned char* rgb, int width, int height) {
  outputfile out;
  if (out.open(path) < 0) return mt_status_writefailed;
  return png_write_rgb(out, rgb, width, height);
}

}  // namespace fractallevelset
}  // namespace vyncuda
