// PNG pictures: 8-bit RGB, written with libpng through outputfile, so a
// picture appears at its path only when it is complete.
#pragma once

#include "vyncufracls_outputfile.hpp"

namespace vyncuda {
namespace fractallevelset {

// Writes the width x height picture rgb (3 bytes a pixel, rows top to
// bottom) into the open file out and commits it. mt_status_success, or
// mt_status_writefailed (the file is abandoned: its target stays as it was).
int png_write_rgb(outputfile& out, const unsigned char* rgb, int width, int height);

// The same for a path. mt_status_success, or mt_status_writefailed when the
// file cannot be created or written.
int png_write_rgb(const char* path, const unsigned char* rgb, int width, int height);

}  // namespace fractallevelset
}  // namespace vyncuda
