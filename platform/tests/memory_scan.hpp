#pragma once
// A look through the whole writable memory of this process for a secret: heap, freed chunks,
// stacks, library data. The secret is only ever held masked by the test (each byte XOR a mask),
// so that the test's own copy is not what the search finds.

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <span>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "base/secure_bytes.hpp"
#include "base/unique_fd.hpp"

namespace velmir::test {

// Whether `bytes` holds the unmasked secret at any position.
inline bool holds_unmasked(std::span<const std::uint8_t> bytes,
                           std::span<const std::uint8_t> masked, std::uint8_t mask) {
    for (std::size_t at = 0; at + masked.size() <= bytes.size(); ++at) {
        std::size_t i = 0;
        while (i < masked.size() && (bytes[at + i] ^ mask) == masked[i]) ++i;
        if (i == masked.size()) return true;
    }
    return false;
}

// Every resident page of every readable and writable mapping of this process, read through
// /proc/self/mem so that nothing is faulted in and the sanitizer's bookkeeping plays no part. Its
// shadow mappings (gigabytes of poison bytes) are left out.
// One pass for several secrets: whether each is found.
inline std::vector<bool> process_memory_holds_each(
    std::span<const std::span<const std::uint8_t>> secrets, std::uint8_t mask) {
    std::vector<bool> found(secrets.size(), false);
    const long page = ::sysconf(_SC_PAGESIZE);
    const UniqueFd mem(::open("/proc/self/mem", O_RDONLY | O_CLOEXEC));
    EXPECT_TRUE(mem.valid());
    std::ifstream maps("/proc/self/maps");
    std::vector<std::pair<std::uintptr_t, std::uintptr_t>> regions;
    for (std::string line; std::getline(maps, line);) {
        std::istringstream fields(line);
        std::string range, perms;
        fields >> range >> perms;
        if (perms.size() < 2 || perms[0] != 'r' || perms[1] != 'w') continue;
        const auto dash = range.find('-');
        const auto start = std::stoull(range.substr(0, dash), nullptr, 16);
        const auto end = std::stoull(range.substr(dash + 1), nullptr, 16);
        if (end - start > (1ULL << 30)) continue;
        regions.emplace_back(start, end);
    }
    // Wiped when it goes, so that a search that found the secret leaves no copy for the next.
    SecureBytes run;
    for (const auto& [start, end] : regions) {
        const std::size_t pages = (end - start) / static_cast<std::size_t>(page);
        std::vector<unsigned char> resident(pages);
        if (::mincore(reinterpret_cast<void*>(start), end - start, resident.data()) != 0) continue;
        for (std::size_t p = 0; p < pages;) {
            if ((resident[p] & 1) == 0) {
                ++p;
                continue;
            }
            std::size_t q = p;
            while (q < pages && (resident[q] & 1) != 0) ++q;
            run.resize((q - p) * static_cast<std::size_t>(page));
            const auto from = static_cast<off_t>(start + p * static_cast<std::size_t>(page));
            const ssize_t n = ::pread(mem.get(), run.data(), run.size(), from);
            if (n > 0) {
                run.resize(static_cast<std::size_t>(n));
                for (std::size_t i = 0; i < secrets.size(); ++i) {
                    if (!found[i]) found[i] = holds_unmasked(run, secrets[i], mask);
                }
            }
            p = q;
        }
    }
    return found;
}

inline bool process_memory_holds(std::span<const std::uint8_t> masked, std::uint8_t mask) {
    const std::span<const std::uint8_t> one[] = {masked};
    return process_memory_holds_each(one, mask)[0];
}

}  // namespace velmir::test
