// Feeds arbitrary bodies to the readers of the gateway's JSON answers.
#include <cstddef>
#include <cstdint>
#include <string>

#include "api-client/certificate_request.hpp"
#include "api-client/envelope_request.hpp"
#include "api-client/register_device.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace velmir::api_client;
    // One response serves all three readers, with status 200 so that the body is what varies.
    const GatewayResponse response{200, {data, data + size}, std::nullopt};
    const std::string device = "dvc_" + std::string(43, 'A');
    (void)read_register_response(response, device);
    const EnvelopeRequest sent =
        make_envelope_request({}, 0, velmir::DataKind::text, std::nullopt, 0);
    (void)read_envelope_response(response, &sent);
    // The same bytes as other_key in make_seeds.cpp, where the certificate seed is required to end
    // in ResponseMismatch against them.
    const std::uint8_t key[] = {0x30, 0x00};
    (void)read_certificate_response(response, device, key);
    return 0;
}
