#include "certificate_check.hpp"

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <vector>

#include "api-client/gateway_text.hpp"
#include "base/hex.hpp"
#include "base/utf8.hpp"
#include "text_checks.hpp"

namespace velmir::api_client::detail {

std::optional<std::vector<std::vector<std::uint8_t>>> read_pem_certificates(std::string_view pem) {
    if (pem.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
        return std::nullopt;
    }
    OsslPtr<BIO> bio{BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()))};
    if (bio == nullptr) {
        return std::nullopt;
    }
    std::vector<std::vector<std::uint8_t>> certificates;
    for (;;) {
        char* raw_name = nullptr;
        char* raw_header = nullptr;
        unsigned char* raw_data = nullptr;
        long length = 0;
        const int read = PEM_read_bio(bio.get(), &raw_name, &raw_header, &raw_data, &length);
        const OsslMemory<char> name{raw_name};
        const OsslMemory<char> header{raw_header};
        const OsslMemory<unsigned char> data{raw_data};
        if (read != 1) {
            // Only "no further section starts" is the clean end of the text.
            const unsigned long error = ERR_peek_last_error();
            const bool clean_end =
                ERR_GET_LIB(error) == ERR_LIB_PEM && ERR_GET_REASON(error) == PEM_R_NO_START_LINE;
            ERR_clear_error();
            if (!clean_end) {
                return std::nullopt;
            }
            return certificates;
        }
        if (std::strcmp(name.get(), PEM_STRING_X509) == 0) {
            certificates.emplace_back(data.get(), data.get() + length);
        }
    }
}

OsslPtr<X509> read_x509_der(std::span<const std::uint8_t> der) {
    const unsigned char* cursor = der.data();
    OsslPtr<X509> certificate{d2i_X509(nullptr, &cursor, static_cast<long>(der.size()))};
    if (certificate == nullptr || cursor != der.data() + der.size()) {
        ERR_clear_error();
        return nullptr;
    }
    return certificate;
}

std::optional<std::vector<std::uint8_t>> certificate_public_key_der(
    std::span<const std::uint8_t> der) {
    const OsslPtr<X509> certificate = read_x509_der(der);
    if (certificate == nullptr) {
        return std::nullopt;
    }
    unsigned char* spki = nullptr;
    const int length = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(certificate.get()), &spki);
    if (length <= 0) {
        ERR_clear_error();
        return std::nullopt;
    }
    std::vector<std::uint8_t> out(spki, spki + length);
    OPENSSL_free(spki);
    return out;
}

}  // namespace velmir::api_client::detail

