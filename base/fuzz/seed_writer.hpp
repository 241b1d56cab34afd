#pragma once
// What every seed maker shares: it is run by the fuzz build as
//   <maker> <seed folder> <development PKI folder>
// and writes each seed to <seed folder>/<target>/<name>. A seed that its own parser refuses stops
// the build, since a fuzzer started from it would never get past the first check.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmir::fuzz {

class SeedWriter {
  public:
    SeedWriter(int argc, char** argv) {
        if (argc != 3) {
            std::fprintf(stderr, "usage: %s <seed folder> <pki folder>\n", argv[0]);
            std::exit(2);
        }
        root_ = argv[1];
        pki_ = argv[2];
    }

    void write(std::string_view target, std::string_view name,
               std::span<const std::uint8_t> bytes) const {
        const std::filesystem::path folder = root_ / target;
        std::filesystem::create_directories(folder);
        std::ofstream out(folder / name, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
        require(out.good(), "seed written");
    }
    void write(std::string_view target, std::string_view name, std::string_view text) const {
        write(target, name,
              std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    }

    // A file of the development PKI, whole.
    std::vector<std::uint8_t> pki_file(std::string_view name) const {
        std::ifstream in(pki_ / name, std::ios::binary);
        require(in.good(), "PKI file readable");
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    std::string pki_text(std::string_view name) const {
        const auto bytes = pki_file(name);
        return {bytes.begin(), bytes.end()};
    }

    static void require(bool accepted, std::string_view what) {
        if (!accepted) {
            std::fprintf(stderr, "seed maker: not accepted: %.*s\n", static_cast<int>(what.size()),
                         what.data());
            std::exit(1);
        }
    }

  private:
    std::filesystem::path root_;
    std::filesystem::path pki_;
};

}  // namespace velmir::fuzz
