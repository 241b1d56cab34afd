#include "pem_certificates.hpp"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>

#include <cstring>
#include <limits>

#include "base/ossl_ptr.hpp"

namespace velmir::api::detail {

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

}  // namespace velmir::api::detail
