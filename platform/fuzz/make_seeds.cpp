// Seeds for the TPM key file target: files shaped as the wrapper stores its RSA-2048 key, with
// the public area the TPM hands back for the wrapper's template and a private blob of the usual
// size.
#include <tss2/tss2_tpm2_types.h>

#include "seed_writer.hpp"
#include "tpm_key_file.hpp"

int main(int argc, char** argv) {
    const velmir::fuzz::SeedWriter out(argc, argv);
    for (const bool oaep : {true, false}) {
        velmir::platform::TpmKeyBlobs blobs;
        TPMT_PUBLIC& area = blobs.public_area.publicArea;
        area.type = TPM2_ALG_RSA;
        area.nameAlg = TPM2_ALG_SHA256;
        area.objectAttributes = TPMA_OBJECT_FIXEDTPM | TPMA_OBJECT_FIXEDPARENT |
                                TPMA_OBJECT_SENSITIVEDATAORIGIN | TPMA_OBJECT_USERWITHAUTH |
                                TPMA_OBJECT_NODA | TPMA_OBJECT_DECRYPT;
        TPMS_RSA_PARMS& rsa = area.parameters.rsaDetail;
        rsa.symmetric.algorithm = TPM2_ALG_NULL;
        rsa.scheme.scheme = oaep ? TPM2_ALG_OAEP : TPM2_ALG_NULL;
        rsa.scheme.details.oaep.hashAlg = TPM2_ALG_SHA256;
        rsa.keyBits = 2048;
        area.unique.rsa.size = 256;
        for (UINT16 i = 0; i < 256; ++i) area.unique.rsa.buffer[i] = static_cast<BYTE>(i * 7 + 1);
        blobs.private_area.size = 222;
        for (UINT16 i = 0; i < 222; ++i) blobs.private_area.buffer[i] = static_cast<BYTE>(i ^ 0x5C);
        const auto file = velmir::platform::encode_tpm_key_file(blobs);
        velmir::fuzz::SeedWriter::require(velmir::platform::parse_tpm_key_file(file).has_value(),
                                          "TPM key file");
        out.write("fuzz_tpm_key_file", oaep ? "rsa2048-oaep" : "rsa2048", file);
    }
    return 0;
}
