#include "engine/crypto_module.hpp"

#include <gtest/gtest.h>

#include <string>

namespace velmir::engine {
namespace {

struct StatusCase {
    std::string raw;
    bool fips;
    std::string version_text;
    bool certificate;
};

TEST(CryptoModule, TheCertificateFollowsTheLastWordOfTheVersionText) {
    const StatusCase cases[] = {
        {"AWS-LC FIPS 3.1.0", true, "AWS-LC FIPS 3.1.0", true},
        {"AWS-LC FIPS 3.1.0   ", true, "AWS-LC FIPS 3.1.0   ", true},
        {"AWS-LC FIPS 3.1.0\r\n", true, "AWS-LC FIPS 3.1.0\r\n", true},
        {"AWS-LC\tFIPS\t3.1.0\xE3\x80\x80", true, "AWS-LC\tFIPS\t3.1.0\xE3\x80\x80", true},
        {"FIPS\xC2\xA0"
         "3.1.0",
         true,
         "FIPS\xC2\xA0"
         "3.1.0",
         true},
        {"3.1.0", false, "3.1.0", true},
        {"AWS-LC FIPS 3.1.1", true, "AWS-LC FIPS 3.1.1", false},
        {"AWS-LC FIPS 3.1.0-rc", true, "AWS-LC FIPS 3.1.0-rc", false},
        {"AWS-LC FIPS v3.1.0", true, "AWS-LC FIPS v3.1.0", false},
        {"3.1.0 beta", true, "3.1.0 beta", false},
        {"", true, "", false},
        {" \t\n", true, " \t\n", false},
        {"OpenSSL \xFF 3.1.0", true, "OpenSSL \xEF\xBF\xBD 3.1.0", true},
        {"3.1.0\xC2", true, "3.1.0\xEF\xBF\xBD", false},
        {"a \xE0\x80\x80", true, "a \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", false},
        {"a \xED\xA0\x80", true, "a \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", false},
        {"a \xF0\x9F\x98 3.1.0", true, "a \xEF\xBF\xBD 3.1.0", true},
        {"a \xF0\x9F\x98\x80", true, "a \xF0\x9F\x98\x80", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.raw);
        const CryptoModuleStatus status = crypto_module_status_from(c.raw, c.fips);
        EXPECT_EQ(status.version_text, c.version_text);
        EXPECT_EQ(status.fips_mode, c.fips);
        EXPECT_EQ(status.certificate_name.has_value(), c.certificate);
        if (c.certificate) {
            EXPECT_EQ(*status.certificate_name, "CMVP #5298");
        }
        EXPECT_EQ(status.validated(), c.fips && c.certificate);
    }
}

struct VerdictCase {
    const char* raw;
    bool fips;
    bool development_build;
    ModuleVerdict verdict;
};

TEST(CryptoModule, ReleaseBuildsRunOnlyOnTheValidatedModuleDevelopmentBuildsWarn) {
    const VerdictCase cases[] = {
        {"AWS-LC FIPS 3.1.0", true, false, ModuleVerdict::Validated},
        {"AWS-LC FIPS 3.1.0", true, true, ModuleVerdict::Validated},
        {"AWS-LC FIPS 3.1.0", false, false, ModuleVerdict::Refused},
        {"AWS-LC FIPS 3.1.0", false, true, ModuleVerdict::UnvalidatedDevelopment},
        {"OpenSSL 3.0.19 + PQClean ML-KEM", true, false, ModuleVerdict::Refused},
        {"OpenSSL 3.0.19 + PQClean ML-KEM", false, true, ModuleVerdict::UnvalidatedDevelopment},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.raw) + (c.fips ? " fips" : "") +
                     (c.development_build ? " development" : " release"));
        EXPECT_EQ(
            crypto_module_verdict(crypto_module_status_from(c.raw, c.fips), c.development_build),
            c.verdict);
    }
}

TEST(CryptoModule, ThisMachineReportsItsCryptoLayerTruthfully) {
    const CryptoModuleStatus status = check_crypto_module();
    EXPECT_TRUE(status.version_text.starts_with("OpenSSL 3.")) << status.version_text;
    EXPECT_TRUE(status.version_text.ends_with(" + PQClean ML-KEM")) << status.version_text;
    EXPECT_FALSE(status.fips_mode);
    EXPECT_FALSE(status.certificate_name.has_value());
    EXPECT_EQ(crypto_module_verdict(status, true), ModuleVerdict::UnvalidatedDevelopment);
    EXPECT_EQ(crypto_module_verdict(status, false), ModuleVerdict::Refused);
}

}  // namespace
}  // namespace velmir::engine
