#include "http_client.hpp"

#include <curl/curl.h>

#include <cstdlib>
#include <memory>
#include <mutex>

namespace velmir::agent {
namespace {

struct EasyFree {
    void operator()(CURL* curl) const noexcept { curl_easy_cleanup(curl); }
};
struct ListFree {
    void operator()(curl_slist* list) const noexcept { curl_slist_free_all(list); }
};

std::size_t collect(char* data, std::size_t size, std::size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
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
    HttpReply reply;
    std::unique_ptr<curl_slist, ListFree> headers;
    for (const auto& [name, value] : request.headers) {
        const std::string line = name + ": " + value;
        curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
        if (grown == nullptr) return HttpError::Failed;
        static_cast<void>(headers.release());
        headers.reset(grown);
    }
    bool ok = curl_easy_setopt(handle, CURLOPT_URL, request.url.c_str()) == CURLE_OK &&
              curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "https") == CURLE_OK &&
              curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK &&
              curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
              curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS,
                               static_cast<long>(time_limit_.count())) == CURLE_OK &&
              curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, request.method.c_str()) == CURLE_OK &&
              curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get()) == CURLE_OK &&
              curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, collect) == CURLE_OK &&
              curl_easy_setopt(handle, CURLOPT_WRITEDATA, &reply.body) == CURLE_OK;
    if (ok && !request.body.empty()) {
        ok = curl_easy_setopt(handle, CURLOPT_POSTFIELDS, request.body.data()) == CURLE_OK &&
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
    if (code != CURLE_OK) return error_of(code);
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &reply.status);
    return reply;
}

}  // namespace velmir::agent
