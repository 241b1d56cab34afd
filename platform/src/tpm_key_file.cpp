#include "tpm_key_file.hpp"

#include <tss2/tss2_mu.h>

namespace velmir::platform {

std::vector<std::uint8_t> encode_tpm_key_file(const TpmKeyBlobs& blobs) {
    std::vector<std::uint8_t> out(sizeof(TPM2B_PUBLIC) + sizeof(TPM2B_PRIVATE));
    std::size_t offset = 0;
    if (Tss2_MU_TPM2B_PUBLIC_Marshal(&blobs.public_area, out.data(), out.size(), &offset) !=
            TSS2_RC_SUCCESS ||
        Tss2_MU_TPM2B_PRIVATE_Marshal(&blobs.private_area, out.data(), out.size(), &offset) !=
            TSS2_RC_SUCCESS) {
        return {};
    }
    out.resize(offset);
    return out;
}

std::optional<TpmKeyBlobs> parse_tpm_key_file(std::span<const std::uint8_t> bytes) {
    if (bytes.empty() || bytes.size() > kMaxTpmKeyFileSize) {
        return std::nullopt;
    }
    TpmKeyBlobs blobs;
    std::size_t offset = 0;
    if (Tss2_MU_TPM2B_PUBLIC_Unmarshal(bytes.data(), bytes.size(), &offset, &blobs.public_area) !=
            TSS2_RC_SUCCESS ||
        offset != sizeof(UINT16) + blobs.public_area.size ||  // the size must cover the area
        Tss2_MU_TPM2B_PRIVATE_Unmarshal(bytes.data(), bytes.size(), &offset, &blobs.private_area) !=
            TSS2_RC_SUCCESS ||
        offset != bytes.size()) {
        return std::nullopt;
    }
    // Only what this system creates is loaded: an RSA-2048 key that can decrypt and not sign.
    const TPMT_PUBLIC& area = blobs.public_area.publicArea;
    if (area.type != TPM2_ALG_RSA || area.parameters.rsaDetail.keyBits != 2048 ||
        (area.objectAttributes & TPMA_OBJECT_DECRYPT) == 0 ||
        (area.objectAttributes & TPMA_OBJECT_SIGN_ENCRYPT) != 0 || area.unique.rsa.size != 256 ||
        blobs.private_area.size == 0) {
        return std::nullopt;
    }
    return blobs;
}

TPM2B_PUBLIC wrapping_key_template() {
    TPM2B_PUBLIC t{};
    TPMT_PUBLIC& area = t.publicArea;
    area.type = TPM2_ALG_RSA;
    area.nameAlg = TPM2_ALG_SHA256;
    area.objectAttributes = TPMA_OBJECT_FIXEDTPM | TPMA_OBJECT_FIXEDPARENT |
                            TPMA_OBJECT_SENSITIVEDATAORIGIN | TPMA_OBJECT_USERWITHAUTH |
                            TPMA_OBJECT_NODA | TPMA_OBJECT_DECRYPT;
    TPMS_RSA_PARMS& rsa = area.parameters.rsaDetail;
    rsa.symmetric.algorithm = TPM2_ALG_NULL;
    rsa.scheme.scheme = TPM2_ALG_OAEP;
    rsa.scheme.details.oaep.hashAlg = TPM2_ALG_SHA256;
    rsa.keyBits = 2048;
    rsa.exponent = 0;
    return t;
}

}  // namespace velmir::platform
