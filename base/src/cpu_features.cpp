/*
 * Asks the processor once for AVX2 and keeps the answer; other architectures get false.
 */
#include "cpu_features.hpp"

namespace velmir::detail {

bool has_avx2() noexcept {
#if defined(__x86_64__)
    static const bool present = __builtin_cpu_supports("avx2") != 0;
    return present;
#else
    return false;
#endif
}

}  // namespace velmir::detail
