// The container of the 3MF files this tool writes.
//
// lib3mf 1.8 writes the model well, but its ZIP container is one that not
// every reader opens: every entry carries a Zip64 extra field (and "version
// 4.5 needed to extract") whatever its size, and a date of 1980-00-00 that
// is no date at all; assimp 5.2 (and what builds on it) fails on such a
// package while the same parts re-zipped plainly load. So the package lib3mf
// wrote goes through this rewrite: the same parts, their compressed bytes
// copied as they are (no second deflate), in a plain ZIP written by libzip,
// [Content_Types].xml first, then the relationships, then the rest in
// lib3mf's order; each entry dated 1980-01-01 00:00, with no extra field,
// "version 2.0 needed" (deflate), and no file attributes, so the same model
// gives the same bytes. libzip uses Zip64 only where a size needs it (a part
// of 4 GiB or more).
#pragma once

#include <cstdio>
#include <string>

namespace vyncuda {
namespace fractallevelset {

// Reads the package in (a seekable file holding lib3mf's package, read from
// its start) and writes the plain package to out at its current position.
// mt_status_success, or mt_status_writefailed with why set: the system's
// reason when writing to out failed (errno is kept), libzip's otherwise.
int mt_3mf_write_plain_package(std::FILE* in, std::FILE* out, std::string& why);

}  // namespace fractallevelset
}  // namespace vyncuda
