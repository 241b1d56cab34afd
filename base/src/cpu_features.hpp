#pragma once

namespace velmir::detail {

// Whether the processor (and the system) runs AVX2: the build targets every x86-64, so the wide
// paths of the byte scans and the base64url coder are chosen at run time. Checked once.
bool has_avx2() noexcept;

}  // namespace velmir::detail
