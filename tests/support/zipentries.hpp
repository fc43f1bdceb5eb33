// A reader of our own for the container of a ZIP file (a 3MF package), from
// the ZIP format rather than from the writer: the end of central directory
// record, every central directory entry and the local header each points to.
// It gives what decides whether a reader opens a package: the version needed
// to extract, the flags, the method, the DOS date and time, the extra
// fields, the sizes; and checks that each local header agrees with its
// central entry and that the parts follow each other without a gap.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/files.hpp"

namespace vyntest {

struct zip_entry {
  std::string name;
  unsigned version_made_by = 0, version_needed = 0, flags = 0, method = 0;
  unsigned dos_time = 0, dos_date = 0;
  uint32_t crc = 0, compressed = 0, uncompressed = 0;
  unsigned central_extra = 0, local_extra = 0;  // extra field lengths
  uint32_t external_attributes = 0;
  uint32_t offset = 0;  // of the local header
};

struct zip_listing {
  std::vector<zip_entry> entries;
  bool zip64_end = false;  // a Zip64 end of central directory record is present
};

inline bool read_zip_entries(const std::string& path, zip_listing& out, std::string* why = nullptr) {
  const std::string d = slurp(path);
  const unsigned char* p = reinterpret_cast<const unsigned char*>(d.data());
  auto fail = [&](const std::string& w) {
    if (why) *why = w;
    return false;
  };
  auto u16 = [&](size_t at) { return static_cast<unsigned>(p[at] | (p[at + 1] << 8)); };
  auto u32 = [&](size_t at) {
    return static_cast<uint32_t>(p[at]) | (static_cast<uint32_t>(p[at + 1]) << 8) |
           (static_cast<uint32_t>(p[at + 2]) << 16) | (static_cast<uint32_t>(p[at + 3]) << 24);
  };
  if (d.size() < 22) return fail("shorter than an end of central directory record");
  size_t eocd = std::string::npos;
  for (size_t at = d.size() - 22 + 1; at-- > 0 && d.size() - at <= 22 + 65535;)
    if (u32(at) == 0x06054b50u) {
      eocd = at;
      break;
    }
  if (eocd == std::string::npos) return fail("no end of central directory record");
  out.zip64_end = eocd >= 20 && u32(eocd - 20) == 0x07064b50u;
  const unsigned n = u16(eocd + 10);
  const uint32_t cd_size = u32(eocd + 12), cd_at = u32(eocd + 16);
  if (size_t{cd_at} + cd_size != eocd) return fail("the central directory does not end where the end record starts");
  size_t at = cd_at, next_local = 0;
  for (unsigned i = 0; i < n; i++) {
    if (at + 46 > eocd || u32(at) != 0x02014b50u) return fail("bad central directory entry");
    zip_entry e;
    e.version_made_by = u16(at + 4);
    e.version_needed = u16(at + 6);
    e.flags = u16(at + 8);
    e.method = u16(at + 10);
    e.dos_time = u16(at + 12);
    e.dos_date = u16(at + 14);
    e.crc = u32(at + 16);
    e.compressed = u32(at + 20);
    e.uncompressed = u32(at + 24);
    const unsigned nl = u16(at + 28), xl = u16(at + 30), cl = u16(at + 32);
    e.central_extra = xl;
    e.external_attributes = u32(at + 38);
    e.offset = u32(at + 42);
    e.name.assign(d, at + 46, nl);
    at += 46 + nl + xl + cl;
    const size_t l = e.offset;
    if (l != next_local) return fail(e.name + ": its local header is not where the part before it ends");
    if (l + 30 > d.size() || u32(l) != 0x04034b50u) return fail(e.name + ": no local header at its offset");
    if (u16(l + 4) != e.version_needed || u16(l + 6) != e.flags || u16(l + 8) != e.method ||
        u16(l + 10) != e.dos_time || u16(l + 12) != e.dos_date)
      return fail(e.name + ": the local header disagrees with the central entry");
    if ((e.flags & 8u) == 0 && (u32(l + 14) != e.crc || u32(l + 18) != e.compressed || u32(l + 22) != e.uncompressed))
      return fail(e.name + ": the local header's sizes disagree with the central entry");
    if (u16(l + 26) != nl || d.compare(l + 30, nl, e.name) != 0)
      return fail(e.name + ": the local header names another part");
    e.local_extra = u16(l + 28);
    next_local = l + 30 + nl + e.local_extra + e.compressed + ((e.flags & 8u) ? 16 : 0);
    out.entries.push_back(e);
  }
  if (next_local != cd_at) return fail("the parts do not end where the central directory starts");
  return true;
}

}  // namespace vyntest
