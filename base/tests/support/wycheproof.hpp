#pragma once

// Reads the Wycheproof vector files of the shared test data.

#include <fstream>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "base/bytes.hpp"
#include "base/hex.hpp"

namespace velmir::test {

inline nlohmann::json load_wycheproof(const std::string& name) {
    const std::string path = std::string(VELMIR_TESTDATA_DIR) + "/wycheproof/" + name;
    std::ifstream in(path);
    if (!in) throw std::runtime_error("missing test data " + path);
    return nlohmann::json::parse(in);
}

// Test data that is not hex stops the test with an exception.
inline Bytes unhex(const std::string& hex) {
    return from_hex(hex).value();
}

inline Bytes hex_field(const nlohmann::json& test, const char* name) {
    return unhex(test.at(name).get<std::string>());
}

}  // namespace velmir::test
