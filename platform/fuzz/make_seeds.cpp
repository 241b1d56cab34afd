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
        blobs.public_area = velmir::platform::wrapping_key_template();
        TPMT_PUBLIC& area = blobs.public_area.publicArea;
        if (!oaep) area.parameters.rsaDetail.scheme.scheme = TPM2_ALG_NULL;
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
