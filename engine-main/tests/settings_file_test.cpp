// The settings file, the environment and the command line, through the real program's `config`.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "engine_program.hpp"

namespace velmir::test {
namespace {

// The value of one report line of `config`, or the error the run ended with.
std::string config_value(const RunResult& run, const std::string& label) {
    if (run.exit_code != 0) {
        const auto at = run.err.find("error: ");
        return at == std::string::npos ? run.err : run.err.substr(at);
    }
    const auto at = run.out.find(label);
    if (at == std::string::npos) return "(no " + label + ")";
    const auto value = at + 13;
    return run.out.substr(value, run.out.find('\n', value) - value);
}

struct FileCase {
    std::string content;
    std::string label;     // of the config line to read when the file is accepted
    std::string expected;  // its value, or the error line with its line feed
};

TEST(SettingsFile, LineRules) {
    const FileCase cases[] = {
        // Accepted forms.
        {"VELMIR_FILE_BATCH=off\r\n", "file batch:", "off"},
        {"VELMIR_FILE_BATCH=off", "file batch:", "off"},
        {"\xEF\xBB\xBF# comment\n\n \t\r\nVELMIR_CUSTODY=tpm\n", "custody:", "tpm"},
        {"\xEF\xBB\xBF", "custody:", "auto"},
        {"  # indented comment\nVELMIR_CUSTODY=dpapi\n", "custody:", "dpapi"},
        {"VELMIR_DATA_DIR=/srv/a=b c\n", "data folder:", "/srv/a=b c"},
        {"VELMIR_DATA_DIR=/srv/\xC3\xA9t\xC3\xA9\n", "data folder:", "/srv/\xC3\xA9t\xC3\xA9"},
        {"VELMIR_CUSTODY=\n", "custody:", "auto"},
        {"VELMIR_TLS_PINS=anything at all\nVELMIR_KMS_TRUSTED_KEYS=x\nKMS_SIGN_KID=k\n"
         "KMS_SIGN_PUBKEY_HEX=00\nVELMIR_PUBLISHER=p\nVELMIR_PUBLISHER_CERT_SHA256=0\n"
         "VELMIR_API_SESSION_TOKEN=t\n",
         "tls pins:", "(not set)"},
        {"VELMIR_OPERATION_AUDIT=on\nVELMIR_FILE_ENCRYPTION=off\n", "op audit:", "on"},
        // Malformed lines (kind 17), each with its line number.
        {"VELMIR_FILE_BATCH=off\r", "", "error: malformed line in the settings file (line 1)\n"},
        {"\n\n# x\nVELMIR_CUSTODY\n", "", "error: malformed line in the settings file (line 4)\n"},
        {"VELMIR_CUSTODY=\"tpm\"\n", "", "error: malformed line in the settings file (line 1)\n"},
        {"VELMIR_CUSTODY='tpm'\n", "", "error: malformed line in the settings file (line 1)\n"},
        {"VELMIR_CUSTODY= tpm\n", "", "error: malformed line in the settings file (line 1)\n"},
        {"VELMIR_CUSTODY=tpm \n", "", "error: malformed line in the settings file (line 1)\n"},
        {"VELMIR_CUSTODY=tpm\t\n", "", "error: malformed line in the settings file (line 1)\n"},
        {"VELMIR_DATA_DIR=/a\x01"
         "b\n",
         "", "error: malformed line in the settings file (line 1)\n"},
        {"VELMIR_DATA_DIR=/a\x7F\n", "", "error: malformed line in the settings file (line 1)\n"},
        {"VELMIR_DATA_DIR=/a\xC2\x85\n", "",
         "error: malformed line in the settings file (line 1)\n"},
        {"VELMIR_DATA_DIR=/a\xC2\x9F"
         "b\n",
         "", "error: malformed line in the settings file (line 1)\n"},
        {"VELMIR_CUSTODY=tpm\nVELMIR_DATA_DIR=/a\rb\n", "",
         "error: malformed line in the settings file (line 2)\n"},
        // Unknown keys (kind 15).
        {"=x\n", "", "error: unknown key in the settings file (line 1)\n"},
        {" VELMIR_CUSTODY=tpm\n", "", "error: unknown key in the settings file (line 1)\n"},
        {"VELMIR_CUSTODY =tpm\n", "", "error: unknown key in the settings file (line 1)\n"},
        {"velmir_custody=tpm\n", "", "error: unknown key in the settings file (line 1)\n"},
        {"# a\n\nVELMIR_SUITE=ML-KEM-768\n", "",
         "error: unknown key in the settings file (line 3)\n"},
        {"export VELMIR_CUSTODY=tpm\n", "", "error: unknown key in the settings file (line 1)\n"},
        // Repeated keys (kind 16): an empty value counts as given.
        {"VELMIR_CUSTODY=\nVELMIR_CUSTODY=tpm\n", "",
         "error: key repeated in the settings file (line 2)\n"},
        {"VELMIR_TLS_PINS=a\n\nVELMIR_TLS_PINS=b\n", "",
         "error: key repeated in the settings file (line 3)\n"},
        // The first bad line decides, whatever comes after it.
        {"NOPE=1\nVELMIR_CUSTODY\n", "", "error: unknown key in the settings file (line 1)\n"},
        // Not UTF-8 (kind 14).
        {"VELMIR_DATA_DIR=/\xFF\n", "", "error: the settings file cannot be read\n"},
        {"# \xED\xA0\x80\n", "", "error: the settings file cannot be read\n"},
        // Values that read but do not validate.
        {"VELMIR_CUSTODY=tpm # comment\n", "", "error: the custody must be auto, tpm or dpapi\n"},
        {"VELMIR_OPERATION_AUDIT=ON\n", "", "error: operation audit must be on or off\n"},
        {"VELMIR_FILE_ENCRYPTION=yes\n", "", "error: file encryption must be on or off\n"},
        {"VELMIR_FILE_BATCH=1\n", "", "error: file batches must be on or off\n"},
        {"VELMIR_KEM_PARAMETER_SET=ml-kem-768\n", "",
         "error: the suite must be ML-KEM-768 or ML-KEM-1024\n"},
    };
    EngineCopy copy;
    for (const auto& c : cases) {
        copy.write_file("settings.env", c.content);
        const RunResult run = run_engine(copy, {"--env-file", copy.join("settings.env"), "config"},
                                         table_environment());
        EXPECT_EQ(config_value(run, c.label), c.expected) << c.content;
    }
}

TEST(SettingsFile, WhatCanBeReadAndWhereItIsLooked) {
    EngineCopy copy;
    // Named by --env-file, the file must exist; the default one beside the program may be absent.
    const RunResult missing = run_engine(copy, {"--env-file", copy.join("none.env"), "config"});
    EXPECT_EQ(config_value(missing, ""), "error: the settings file was not found\n");
    EXPECT_EQ(run_engine(copy, {"config"}).exit_code, 0);

    // A folder, a link (even to a good file), a file too large: not readable.
    copy.write_file("good.env", "VELMIR_CUSTODY=tpm\n");
    std::filesystem::create_directory(copy.join("folder.env"));
    std::filesystem::create_symlink(copy.join("good.env"), copy.join("link.env"));
    copy.write_file("large.env", "# " + std::string(65'535, 'x') + "\n");
    for (const char* name : {"folder.env", "link.env", "large.env"}) {
        const RunResult run = run_engine(copy, {"--env-file", copy.join(name), "config"});
        EXPECT_EQ(config_value(run, ""), "error: the settings file cannot be read\n") << name;
    }
    copy.write_file("largest.env", "VELMIR_CUSTODY=tpm\n#" + std::string(65'536 - 21, 'x') + "\n");
    ASSERT_EQ(std::filesystem::file_size(copy.join("largest.env")), 65'536u);
    EXPECT_EQ(config_value(run_engine(copy, {"--env-file", copy.join("largest.env"), "config"}),
                           "custody:"),
              "tpm");

    // A settings file lies in a folder of the administrator's that others may read.
    const std::string shared = copy.join("shared");
    std::filesystem::create_directory(shared);
    ASSERT_EQ(::chmod(shared.c_str(), 0755), 0);
    std::filesystem::copy_file(copy.join("good.env"), shared + "/good.env");
    EXPECT_EQ(
        config_value(run_engine(copy, {"--env-file", shared + "/good.env", "config"}), "custody:"),
        "tpm");

    // The default file is read when no file is named, and not at all when one is.
    copy.write_file(".env", "VELMIR_CUSTODY=dpapi\n");
    EXPECT_EQ(config_value(run_engine(copy, {"config"}), "custody:"), "dpapi");
    copy.write_file(".env", "broken\n");
    EXPECT_EQ(
        config_value(run_engine(copy, {"--env-file", copy.join("good.env"), "config"}), "custody:"),
        "tpm");
    EXPECT_EQ(config_value(run_engine(copy, {"config"}), ""),
              "error: malformed line in the settings file (line 1)\n");
}

// Strongest first: the command line, the environment, the file, the default.
TEST(Settings, MergeOrder) {
    EngineCopy copy;
    copy.write_file(".env",
                    "VELMIR_DATA_DIR=/from/file\nVELMIR_KEM_PARAMETER_SET=ML-KEM-768\n"
                    "VELMIR_CUSTODY=tpm\nVELMIR_FILE_BATCH=off\n");
    Environment environment = base_environment();
    EXPECT_EQ(config_value(run_engine(copy, {"config"}, environment), "data folder:"),
              "/from/file");
    EXPECT_EQ(config_value(run_engine(copy, {"config"}, environment), "suite:"), "ML-KEM-768");

    environment["VELMIR_DATA_DIR"] = "/from/environment";
    environment["VELMIR_KEM_PARAMETER_SET"] = "ML-KEM-1024";
    environment["VELMIR_CUSTODY"] = "";  // set but empty: the file's value stays
    environment["VELMIR_FILE_BATCH"] = "on";
    const RunResult from_environment = run_engine(copy, {"config"}, environment);
    EXPECT_EQ(config_value(from_environment, "data folder:"), "/from/environment");
    EXPECT_EQ(config_value(from_environment, "suite:"), "ML-KEM-1024");
    EXPECT_EQ(config_value(from_environment, "custody:"), "tpm");
    EXPECT_EQ(config_value(from_environment, "file batch:"), "on");

    const RunResult from_command_line = run_engine(
        copy, {"--data-dir", "/from/command/line", "--suite=ML-KEM-768", "config"}, environment);
    EXPECT_EQ(config_value(from_command_line, "data folder:"), "/from/command/line");
    EXPECT_EQ(config_value(from_command_line, "suite:"), "ML-KEM-768");

    // Present and empty on the command line still wins, and fails.
    EXPECT_EQ(config_value(run_engine(copy, {"--custody=", "config"}, environment), ""),
              "error: the custody must be auto, tpm or dpapi\n");
    // The default when no source names it.
    std::filesystem::remove(copy.join(".env"));
    EXPECT_EQ(config_value(run_engine(copy, {"config"}), "data folder:"),
              "/var/lib/velmir/identity");

    // Values in the environment are taken as they are: a bad one fails.
    Environment bad = base_environment();
    bad["VELMIR_OPERATION_AUDIT"] = "ON";
    EXPECT_EQ(config_value(run_engine(copy, {"config"}, bad), ""),
              "error: operation audit must be on or off\n");
    // Variables of the build-time keys are not read.
    Environment build_keys = base_environment();
    build_keys["VELMIR_TLS_PINS"] = "not a pin";
    build_keys["VELMIR_KMS_TRUSTED_KEYS"] = "";
    EXPECT_EQ(run_engine(copy, {"config"}, build_keys).exit_code, 0);
}

TEST(Settings, TheGatewayAddress) {
    EngineCopy copy;
    Environment environment = base_environment();
    environment["VELMIR_API_BASE_URL"] = "https://gateway.example:8443/api";
    const RunResult run = run_engine(copy, {"config"}, environment);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(config_value(run, "api url:"), "https://gateway.example:8443/api");
    // The development build pins its test gateway, and shows the pin exactly as the configure
    // step wrote it for the build: standard base64 with its "=".
    std::ifstream pin_file(VELMIR_BINARY_DIR "/pki/gateway-tls.pin");
    std::string made;
    pin_file >> made;
    EXPECT_EQ(made.size(), 44u);
    EXPECT_EQ(config_value(run, "tls pins:"), made);
    EXPECT_EQ(run.out.find("\n             "), std::string::npos) << run.out;  // one pin alone

    environment["VELMIR_KEM_PARAMETER_SET"] = "ML-KEM-768";
    EXPECT_EQ(config_value(run_engine(copy, {"config"}, environment), ""),
              "error: the API gateway registers ML-KEM-1024 only: remove ML-KEM-768 or the API "
              "URL\n");
    environment["VELMIR_API_BASE_URL"] = "http://gateway.example";
    EXPECT_EQ(config_value(run_engine(copy, {"config"}, environment), ""),
              "error: the API URL must look like https://host[:port][/path]\n");
}

}  // namespace
}  // namespace velmir::test
