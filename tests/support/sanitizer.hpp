// Whether this build runs under AddressSanitizer, which reserves terabytes
// of address space at start-up: a tool built with it cannot run under any
// address-space limit at all, so tests of such limits skip there.
#pragma once

namespace vyntest {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

}  // namespace vyntest
