// A second engine process for the TPM custody tests:
//   tpm_custody_helper wrap <tcti> <key folder> <key name> <key in hex>
// waits for its standard input to close (so that several start at one moment), wraps the key
// with the TPM custody and prints the blob in hex. Exit code 0 on success, 1 on failure.
#include <unistd.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "key-provider/tpm_custody.hpp"

namespace {

std::optional<velmir::keys::Bytes> from_hex(std::string_view text) {
    velmir::keys::Bytes out;
    if (text.size() % 2 != 0) return std::nullopt;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        out.push_back(
            static_cast<std::uint8_t>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 6 || std::string_view(argv[1]) != "wrap") {
        std::fputs("usage: tpm_custody_helper wrap <tcti> <key folder> <key name> <key hex>\n",
                   stderr);
        return 2;
    }
    const auto key = from_hex(argv[5]);
    if (!key) return 2;
    char ignored = 0;
    while (::read(0, &ignored, 1) > 0) {
    }
    auto custody = velmir::keys::make_tpm_custody(
        argv[4], velmir::platform::make_tpm_key_wrapper({std::string(argv[2]), argv[3]}));
    auto sealed = custody->seal(*key);
    if (!sealed) return 1;
    for (const std::uint8_t b : sealed.value().wrapped) std::printf("%02x", b);
    std::printf("\n");
    return 0;
}
