#pragma once

// Reads the Wycheproof vector files of the shared test data.

#include <cstdint>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "hex.hpp"

namespace velmir::keys::testing {

inline nlohmann::json load_wycheproof(const std::string& name) {
    const std::string path = std::string(VELMIR_TESTDATA_DIR) + "/wycheproof/" + name;
    std::ifstream in(path);
    if (!in) throw std::runtime_error("missing test data " + path);
    return nlohmann::json::parse(in);
}

// Test data that is not hex stops the test with an exception.
inline std::vector<std::uint8_t> unhex(const std::string& hex) {
    return from_hex(hex).value();
}

inline std::vector<std::uint8_t> hex_field(const nlohmann::json& test, const char* name) {
    return unhex(test.at(name).get<std::string>());
}

}  // namespace velmir::keys::testing
