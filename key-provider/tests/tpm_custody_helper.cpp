// A second engine process for the TPM custody tests. Each command first waits for its standard
// input to close, so that several can start at one moment.
//   wrap <tcti> <tpm key folder> <key name> <key in hex>
//       wraps the key with the TPM custody and prints the blob in hex
//   identity <tcti> <tpm key folder> <key store folder> <data folder>
//       opens or creates the device identity under policy auto, as the engine's init does, and
//       prints its custody byte and device id
// Exit code 0 on success; on a failure 1, after printing "error" and the failure's byte.
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "base/hex.hpp"
#include "key-provider/custody.hpp"
#include "key-provider/identity.hpp"

namespace velmir::key_provider {
namespace {

int failed(KeyProviderError error) {
    std::printf("error %d\n", error.value());
    return 1;
}

std::unique_ptr<platform::TpmKeyWrapper> tpm(const char* tcti, const char* key_folder) {
    return platform::make_tpm_key_wrapper({std::string(tcti), key_folder});
}

int wrap(char** args) {
    const auto key = from_hex(args[3]);
    if (!key) return 2;
    auto sealed = make_tpm_custody(args[2], tpm(args[0], args[1]))->seal(*key);
    if (!sealed) return failed(sealed.error());
    std::printf("%s\n", to_hex(sealed.value().wrapped).c_str());
    return 0;
}

int identity(char** args) {
    const std::string data_folder = args[3];
    // Over the given TPM and folders instead of the account's.
    const CustodyPlaces places{{std::string(args[0]), args[1]}, args[2]};
    const auto custody = make_custody_provider(data_folder, CustodyPolicy::Auto, places);
    const IdentityStore store{data_folder + "/identity.sealed", *custody, MlKemSuite::MlKem768};
    auto status = open_or_create_identity(store);
    if (!status) return failed(status.error());
    const IdentityInfo& info = *status.value().info;
    std::printf("%d %s\n", static_cast<int>(info.custody), info.device_id.c_str());
    return 0;
}

}  // namespace
}  // namespace velmir::key_provider

int main(int argc, char** argv) {
    const std::string_view command = argc > 1 ? argv[1] : "";
    if (argc != 6 || (command != "wrap" && command != "identity")) {
        std::fputs("usage: tpm_custody_helper wrap|identity <arguments>\n", stderr);
        return 2;
    }
    char ignored = 0;
    while (::read(0, &ignored, 1) > 0) {
    }
    return command == "wrap" ? velmir::key_provider::wrap(argv + 2)
                             : velmir::key_provider::identity(argv + 2);
}
