#pragma once
// Looks into every heap block of the process as it is freed, for texts that must never be left
// behind in freed memory: a decrypted text, or what it was encoded to on its way. It rides on
// the address sanitizer's free hook, which runs before a block changes hands; the development
// build runs its tests under the sanitizer, and without it no watch is available.

#include <cstddef>
#include <string>
#include <vector>

namespace velmir::test {

class FreedMemoryWatch {
  public:
    // Whether this build can watch at all.
    static bool available() noexcept;

    // Whether the stack that freed each of the first few finds is printed: where a failing test
    // is to be mended.
    enum class Traces : bool { Quiet, Printed };

    // Starts watching for any of `needles` (none empty); one watch at a time. The blocks that
    // start at an address of `ignored` are not looked into: copies the test itself made and frees
    // unwiped, such as an engine double's scripted reply.
    explicit FreedMemoryWatch(const std::vector<std::string>& needles,
                              const std::vector<const void*>& ignored = {},
                              Traces traces = Traces::Printed);
    FreedMemoryWatch(const FreedMemoryWatch&) = delete;
    FreedMemoryWatch& operator=(const FreedMemoryWatch&) = delete;
    ~FreedMemoryWatch();

    // Ends the watch, once every free being looked into has been; what it found stays.
    void stop() noexcept;
    // The sizes of the freed blocks that held a needle, in the order they were freed (the first
    // 64 of them).
    std::vector<std::size_t> found() const;

  private:
    std::vector<std::string> needles_;
    std::vector<const void*> ignored_;
    bool watching_ = false;
};

// `text` itself and its base64url text at each of the three offsets a longer text may put it at:
// wherever a text holding `text` goes, encoded or not, one of these goes with it.
std::vector<std::string> text_and_its_encodings(const std::string& text);

}  // namespace velmir::test
