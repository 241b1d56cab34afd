#include "deadline_transport.hpp"

#include <openssl/bio.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>

namespace velmir::api::detail {
namespace {

DeadlineTransport& transport_of(BIO* bio) {
    return *static_cast<DeadlineTransport*>(BIO_get_data(bio));
}

// Sets the time-out for the next receive or send; false (with the failure recorded) when the
// deadline leaves no time.
bool arm(DeadlineTransport& transport, int option) {
    const auto left = transport.deadline.remaining();
    if (!left) {
        transport.failure = ApiErrorKind::Timeout;
        return false;
    }
    const auto ms = left->count();
    timeval timeout{};
    timeout.tv_sec = static_cast<time_t>(ms / 1000);
    timeout.tv_usec = static_cast<suseconds_t>((ms % 1000) * 1000);
    if (setsockopt(transport.fd, SOL_SOCKET, option, &timeout, sizeof timeout) != 0) {
        transport.failure = ApiErrorKind::Network;
        return false;
    }
    return true;
}

void record_errno(DeadlineTransport& transport) {
    transport.failure =
        (errno == EAGAIN || errno == EWOULDBLOCK) ? ApiErrorKind::Timeout : ApiErrorKind::Network;
}

int bio_read(BIO* bio, char* out, int length) {
    BIO_clear_retry_flags(bio);
    DeadlineTransport& transport = transport_of(bio);
    for (;;) {
        if (transport.failure || !arm(transport, SO_RCVTIMEO)) {
            return -1;
        }
        const ssize_t n = recv(transport.fd, out, static_cast<std::size_t>(length), 0);
        if (n > 0) {
            return static_cast<int>(n);
        }
        if (n == 0 || errno == ESHUTDOWN) {
            transport.ended = true;
            return 0;
        }
        if (errno != EINTR) {
            record_errno(transport);
            return -1;
        }
    }
}

int bio_write(BIO* bio, const char* in, int length) {
    BIO_clear_retry_flags(bio);
    DeadlineTransport& transport = transport_of(bio);
    for (;;) {
        if (transport.failure || !arm(transport, SO_SNDTIMEO)) {
            return -1;
        }
        const ssize_t n = send(transport.fd, in, static_cast<std::size_t>(length), MSG_NOSIGNAL);
        if (n >= 0) {
            return static_cast<int>(n);
        }
        if (errno != EINTR) {
            record_errno(transport);
            return -1;
        }
    }
}

long bio_ctrl(BIO* bio, int command, long /*number*/, void* /*pointer*/) {
    switch (command) {
        case BIO_CTRL_FLUSH:
            return 1;
        case BIO_CTRL_EOF:
            return transport_of(bio).ended ? 1 : 0;
        default:
            return 0;
    }
}

BIO_METHOD* method() {
    static BIO_METHOD* const m = [] {
        BIO_METHOD* made =
            BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "deadline socket");
        if (made != nullptr) {
            BIO_meth_set_read(made, bio_read);
            BIO_meth_set_write(made, bio_write);
            BIO_meth_set_ctrl(made, bio_ctrl);
        }
        return made;
    }();
    return m;
}

}  // namespace

BIO* new_deadline_bio(DeadlineTransport& transport) {
    BIO* bio = method() == nullptr ? nullptr : BIO_new(method());
    if (bio != nullptr) {
        BIO_set_data(bio, &transport);
        BIO_set_init(bio, 1);
    }
    return bio;
}

}  // namespace velmir::api::detail