namespace velmir::api_client {

std::optional<DerElement> read_der_tlv(DerReader& reader) {
    const DerBytes in = reader.rest;
    if (in.size() < 2) return std::nullopt;
    const std::uint8_t tag = in[0];
    std::size_t length = in[1];
    std::size_t header = 2;
    if (length == 0x81) {
        if (in.size() < 3 || in[2] < 0x80) return std::nullopt;
        length = in[2];
        header = 3;
    } else if (length == 0x82) {
        if (in.size() < 4) return std::nullopt;
        length = std::size_t{in[2]} << 8 | in[3];
        if (length < 0x100) return std::nullopt;
        header = 4;
    } else if (length > 0x7F) {
        return std::nullopt;
    }
    if (in.size() - header < length) return std::nullopt;
    reader.rest = in.subspan(header + length);
    return DerElement{tag, in.subspan(header, length)};
}

std::optional<DerBytes> read_der_expected(DerReader& reader, std::uint8_t tag) {
    const auto element = read_der_tlv(reader);
    if (!element) {
        reader.rest = {};
        return std::nullopt;
    }
    if (element->tag != tag) return std::nullopt;
    return element->content;
}

std::optional<DerBytes> read_der_exact(DerBytes bytes, std::uint8_t tag) {
    DerReader reader{bytes};
    const auto content = read_der_expected(reader, tag);
    if (!content || !reader.empty()) return std::nullopt;
    return content;
}

namespace {

constexpr std::uint8_t kBoolean = 0x01;
constexpr std::uint8_t kInteger = 0x02;
constexpr std::uint8_t kBitString = 0x03;
constexpr std::uint8_t kOctetString = 0x04;
constexpr std::uint8_t kOid = 0x06;
constexpr std::uint8_t kUtf8String = 0x0C;
constexpr std::uint8_t kPrintableString = 0x13;
constexpr std::uint8_t kSequence = 0x30;
constexpr std::uint8_t kSet = 0x31;
constexpr std::uint8_t kUri = 0x86;
constexpr std::uint8_t kVersionTag = 0xA0;
constexpr std::uint8_t kExtensionsTag = 0xA3;

constexpr std::array<std::uint8_t, 3> kKeyUsageOid = {0x55, 0x1D, 0x0F};
constexpr std::array<std::uint8_t, 3> kSubjectAltNameOid = {0x55, 0x1D, 0x11};
constexpr std::array<std::uint8_t, 3> kBasicConstraintsOid = {0x55, 0x1D, 0x13};
constexpr std::array<std::uint8_t, 3> kExtendedKeyUsageOid = {0x55, 0x1D, 0x25};
constexpr std::array<std::uint8_t, 3> kCommonNameOid = {0x55, 0x04, 0x03};
constexpr std::array<std::uint8_t, 8> kClientAuthOid = {0x2B, 0x06, 0x01, 0x05,
                                                        0x05, 0x07, 0x03, 0x02};
constexpr std::array<std::uint8_t, 2> kDigitalSignatureOnly = {0x07, 0x80};

bool same(DerBytes a, std::span<const std::uint8_t> b) {
    return std::ranges::equal(a, b);
}

bool same_text(DerBytes a, std::string_view b) {
    return std::ranges::equal(
        a, b, [](std::uint8_t x, char y) { return x == static_cast<std::uint8_t>(y); });
}

std::string_view as_text(DerBytes bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Fills the watched extension's slot; a second one of the same kind refuses the certificate.
bool take_extension(std::optional<DerBytes>& slot, DerBytes value) {
    if (slot) return false;
    slot = value;
    return true;
}

bool read_extensions(DerBytes sequence, CertificateFields& fields) {
    DerReader list{sequence};
    while (!list.empty()) {
        const auto extension = read_der_expected(list, kSequence);
        if (!extension) return false;
        DerReader parts{*extension};
        const auto oid = read_der_expected(parts, kOid);
        if (!oid) return false;
        auto next = read_der_tlv(parts);
        if (next && next->tag == kBoolean) next = read_der_tlv(parts);
        if (!next || next->tag != kOctetString || !parts.empty()) return false;
        const DerBytes value = next->content;
        bool ok = true;
        if (same(*oid, kKeyUsageOid)) {
            ok = take_extension(fields.key_usage, value);
        } else if (same(*oid, kSubjectAltNameOid)) {
            ok = take_extension(fields.subject_alt_name, value);
        } else if (same(*oid, kBasicConstraintsOid)) {
            ok = take_extension(fields.basic_constraints, value);
        } else if (same(*oid, kExtendedKeyUsageOid)) {
            ok = take_extension(fields.extended_key_usage, value);
        }
        if (!ok) return false;
    }
    return true;
}

bool read_validity(DerBytes validity, CertificateFields& fields) {
    DerReader times{validity};
    const auto first = read_der_tlv(times);
    const auto second = first ? read_der_tlv(times) : std::nullopt;
    if (!second) return false;
    const auto not_before = x509_time_to_unix(first->tag, first->content);
    const auto not_after = x509_time_to_unix(second->tag, second->content);
    if (!not_before || !not_after) return false;
    fields.not_before = *not_before;
    fields.not_after = *not_after;
    return true;
}

// A certificate nests about seven deep; anything much deeper is no certificate.
constexpr int kMaxNesting = 16;

// Each element is read with the shortest-length rule, and so is every element inside a
// constructed one, down to the primitive ones.
bool strict_der(DerBytes elements, int depth) {
    DerReader reader{elements};
    while (!reader.empty()) {
        const auto element = read_der_tlv(reader);
        if (!element) return false;
        const bool constructed = (element->tag & 0x20) != 0;
        if (constructed && (depth == 0 || !strict_der(element->content, depth - 1))) return false;
    }
    return true;
}

}  // namespace

std::optional<CertificateFields> read_certificate_fields(DerBytes der) {
    if (!strict_der(der, kMaxNesting)) return std::nullopt;
    const auto certificate = read_der_exact(der, kSequence);
    if (!certificate) return std::nullopt;
    DerReader outer{*certificate};
    const auto tbs = read_der_expected(outer, kSequence);
    if (!tbs) return std::nullopt;
    DerReader in{*tbs};
    CertificateFields fields;
    const auto version = read_der_expected(in, kVersionTag);
    const auto serial = read_der_expected(in, kInteger);
    const auto algorithm = read_der_expected(in, kSequence);
    const auto issuer = read_der_expected(in, kSequence);
    const auto validity = read_der_expected(in, kSequence);
    const auto subject = read_der_expected(in, kSequence);
    const DerBytes key_and_rest = in.rest;
    const auto key = read_der_expected(in, kSequence);
    if (!version || !serial || !algorithm || !issuer || !validity || !subject || !key) {
        return std::nullopt;
    }
    const auto extensions_block = read_der_exact(in.rest, kExtensionsTag);
    const auto extensions =
        extensions_block ? read_der_exact(*extensions_block, kSequence) : std::nullopt;
    if (!extensions) return std::nullopt;
    fields.serial = *serial;
    fields.subject = *subject;
    fields.public_key = key_and_rest.first(key_and_rest.size() - in.rest.size());
    if (!read_validity(*validity, fields) || !read_extensions(*extensions, fields)) {
        return std::nullopt;
    }
    return fields;
}

std::optional<std::int64_t> x509_time_to_unix(std::uint8_t tag, DerBytes bytes) {
    const std::string_view text = as_text(bytes);
    if (!is_valid_utf8(text) || text.empty() || text.back() != 'Z') return std::nullopt;
    std::string full;
    if (tag == 0x17 && text.size() == 13) {
        full = (text.substr(0, 2) < "50" ? "20" : "19") + std::string(text.substr(0, 12));
    } else if (tag == 0x18 && text.size() == 15) {
        full = std::string(text.substr(0, 14));
    } else {
        return std::nullopt;
    }
    const std::string rfc3339 = full.substr(0, 4) + "-" + full.substr(4, 2) + "-" +
                                full.substr(6, 2) + "T" + full.substr(8, 2) + ":" +
                                full.substr(10, 2) + ":" + full.substr(12, 2) + "Z";
    return parse_rfc3339_utc(rfc3339);
}

std::optional<std::string> serial_to_hex(DerBytes content) {
    if (content.empty()) return std::nullopt;
    if (content.size() > 1 && content[0] == 0x00) {
        if ((content[1] & 0x80) == 0) return std::nullopt;
    } else if ((content[0] & 0x80) != 0) {
        return std::nullopt;
    }
    const std::string hex = to_hex(content);
    const std::size_t first = hex.find_first_not_of('0');
    if (first == std::string::npos) return std::nullopt;
    return hex.substr(first);
}

bool check_certificate_names(const CertificateFields& fields, std::string_view device_id) {
    if (!fields.subject_alt_name) return false;
    const auto names = read_der_exact(*fields.subject_alt_name, kSequence);
    const auto uri = names ? read_der_exact(*names, kUri) : std::nullopt;
    if (!uri || !same_text(*uri, "urn:velmir:device:" + std::string(device_id))) return false;

    const auto set = read_der_exact(fields.subject, kSet);
    const auto attribute = set ? read_der_exact(*set, kSequence) : std::nullopt;
    if (!attribute) return false;
    DerReader parts{*attribute};
    const auto oid = read_der_expected(parts, kOid);
    if (!oid || !same(*oid, kCommonNameOid)) return false;
    const auto value = read_der_tlv(parts);
    return value && parts.empty() &&
           (value->tag == kPrintableString || value->tag == kUtf8String) &&
           same_text(value->content, device_id);
}

bool check_client_auth_usage(const CertificateFields& fields) {
    if (!fields.extended_key_usage || !fields.key_usage) return false;
    const auto purposes = read_der_exact(*fields.extended_key_usage, kSequence);
    const auto purpose = purposes ? read_der_exact(*purposes, kOid) : std::nullopt;
    if (!purpose || !same(*purpose, kClientAuthOid)) return false;
    const auto usage = read_der_exact(*fields.key_usage, kBitString);
    if (!usage || !same(*usage, kDigitalSignatureOnly)) return false;
    if (!fields.basic_constraints) return true;
    const auto constraints = read_der_exact(*fields.basic_constraints, kSequence);
    if (!constraints) return false;
    if (constraints->empty()) return true;
    DerReader parts{*constraints};
    const auto first = read_der_tlv(parts);
    if (!first) return false;
    if (first->tag != kBoolean) return true;
    return first->content.size() == 1 && first->content[0] == 0x00;
}

ApiResult<void> check_issued_certificate(std::string_view pem, const CertificateClaims& claims,
                                         std::string_view device_id, DerBytes expected_key) {
    // The first CERTIFICATE section is the one issued; later ones are ignored, yet the whole
    // text must be valid PEM, as it is stored and later offered as the client certificate.
    const auto sections = detail::read_pem_certificates(pem);
    if (!sections || sections->empty()) return ApiErrorKind::MalformedResponse;
    const std::vector<std::uint8_t>& der = sections->front();
    // Read by the TLS library too, as it will be when presented; the key compared is the one
    // the certificate itself holds, not the library's encoding of it.
    if (detail::read_x509_der(der) == nullptr) return ApiErrorKind::MalformedResponse;
    const auto fields = read_certificate_fields(der);
    if (!fields) return ApiErrorKind::MalformedResponse;

    if (!std::ranges::equal(fields->public_key, expected_key)) {
        return ApiErrorKind::ResponseMismatch;
    }
    const auto serial = serial_to_hex(fields->serial);
    if (!serial || *serial != claims.serial_number) return ApiErrorKind::ResponseMismatch;
    if (fields->not_before != claims.not_before || fields->not_after != claims.not_after) {
        return ApiErrorKind::ResponseMismatch;
    }
    if (!check_certificate_names(*fields, device_id) || !check_client_auth_usage(*fields)) {
        return ApiErrorKind::ResponseMismatch;
    }
    return {};
}

}  // namespace velmir::api_client
