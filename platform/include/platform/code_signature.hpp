#pragma once
// The code signature of the publisher's programs: a detached CMS SignedData (DER) over the program
// file's bytes, appended after them and followed by a trailer (its length, then a magic text).
// The engine lets a caller in only when the program file it runs carries a signature that
// verifies with the one signer certificate whose SHA-256 the build pins, and whose common name
// is the publisher.

#include <sys/types.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace velmir::platform {

// The last bytes of a signed program: the signature's length (u32, little-endian), then this
// text.
inline constexpr std::string_view kCodeSignatureMagic = "VELMIR-CODE-SIGNATURE-v1";
inline constexpr std::size_t kCodeSignatureTrailerSize = 4 + kCodeSignatureMagic.size();
// Far above what one signer certificate and its signature take.
inline constexpr std::size_t kMaxCodeSignatureSize = 65'536;

struct SignedProgram {
    std::span<const std::uint8_t> program;    // the bytes the signature covers
    std::span<const std::uint8_t> signature;  // the CMS SignedData, DER
};

// Splits a signed program file into the program and its signature; none when the file does not
// end in a trailer, or the trailer's length is 0, above the limit or longer than the file.
std::optional<SignedProgram> split_signed_program(std::span<const std::uint8_t> file) noexcept;

// What a signing tool appends to a program: the signature, then the trailer.
std::vector<std::uint8_t> code_signature_suffix(std::span<const std::uint8_t> signature);

struct SignerPin {
    std::string publisher;                            // the signer certificate's common name
    std::array<std::uint8_t, 32> certificate_sha256;  // of the signer certificate's DER
};

enum class SignatureRefusal : std::uint8_t {
    Untrusted,       // unreadable, unsigned, malformed, or the signature does not verify
    WrongPublisher,  // verifies, but the signer is not the pinned certificate of the publisher
};

// Checks a signed program held in memory.
Result<void, SignatureRefusal> verify_signed_program(std::span<const std::uint8_t> file,
                                                     const SignerPin& pin) noexcept;

// Whether a verified file may be remembered: both of its times lie at least two seconds before
// `began`, the moment its bytes were read (see the .cpp).
bool settled_before(const timespec& changed, const timespec& modified, const timespec& began);

// Checks program files for the engine's caller check. A file whose signature verified is
// remembered by its identity (device, inode, size, change and modification times), so a client
// that connects again does not cost another pass over its whole program: see the .cpp for why
// that is sound. Safe to use from several threads.
class CodeSignature {
  public:
    explicit CodeSignature(SignerPin pin, bool remember_verified = true);

    // Checks the regular file open at `program_fd` (read from its start, not from its offset).
    Result<void, SignatureRefusal> verify(int program_fd) const;

    const SignerPin& pin() const { return pin_; }

  private:
    struct FileIdentity {
        dev_t device;
        ino_t inode;
        off_t size;
        timespec modified;
        timespec changed;
    };

    bool known_verified(const FileIdentity& file) const;
    void remember(const FileIdentity& file) const;

    SignerPin pin_;
    bool remember_verified_;
    mutable std::mutex mutex_;
    mutable std::vector<FileIdentity> verified_;  // a few entries: the two programs
};

}  // namespace velmir::platform
