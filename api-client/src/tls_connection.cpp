#include "api-client/tls_connection.hpp"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <string>

#include "base/ossl_ptr.hpp"
#include "deadline_transport.hpp"
#include "handshake_checks.hpp"
#include "server_name.hpp"

namespace velmir::api {

struct TlsConnection::State {
    State(UniqueFd socket, Deadline deadline)
        : socket_fd(std::move(socket)),
          transport{socket_fd.get(), std::move(deadline), {}, false} {}
    State(const State&) = delete;
    State& operator=(const State&) = delete;

    UniqueFd socket_fd;
    detail::DeadlineTransport transport;
    OsslPtr<SSL> ssl;
};

namespace {

// The one place where a TLS or socket failure becomes a kind; the library's own error queue
// is dropped here so nothing of its text travels further.
ApiErrorKind classify(SSL* ssl, int ssl_error, const detail::DeadlineTransport& transport) {
    ApiErrorKind kind = ApiErrorKind::Tls;
    if (transport.failure) {
        kind = *transport.failure;
    } else if (ssl_error == SSL_ERROR_SSL &&
               SSL_get_verify_result(ssl) == X509_V_ERR_APPLICATION_VERIFICATION) {
        kind = ApiErrorKind::PinMismatch;
    } else if (transport.ended || ssl_error == SSL_ERROR_SYSCALL) {
        kind = ApiErrorKind::Network;
    }
    ERR_clear_error();
    return kind;
}

ApiResult<void> check_finished_handshake(SSL* ssl, TlsKeyExchange key_exchange) {
    const unsigned char* alpn = nullptr;
    unsigned int alpn_length = 0;
    SSL_get0_alpn_selected(ssl, &alpn, &alpn_length);
    detail::HandshakeFacts facts{std::nullopt, SSL_version(ssl), SSL_get_negotiated_group(ssl)};
    if (alpn != nullptr) {
        facts.alpn = std::string_view(reinterpret_cast<const char*>(alpn), alpn_length);
    }
    return detail::check_handshake_facts(facts, key_exchange);
}

}  // namespace

TlsConnection::TlsConnection(std::unique_ptr<State> state) : state_(std::move(state)) {}
TlsConnection::TlsConnection(TlsConnection&&) noexcept = default;
TlsConnection& TlsConnection::operator=(TlsConnection&&) noexcept = default;
TlsConnection::~TlsConnection() = default;

ApiResult<TlsConnection> TlsConnection::establish(const TlsConfiguration& configuration,
                                                  std::string_view host, UniqueFd socket,
                                                  Deadline deadline) {
    const auto form = detail::server_name_form(host);
    if (form == detail::ServerNameForm::Unusable) {
        return ApiErrorKind::InvalidAddress;
    }
    auto state = std::make_unique<State>(std::move(socket), std::move(deadline));
    state->ssl.reset(SSL_new(configuration.native()));
    BIO* bio = state->ssl == nullptr ? nullptr : detail::new_deadline_bio(state->transport);
    if (bio == nullptr) {
        ERR_clear_error();
        return ApiErrorKind::Tls;
    }
    SSL_set_bio(state->ssl.get(), bio, bio);
    // Server names are only sent for DNS names; an address is never put in SNI.
    std::string name{host};
    if (form == detail::ServerNameForm::DnsName &&
        SSL_ctrl(state->ssl.get(), SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name,
                 name.data()) != 1) {
        ERR_clear_error();
        return ApiErrorKind::Tls;
    }
    const int result = SSL_connect(state->ssl.get());
    if (result != 1) {
        return classify(state->ssl.get(), SSL_get_error(state->ssl.get(), result),
                        state->transport);
    }
    if (auto checked = check_finished_handshake(state->ssl.get(), configuration.key_exchange());
        !checked) {
        return checked.error();
    }
    return TlsConnection{std::move(state)};
}

ApiResult<void> TlsConnection::write_all(std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        std::size_t written = 0;
        const int result = SSL_write_ex(state_->ssl.get(), bytes.data(), bytes.size(), &written);
        if (result != 1) {
            return classify(state_->ssl.get(), SSL_get_error(state_->ssl.get(), result),
                            state_->transport);
        }
        bytes = bytes.subspan(written);
    }
    return {};
}

ApiResult<StreamRead> TlsConnection::read_into(std::vector<std::uint8_t>& buffer) {
    const std::size_t before = buffer.size();
    buffer.resize(before + kMaxPlaintextPerRead);
    std::size_t got = 0;
    const int result =
        SSL_read_ex(state_->ssl.get(), buffer.data() + before, kMaxPlaintextPerRead, &got);
    buffer.resize(before + (result == 1 ? got : 0));
    if (result == 1) {
        return StreamRead::Appended;
    }
    const int error = SSL_get_error(state_->ssl.get(), result);
    if (error == SSL_ERROR_ZERO_RETURN) {
        ERR_clear_error();
        return StreamRead::Ended;
    }
    return classify(state_->ssl.get(), error, state_->transport);
}

}  // namespace velmir::api
