#include "random_id.hpp"

#include <array>
#include <cstdint>

#include "base/base64url.hpp"
#include "base/random.hpp"
#include "base/secure_bytes.hpp"

namespace velmir::ipc_pipe {

Result<std::string, CommandError> random_base64url_id() {
    std::array<std::uint8_t, 32> bytes{};
    auto drawn = fill_random(bytes);
    Result<std::string, CommandError> id = command_error_from_code("internal");
    if (drawn) {
        id = crypto_base64url_encode(bytes);
    }
    secure_wipe(bytes);
    return id;
}

}  // namespace velmir::ipc_pipe
