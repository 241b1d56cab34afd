#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include <tss2/tss2_tpm2_types.h>

namespace velmir::platform {

// A stored TPM key: its public area and its private blob, which only the TPM whose storage
// primary key created it can load.
struct TpmKeyBlobs {
    TPM2B_PUBLIC public_area{};
    TPM2B_PRIVATE private_area{};
};

// The template of the wrapping key the TPM creates and the key file stores: RSA-2048, decrypt
// only, bound to OAEP with SHA-256.
[[nodiscard]] TPM2B_PUBLIC wrapping_key_template();

// Largest key file accepted; a real one is well under 1 KiB.
inline constexpr std::size_t kMaxTpmKeyFileSize = 4096;

// File content: the marshalled TPM2B_PUBLIC followed by the marshalled TPM2B_PRIVATE.
[[nodiscard]] std::vector<std::uint8_t> encode_tpm_key_file(const TpmKeyBlobs& blobs);

// Refuses anything but exactly the two structures, with nothing after them.
[[nodiscard]] std::optional<TpmKeyBlobs> parse_tpm_key_file(std::span<const std::uint8_t> bytes);

}  // namespace velmir::platform
