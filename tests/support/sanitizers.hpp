// SPDX-License-Identifier: MIT
// Whether this build runs under AddressSanitizer: there a process's memory is mostly the
// sanitizer's, so tests that bound a tool's memory say nothing and skip that check.
#pragma once

namespace test {

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kAsan = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kAsan = true;
#else
inline constexpr bool kAsan = false;
#endif
#else
inline constexpr bool kAsan = false;
#endif

}  // namespace test
