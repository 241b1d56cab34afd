#pragma once

// Reads the Wycheproof vector files of the shared test data.

#include <cstdint>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace velmir::keys::testing {

inline nlohmann::json load_wycheproof(const std::string& name) {
    const std::string path = std::string(VELMIR_TESTDATA_DIR) + "/wycheproof/" + name;
    std::ifstream in(path);
    if (!in) throw std::runtime_error("missing test data " + path);
    return nlohmann::json::parse(in);
}

inline std::vector<std::uint8_t> unhex(const std::string& hex) {
    std::vector<std::uint8_t> out;
    out.reserve(hex.size() / 2);
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    }
    return out;
}

inline std::vector<std::uint8_t> hex_field(const nlohmann::json& test, const char* name) {
    return unhex(test.at(name).get<std::string>());
}

}  // namespace velmir::keys::testing
