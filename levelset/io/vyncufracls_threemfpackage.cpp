#include "vyncufracls_threemfpackage.hpp"

#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <numeric>
#include <vector>

#include "vyncufracls_status.hpp"

namespace vyncuda {
namespace fractallevelset {

namespace {

// Owners of libzip's objects: an archive not closed is discarded, a source
// still held is freed.
struct archive_ref {
  zip_t* z = nullptr;
  ~archive_ref() {
    if (z != nullptr) zip_discard(z);
  }
};
struct source_ref {
  zip_source_t* s = nullptr;
  ~source_ref() {
    if (s != nullptr) zip_source_free(s);
  }
};

// Where a part goes in the plain package: the content types first, as
// streaming readers look for them, then the package's relationships.
int place_of(const char* name) {
  if (std::strcmp(name, "[Content_Types].xml") == 0) return 0;
  if (std::strcmp(name, "_rels/.rels") == 0) return 1;
  return 2;
}

// The DOS date of 1980-01-01 (day 1, month 1, year 1980 + 0) at 00:00.
constexpr zip_uint16_t kFirstDosDate = (1u << 5) | 1u;

}  // namespace

int mt_3mf_write_plain_package(std::FILE* in, std::FILE* out, std::string& why) {
  const auto failed = [&](const char* w) {
    why = w;
    return mt_status_writefailed;
  };
  if (std::fflush(in) != 0) return failed(std::strerror(errno));
  // libzip closes the stream it reads from; it gets one of its own.
  const int fd = dup(fileno(in));
  if (fd < 0) return failed(std::strerror(errno));
  std::FILE* f = fdopen(fd, "rb");
  if (f == nullptr) {
    const int e = errno;
    close(fd);
    return failed(std::strerror(e));
  }
  zip_error_t ze;
  zip_error_init(&ze);
  const auto zip_failed = [&](zip_error_t* e) {
    why = std::string("libzip: ") + zip_error_strerror(e);
    return mt_status_writefailed;
  };
  zip_source_t* fs = zip_source_filep_create(f, 0, -1, &ze);
  if (fs == nullptr) {
    std::fclose(f);
    const int st = zip_failed(&ze);
    zip_error_fini(&ze);
    return st;
  }
  archive_ref src;
  src.z = zip_open_from_source(fs, ZIP_RDONLY, &ze);
  if (src.z == nullptr) {
    zip_source_free(fs);
    const int st = zip_failed(&ze);
    zip_error_fini(&ze);
    return st;
  }

  // The plain package, in memory; it is about the size of the compressed model.
  source_ref buf;
  buf.s = zip_source_buffer_create(nullptr, 0, 0, &ze);
  if (buf.s == nullptr) {
    const int st = zip_failed(&ze);
    zip_error_fini(&ze);
    return st;
  }
  archive_ref dst;
  dst.z = zip_open_from_source(buf.s, ZIP_TRUNCATE, &ze);
  if (dst.z == nullptr) {
    const int st = zip_failed(&ze);
    zip_error_fini(&ze);
    return st;
  }
  zip_error_fini(&ze);
  zip_source_keep(buf.s);  // the archive holds one reference, buf the other

  const zip_int64_t n = zip_get_num_entries(src.z, 0);
  std::vector<zip_uint64_t> order(static_cast<size_t>(std::max<zip_int64_t>(n, 0)));
  std::iota(order.begin(), order.end(), zip_uint64_t{0});
  std::stable_sort(order.begin(), order.end(), [&](zip_uint64_t a, zip_uint64_t b) {
    return place_of(zip_get_name(src.z, a, 0)) < place_of(zip_get_name(src.z, b, 0));
  });
  for (zip_uint64_t i : order) {
    const char* name = zip_get_name(src.z, i, 0);
    if (name == nullptr) return zip_failed(zip_get_error(src.z));
    // The whole part from offset 0: its compressed bytes are copied as they are.
    zip_source_t* part = zip_source_zip(dst.z, src.z, i, 0, 0, -1);
    if (part == nullptr) return zip_failed(zip_get_error(dst.z));
    const zip_int64_t j = zip_file_add(dst.z, name, part, 0);
    if (j < 0) {
      zip_source_free(part);
      return zip_failed(zip_get_error(dst.z));
    }
    if (zip_file_set_dostime(dst.z, static_cast<zip_uint64_t>(j), 0, kFirstDosDate, 0) < 0 ||
        zip_file_set_external_attributes(dst.z, static_cast<zip_uint64_t>(j), 0, ZIP_OPSYS_DOS, 0) < 0)
      return zip_failed(zip_get_error(dst.z));
  }
  if (zip_close(dst.z) < 0) return zip_failed(zip_get_error(dst.z));
  dst.z = nullptr;

  if (zip_source_open(buf.s) < 0) return zip_failed(zip_source_error(buf.s));
  std::vector<char> chunk(size_t{1} << 20);
  for (;;) {
    const zip_int64_t r = zip_source_read(buf.s, chunk.data(), chunk.size());
    if (r < 0) {
      const int st = zip_failed(zip_source_error(buf.s));
      zip_source_close(buf.s);
      return st;
    }
    if (r == 0) break;
    if (std::fwrite(chunk.data(), 1, static_cast<size_t>(r), out) != static_cast<size_t>(r)) {
      const int e = errno != 0 ? errno : EIO;
      zip_source_close(buf.s);
      why = std::strerror(e);
      errno = e;
      return mt_status_writefailed;
    }
  }
  zip_source_close(buf.s);
  return mt_status_success;
}

}  // namespace fractallevelset
}  // namespace vyncuda
