// libFuzzer target for the parameter reader. For any bytes:
// - parse_input ends without a fault (the build adds AddressSanitizer and
//   UndefinedBehaviorSanitizer);
// - well-formed lines appended after a newline win over whatever came before;
// - the same text with CR LF line ends gives the same record and result as
//   with LF.
// The reader reads paths, so the bytes go to an in-memory file named by its
// /proc/self/fd entry.
#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "vyncufracls_parseinputfile.hpp"

using vyncuda::cuvec3f;
using vyncuda::fractallevelset::inputpars;
using vyncuda::fractallevelset::parse_input;
using vyncuda::fractallevelset::parse_input_maxbytes;

namespace {

// Parses bytes as a parameter file into *p; the reader's result.
int parse_bytes(const std::string& bytes, inputpars* p) {
  static int fd = memfd_create("vyn_fuzz_input", MFD_CLOEXEC);
  if (fd < 0) std::abort();
  if (ftruncate(fd, 0) != 0) std::abort();
  if (pwrite(fd, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) std::abort();
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  return parse_input(path.c_str(), p);
}

bool same_float(float a, float b) { return (std::isnan(a) && std::isnan(b)) || std::memcmp(&a, &b, sizeof a) == 0; }
bool same_vec(const cuvec3f& a, const cuvec3f& b) {
  return same_float(a.x, b.x) && same_float(a.y, b.y) && same_float(a.z, b.z);
}
bool same_record(const inputpars& a, const inputpars& b) {
  return same_vec(a.xyz_min, b.xyz_min) && same_vec(a.xyz_max, b.xyz_max) && a.Nx == b.Nx && a.Ny == b.Ny &&
         a.Nz == b.Nz && a.nblockdiv == b.nblockdiv && a.nthreads == b.nthreads && a.isjulia == b.isjulia &&
         same_vec(a.juliac, b.juliac) && same_float(a.exponent, b.exponent) && a.fractaliter == b.fractaliter &&
         same_float(a.threshold, b.threshold) && same_float(a.freezethresh, b.freezethresh) &&
         same_float(a.scale, b.scale) && a.operatingmode == b.operatingmode && a.verbosity == b.verbosity;
}

void fail(const char* what) {
  std::fprintf(stderr, "fuzz_parseinputfile: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  if (2 * bytes.size() + 256 > static_cast<size_t>(parse_input_maxbytes)) return 0;

  inputpars any;
  parse_bytes(bytes, &any);

  // Lines after a newline set their keys whatever the bytes before said.
  inputpars tail;
  const int r = parse_bytes(bytes + "\nNx = 17\nxyz_min = 1 -2 3e-1\nthreshold = 0.5\nisjulia = 0\nverbosity=-4\n",
                            &tail);
  if (r == -1) fail("a readable file was reported unreadable");
  if (tail.Nx != 17 || !same_vec(tail.xyz_min, cuvec3f(1.0f, -2.0f, 0.3f)) || tail.threshold != 0.5f ||
      tail.isjulia || tail.verbosity != -4)
    fail("appended lines did not win");

  // CR LF and LF line ends: the text without CRs, then with every LF a CR LF.
  std::string lf, crlf;
  for (char c : bytes)
    if (c != '\r') lf.push_back(c);
  for (char c : lf) {
    if (c == '\n') crlf.push_back('\r');
    crlf.push_back(c);
  }
  inputpars a, b;
  const int ra = parse_bytes(lf, &a);
  const int rb = parse_bytes(crlf, &b);
  if (ra != rb) fail("CR LF and LF gave different results");
  if (!same_record(a, b)) fail("CR LF and LF gave different parameters");
  return 0;
}
