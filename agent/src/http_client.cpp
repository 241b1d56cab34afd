#include "http_client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include "base/utf8.hpp"

namespace velmir::agent {
namespace {

struct EasyFree {
    void operator()(CURL* curl) const noexcept { curl_easy_cleanup(curl); }
};

// Header lines are wiped before the list is freed: one of them may carry the session token.
struct ListFree {
    void operator()(curl_slist* list) const noexcept {
        for (curl_slist* node = list; node != nullptr; node = node->next) {
            secure_wipe(node->data, std::strlen(node->data));
        }
        curl_slist_free_all(list);
    }
};
using HeaderList = std::unique_ptr<curl_slist, ListFree>;

constexpr std::string_view kAuthTokenHeader = "set-auth-token";

// What the client library's callbacks fill while the reply arrives.
struct Transfer {
    HttpReply reply;
    std::size_t body_limit = 0;
    bool head_done = false;  // the final reply's head is in: its status counts
    bool auth_token_seen = false;
};

bool is_header_text(std::string_view value) {
    return std::all_of(value.begin(), value.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte == '\t' || (byte >= 0x20 && byte <= 0x7E);
    });
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               const auto lower = [](char c) {
                   return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
               };
               return lower(x) == lower(y);
           });
}

std::string_view trim_blanks(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* out) {
    auto& transfer = *static_cast<Transfer*>(out);
    const std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
        // A new reply head (an interim 1xx reply comes before the final one): start afresh.
        transfer.reply.auth_token.reset();
        transfer.auth_token_seen = false;
        transfer.head_done = false;
        return line.size();
    }
    if (line == "\r\n" || line == "\n") {
        transfer.head_done = true;
        return line.size();
    }
    const auto colon = line.find(':');
    if (colon == std::string_view::npos || transfer.auth_token_seen ||
        !equals_ignoring_case(line.substr(0, colon), kAuthTokenHeader)) {
        return line.size();
    }
    transfer.auth_token_seen = true;
    const std::string_view value = trim_blanks(line.substr(colon + 1));
    if (is_header_text(value)) transfer.reply.auth_token.emplace(value);
    return line.size();
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* out) {
    auto& transfer = *static_cast<Transfer*>(out);
    const std::size_t length = size * count;
    SecureString& body = transfer.reply.body;
    if (length > transfer.body_limit - body.size()) {
        transfer.reply.body_fault = BodyFault::TooLarge;
        return 0;  // the client library stops the transfer here
    }
    body.append(data, length);
    return length;
}

HttpError error_of(CURLcode code) {
    switch (code) {
        case CURLE_OPERATION_TIMEDOUT:
            return HttpError::TimedOut;
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_CONNECT:
            return HttpError::Unreachable;
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_CERTPROBLEM:
            return HttpError::Tls;
        case CURLE_UNSUPPORTED_PROTOCOL:
            return HttpError::NotHttps;
        default:
            return HttpError::Failed;
    }
}

bool append_line(HeaderList& list, const char* line) {
    curl_slist* grown = curl_slist_append(list.get(), line);
    if (grown == nullptr) return false;
    static_cast<void>(list.release());
    list.reset(grown);
    return true;
}

// "Authorization: Bearer <token>" in a buffer that is wiped when it goes; a token is printable
// ASCII without spaces, so it can never end the header line early.
bool append_bearer(HeaderList& list, std::string_view token) {
    if (token.empty() ||
        !std::all_of(token.begin(), token.end(), [](char c) { return c > 0x20 && c < 0x7F; })) {
        return false;
    }
    SecureString line;
    line.append("Authorization: Bearer ").append(token);
    return append_line(list, line.c_str());
}

}  // namespace

HttpClient::HttpClient(std::chrono::milliseconds time_limit) : time_limit_(time_limit) {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

Result<HttpReply, HttpError> HttpClient::send(const HttpRequest& request) const {
    if (!request.url.starts_with("https://")) return HttpError::NotHttps;
    std::unique_ptr<CURL, EasyFree> curl(curl_easy_init());
    if (!curl) return HttpError::Failed;
    CURL* handle = curl.get();
    const std::string url(request.url);
    HeaderList headers;
    for (const auto& [name, value] : request.headers) {
        std::string line;
        line.append(name).append(": ").append(value);
        if (!append_line(headers, line.c_str())) return HttpError::Failed;
    }
    if (request.bearer && !append_bearer(headers, *request.bearer)) return HttpError::Failed;
    Transfer transfer;
    transfer.body_limit = request.body_limit;
    bool ok = curl_easy_setopt(handle, CURLOPT_URL, url.c_str()) == CURLE_OK &&
              curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "https") == CURLE_OK &&
              curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK &&
              curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
              curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS,
                               static_cast<long>(time_limit_.count())) == CURLE_OK &&
              curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get()) == CURLE_OK &&
              curl_easy_setopt(handle, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L) == CURLE_OK &&
              curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, on_header) == CURLE_OK &&
              curl_easy_setopt(handle, CURLOPT_HEADERDATA, &transfer) == CURLE_OK &&
              curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, on_body) == CURLE_OK &&
              curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer) == CURLE_OK;
    if (ok && request.method == HttpMethod::Post) {
        ok = curl_easy_setopt(handle, CURLOPT_POST, 1L) == CURLE_OK &&
             // Never null: the client library would then wait for a read callback instead.
             curl_easy_setopt(handle, CURLOPT_POSTFIELDS,
                              request.body.empty() ? "" : request.body.data()) == CURLE_OK &&
             curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE,
                              static_cast<curl_off_t>(request.body.size())) == CURLE_OK;
    }
    // The standard variable of a test or private CA: OpenSSL honours it, the client library's own
    // bundle setting would not.
    if (const char* ca_file = std::getenv("SSL_CERT_FILE"); ok && ca_file != nullptr && *ca_file) {
        ok = curl_easy_setopt(handle, CURLOPT_CAINFO, ca_file) == CURLE_OK;
    }
    if (!ok) return HttpError::Failed;
    const CURLcode code = curl_easy_perform(handle);
    HttpReply& reply = transfer.reply;
    if (code != CURLE_OK && !transfer.head_done) return error_of(code);
    if (curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &reply.status) != CURLE_OK) {
        return HttpError::Failed;
    }
    if (code != CURLE_OK && reply.body_fault == BodyFault::None) {
        reply.body_fault = BodyFault::Unreadable;
    } else if (reply.body_fault == BodyFault::None && !is_valid_utf8(reply.body)) {
        reply.body_fault = BodyFault::NotUtf8;
    }
    return std::move(reply);
}

}  // namespace velmir::agent
