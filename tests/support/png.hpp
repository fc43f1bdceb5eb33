// Reads a PNG file back the way a picture viewer does, with libpng: any
// colour type is turned into 8-bit RGB.
#pragma once

#include <png.h>

#include <cstdio>
#include <string>
#include <vector>

namespace vyntest {

struct png_picture {
  bool ok = false;
  int width = 0, height = 0;
  std::vector<unsigned char> rgb;  // 3 bytes a pixel, rows top to bottom

  const unsigned char* at(int x, int y) const { return rgb.data() + 3 * (static_cast<size_t>(y) * width + x); }
};

inline png_picture read_png(const std::string& path) {
  png_picture pic;
  std::FILE* fp = std::fopen(path.c_str(), "rb");
  if (fp == nullptr) return pic;
  unsigned char sig[8];
  if (std::fread(sig, 1, 8, fp) != 8 || png_sig_cmp(sig, 0, 8) != 0) {
    std::fclose(fp);
    return pic;
  }
  // Declared before the setjmp, so that libpng's longjmp on a damaged file
  // skips no destructor.
  std::vector<unsigned char> rgb;
  std::vector<png_bytep> rows;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
  if (info == nullptr || setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(fp);
    pic.ok = false;
    return pic;
  }
  png_init_io(png, fp);
  png_set_sig_bytes(png, 8);
  png_read_info(png, info);
  png_set_expand(png);
  png_set_strip_16(png);
  png_set_strip_alpha(png);
  png_set_gray_to_rgb(png);
  png_read_update_info(png, info);
  const int w = static_cast<int>(png_get_image_width(png, info));
  const int h = static_cast<int>(png_get_image_height(png, info));
  rgb.resize(static_cast<size_t>(3) * w * h);
  rows.resize(static_cast<size_t>(h));
  for (int y = 0; y < h; y++) rows[y] = rgb.data() + static_cast<size_t>(3) * w * y;
  png_read_image(png, rows.data());
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  std::fclose(fp);
  pic.width = w;
  pic.height = h;
  pic.rgb.swap(rgb);
  pic.ok = true;
  return pic;
}

}  // namespace vyntest
