#pragma once
// VELMIR_ADDRESS_SANITIZER is defined in a build with AddressSanitizer: GCC names such a build by
// a macro, clang by a feature test.

#if defined(__SANITIZE_ADDRESS__)
#define VELMIR_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELMIR_ADDRESS_SANITIZER 1
#endif
#endif
