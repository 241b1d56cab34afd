#include "deadline_transport.hpp"

#include <openssl/bio.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

namespace velmir::api::detail {
namespace {

DeadlineTransport& transport_of(BIO* bio) {
    return *static_cast<DeadlineTransport*>(BIO_get_data(bio));
}

// Waits until the socket is ready for `events` (or has an error or hang-up for the receive or send
// to report), at most for the time left; false (with the failure recorded) when the deadline
// passes first. poll's timer is exact to a few milliseconds, where a socket time-out
// (SO_RCVTIMEO) rides the kernel's timer wheel and ends waits of seconds up to a quarter second
// late.
bool wait_until_ready(DeadlineTransport& transport, short events) {
    for (;;) {
        const auto left = transport.deadline.remaining();
        if (!left) {
            transport.failure = ApiErrorKind::Timeout;
            return false;
        }
        pollfd socket{transport.fd, events, 0};
        const int ready = ::poll(&socket, 1, static_cast<int>(left->count()));
        if (ready > 0) {
            return true;
        }
        if (ready == 0) {
            transport.failure = ApiErrorKind::Timeout;
            return false;
        }
        if (errno != EINTR) {
            transport.failure = ApiErrorKind::Network;
            return false;
        }
    }
}

int bio_read(BIO* bio, char* out, int length) {
    BIO_clear_retry_flags(bio);
    DeadlineTransport& transport = transport_of(bio);
    for (;;) {
        if (transport.failure || !wait_until_ready(transport, POLLIN)) {
            return -1;
        }
        const ssize_t n = recv(transport.fd, out, static_cast<std::size_t>(length), MSG_DONTWAIT);
        if (n > 0) {
            return static_cast<int>(n);
        }
        if (n == 0 || errno == ESHUTDOWN) {
            transport.ended = true;
            return 0;
        }
        // Interrupted, or ready after all for nobody: wait again for the time now left.
        if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
            transport.failure = ApiErrorKind::Network;
            return -1;
        }
    }
}

int bio_write(BIO* bio, const char* in, int length) {
    BIO_clear_retry_flags(bio);
    DeadlineTransport& transport = transport_of(bio);
    for (;;) {
        if (transport.failure || !wait_until_ready(transport, POLLOUT)) {
            return -1;
        }
        const ssize_t n =
            send(transport.fd, in, static_cast<std::size_t>(length), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n >= 0) {
            return static_cast<int>(n);
        }
        if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
            transport.failure = ApiErrorKind::Network;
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
