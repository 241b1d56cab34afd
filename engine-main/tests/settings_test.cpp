// The validation rules of the settings, on their own.
#include "settings.hpp"

#include <gtest/gtest.h>

#include "local_commands.hpp"

namespace velmir::engine_main {
namespace {

using namespace std::string_literals;

// The SHA-256 of "abc"; 32 bytes of 0xFF, written with "/" alone; 32 zero bytes.
constexpr std::string_view kPinA = "ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0=";
constexpr std::string_view kPinB = "//////////////////////////////////////////8=";
constexpr std::string_view kPinC = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=";

std::string pins(std::initializer_list<std::string_view> list) {
    std::string text;
    for (auto pin : list) text += (text.empty() ? "" : ",") + std::string(pin);
    return text;
}

TEST(ApiBaseUrl, Rules) {
    const struct {
        std::string url;
        bool valid;
    } cases[] = {
        {"https://gateway.example", true},
        {"https://a", true},
        {"https://a.b", true},
        {"https://gw-1.example.org:443/api/v1/", true},
        {"https://127.0.0.1:8443", true},
        {"https://h:1", true},
        {"https://h:65535", true},
        {"https://h:00080", true},
        {"https://h/p@th/ok", true},
        {"https://" + std::string(63, 'a') + ".b", true},
        {"https://" + std::string(64, 'a') + ".b", false},
        {"https://" + std::string(63, 'a') + "." + std::string(63, 'b') + "." +
             std::string(63, 'c') + "." + std::string(61, 'd'),
         true},  // 253 bytes of host
        {"https://" + std::string(63, 'a') + "." + std::string(63, 'b') + "." +
             std::string(63, 'c') + "." + std::string(62, 'd'),
         false},  // 254
        {"https://h/" + std::string(2048 - 10, 'p'), true},
        {"https://h/" + std::string(2048 - 9, 'p'), false},
        {"https://", false},
        {"https:/h", false},
        {"http://gateway.example", false},
        {"HTTPS://gateway.example", false},
        {"https://h:0", false},
        {"https://h:65536", false},
        {"https://h:+443", false},
        {"https://h:", false},
        {"https://h:123456", false},
        {"https://h:1:2", false},
        {"https://user@h", false},
        {"https://h?q=1", false},
        {"https://h/p?q", false},
        {"https://h#f", false},
        {"https://h\\p", false},
        {"https://-h.example", false},
        {"https://h-.example", false},
        {"https://h.example.", false},
        {"https://h..example", false},
        {"https://.h", false},
        {"https://h_1.example", false},
        {"https://h .example", false},
        {"https://h/a b", false},
        {"https://h/\xC3\xA9", false},
        {"https://h/\x7F", false},
        {"https://:443", false},
        {"https:///path", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_valid_api_base_url(c.url), c.valid) << c.url;
}

TEST(BuildTlsPins, Rules) {
    EXPECT_EQ(parse_build_tls_pins("").value().size(), 0u);
    const auto one = parse_build_tls_pins(kPinA);
    ASSERT_TRUE(one);
    const api_client::TlsPin abc = {0xba, 0x78, 0x16, 0xbf, 0x8f, 0x01, 0xcf, 0xea,
                                    0x41, 0x41, 0x40, 0xde, 0x5d, 0xae, 0x22, 0x23,
                                    0xb0, 0x03, 0x61, 0xa3, 0x96, 0x17, 0x7a, 0x9c,
                                    0xb4, 0x10, 0xff, 0x61, 0xf2, 0x00, 0x15, 0xad};
    EXPECT_EQ(one.value(), std::vector<api_client::TlsPin>{abc});
    const auto two = parse_build_tls_pins(pins({kPinB, kPinC}));
    ASSERT_TRUE(two);
    api_client::TlsPin ones{};
    ones.fill(0xFF);
    EXPECT_EQ(two.value(), (std::vector<api_client::TlsPin>{ones, api_client::TlsPin{}}));

    const std::string a(kPinA);
    // kPinA with `count` characters at `at` replaced, its length kept.
    const auto replaced = [&a](std::size_t at, std::size_t count, const std::string& with) {
        return a.substr(0, at) + with + a.substr(at + count);
    };
    const struct {
        std::string text;
        ConfigErrorKind kind;
    } failures[] = {
        // One entry of the wrong form.
        {a.substr(0, 43), ConfigErrorKind::TlsPinForm},             // without its "="
        {a + "=", ConfigErrorKind::TlsPinForm},                     // 45 characters
        {"A" + a, ConfigErrorKind::TlsPinForm},                     // 45 characters
        {a.substr(1), ConfigErrorKind::TlsPinForm},                 // 43 characters
        {a.substr(0, 42) + "==", ConfigErrorKind::TlsPinForm},      // 31 bytes, padded
        {a.substr(0, 42) + "1=", ConfigErrorKind::TlsPinForm},      // bits past the 32nd byte
        {std::string(43, 'A') + "A", ConfigErrorKind::TlsPinForm},  // 44 characters, no "="
        {"ungWv48Bz-pBQUDeXa4iI7ADYaOWF3qctBD_YfIAFa0=", ConfigErrorKind::TlsPinForm},  // base64url
        {"ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0 ", ConfigErrorKind::TlsPinForm},
        {" ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0=", ConfigErrorKind::TlsPinForm},
        {replaced(28, 1, "="), ConfigErrorKind::TlsPinForm},
        {replaced(28, 1, "."), ConfigErrorKind::TlsPinForm},
        {replaced(28, 1, "\0"s), ConfigErrorKind::TlsPinForm},
        {replaced(28, 2, "\xC3\xA9"), ConfigErrorKind::TlsPinForm},  // same length, not ASCII
        {"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
         ConfigErrorKind::TlsPinForm},  // the digest in hexadecimal
        {"=", ConfigErrorKind::TlsPinForm},
        // The list.
        {pins({kPinA, ""}), ConfigErrorKind::TlsPinForm},
        {"," + a, ConfigErrorKind::TlsPinForm},
        {a + ";" + std::string(kPinB), ConfigErrorKind::TlsPinForm},
        {a + ", " + std::string(kPinB), ConfigErrorKind::TlsPinForm},
        {pins({kPinA, kPinA}), ConfigErrorKind::RepeatedTlsPin},
        {pins({kPinA, kPinB, kPinA}), ConfigErrorKind::RepeatedTlsPin},
        {pins({kPinA, kPinB, kPinC}), ConfigErrorKind::TooManyTlsPins},
        {pins({kPinA, kPinB, "bad"}), ConfigErrorKind::TlsPinForm},
    };
    for (const auto& f : failures) {
        const auto parsed = parse_build_tls_pins(f.text);
        ASSERT_FALSE(parsed) << f.text;
        EXPECT_EQ(parsed.error().kind, f.kind) << f.text;
    }
    EXPECT_EQ(config_error_message({ConfigErrorKind::TlsPinForm}),
              "each TLS pin must be the base64 (with =) of a 32-byte SHA-256 hash, 44 characters");
}

TEST(BuildTlsPins, TheConfigReportShowsThePinsAsTheBuildTakesThem) {
    SettingsLayer layer;
    layer.data_folder = "/d";
    layer.api_base_url = "https://gateway.example";
    const std::string given = pins({kPinA, kPinB});
    const auto settings = validate_settings(layer, given);
    ASSERT_TRUE(settings);
    const std::string report = print_config(settings.value(), {});
    const std::string shown = "tls pins:    " + std::string(kPinA) + "\n" + std::string(13, ' ') +
                              std::string(kPinB) + "\n";
    EXPECT_NE(report.find(shown), std::string::npos) << report;
}

TEST(ValidateSettings, DefaultsAndTheOrderOfFailures) {
    const auto defaults = validate_settings({}, kPinA);
    ASSERT_TRUE(defaults);
    EXPECT_EQ(defaults.value().data_folder, "/var/lib/velmir/identity");
    EXPECT_EQ(defaults.value().suite, key_provider::MlKemSuite::MlKem1024);
    EXPECT_EQ(defaults.value().custody_policy, key_provider::CustodyPolicy::Auto);
    EXPECT_FALSE(defaults.value().operation_audit);
    EXPECT_TRUE(defaults.value().file_encryption);
    EXPECT_TRUE(defaults.value().file_batch);
    EXPECT_FALSE(defaults.value().gateway);

    // The first failing rule decides: pins, data folder, suite, custody, URL, then the switches.
    SettingsLayer layer;
    layer.data_folder = "";
    layer.suite = "ML-KEM-512";
    layer.custody = "hsm";
    layer.api_base_url = "ftp://x";
    layer.operation_audit = "maybe";
    EXPECT_EQ(validate_settings(layer, "bad").error().kind, ConfigErrorKind::TlsPinForm);
    EXPECT_EQ(validate_settings(layer, kPinA).error().kind, ConfigErrorKind::EmptyDataFolder);
    layer.data_folder = "/d";
    EXPECT_EQ(validate_settings(layer, kPinA).error().kind, ConfigErrorKind::Suite);
    layer.suite = "ML-KEM-768";
    EXPECT_EQ(validate_settings(layer, kPinA).error().kind, ConfigErrorKind::Custody);
    layer.custody = "os_store";
    EXPECT_EQ(validate_settings(layer, kPinA).error().kind, ConfigErrorKind::ApiUrl);
    layer.api_base_url = "https://gateway.example";
    EXPECT_EQ(validate_settings(layer, "").error().kind, ConfigErrorKind::NoTlsPins);
    EXPECT_EQ(validate_settings(layer, kPinA).error().kind, ConfigErrorKind::SuiteForGateway);
    layer.suite.reset();
    EXPECT_EQ(validate_settings(layer, kPinA).error().kind, ConfigErrorKind::OperationAudit);
    layer.operation_audit = "on";
    layer.file_encryption = "";
    EXPECT_EQ(validate_settings(layer, kPinA).error().kind, ConfigErrorKind::FileEncryption);
    layer.file_encryption = "off";
    layer.file_batch = "Off";
    EXPECT_EQ(validate_settings(layer, kPinA).error().kind, ConfigErrorKind::FileBatch);
    layer.file_batch = "off";

    const auto settings = validate_settings(layer, pins({kPinA, kPinB}));
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings.value().custody_policy, key_provider::CustodyPolicy::OsStore);
    ASSERT_TRUE(settings.value().gateway);
    EXPECT_EQ(settings.value().gateway->base_url, "https://gateway.example");
    EXPECT_EQ(settings.value().gateway->pins.size(), 2u);
    EXPECT_TRUE(settings.value().operation_audit);
    EXPECT_FALSE(settings.value().file_encryption);
    EXPECT_FALSE(settings.value().file_batch);
}

TEST(ConfigError, MessagesCarryTheLineNumber) {
    EXPECT_EQ(config_error_message({ConfigErrorKind::UnknownKey, 12}),
              "unknown key in the settings file (line 12)");
    EXPECT_EQ(config_error_message({ConfigErrorKind::RepeatedKey, 1}),
              "key repeated in the settings file (line 1)");
    EXPECT_EQ(config_error_message({ConfigErrorKind::MalformedLine, 65536}),
              "malformed line in the settings file (line 65536)");
}

TEST(Environment, EmptyOrNotUtf8CountsAsAbsent) {
    const EnvironmentLookup lookup = [](const char* name) -> std::optional<std::string> {
        const std::string_view n = name;
        if (n == "VELMIR_DATA_DIR") return std::string("/e");
        if (n == "VELMIR_CUSTODY") return std::string("");
        if (n == "VELMIR_KEM_PARAMETER_SET") return std::string("ML-KEM-\xFF");
        if (n == "VELMIR_FILE_BATCH") return std::string(" off");
        return std::nullopt;
    };
    SettingsLayer expected;
    expected.data_folder = "/e";
    expected.file_batch = " off";
    EXPECT_EQ(environment_layer(lookup), expected);
}

}  // namespace
}  // namespace velmir::engine_main
