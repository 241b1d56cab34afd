#pragma once

#include <openssl/types.h>

#include <optional>

#include "api-client/api_error.hpp"
#include "api-client/deadline.hpp"

namespace velmir::api::detail {

// What the TLS layer's reads and writes met on the socket: the first failure, already
// classified, and whether the peer ended the stream.
struct DeadlineTransport {
    int fd;
    Deadline deadline;
    std::optional<ApiErrorKind> failure;
    bool ended = false;
};

// A BIO over the transport's socket: before every receive or send it waits with poll for the time
// left until the deadline, and fails as Timeout when the deadline passes first.
BIO* new_deadline_bio(DeadlineTransport& transport);

}  // namespace velmir::api::detail
