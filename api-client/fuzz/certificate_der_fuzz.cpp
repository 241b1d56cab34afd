// Feeds arbitrary DER to the certificate walk and its name and usage checks, and the same bytes
// as PEM text to the whole issued-certificate check.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "certificate_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace velmir::api_client;
    const std::string device = "dvc_" + std::string(43, 'A');
    if (const auto fields = read_certificate_fields({data, size})) {
        (void)check_certificate_names(*fields, device);
        (void)check_client_auth_usage(*fields);
        (void)serial_to_hex(fields->serial);
    }
    const std::string_view pem(reinterpret_cast<const char*>(data), size);
    (void)check_issued_certificate(pem, {"1", 0, 1}, device, {data, size});
    return 0;
}
