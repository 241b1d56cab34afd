// Build-time packer: turns every file of a folder into C++ source of an AssetTable. Each file is
// stored brotli-compressed; each script file adds its SHA-256 hash to the hashes of every page;
// each HTML file gets the hashes of its own inline scripts and styles.
//
//   velmir_asset_pack --dir <folder> --out <file.cpp> --function <qualified name>
//                     [--inline-first <script>] [--inline-local-scripts]
//
// --inline-first puts the given script inline as the first element of every page's head;
// --inline-local-scripts replaces each <script src="./x.js"></script> of a page by the file's text,
// inline. Both serve frame pages that must be one self-contained file.
#include <brotli/encode.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Options {
    fs::path dir;
    fs::path out;
    std::string function;
    std::optional<fs::path> inline_first;
    bool inline_local_scripts = false;
};

// Text is joined by appending: GCC 12 at -O3 reports a false overlap in "literal" + std::string.
template <typename... Parts>
std::string joined(const Parts&... parts) {
    std::string out;
    (out.append(parts), ...);
    return out;
}

template <typename... Parts>
[[noreturn]] void fail(const Parts&... what) {
    ((std::cerr << "velmir_asset_pack: ") << ... << what) << "\n";
    std::exit(1);
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) fail("cannot read ", path.string());
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

std::string csp_hash(std::string_view text) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
    unsigned char encoded[4 * ((SHA256_DIGEST_LENGTH + 2) / 3) + 1];
    const int length = EVP_EncodeBlock(encoded, digest, SHA256_DIGEST_LENGTH);
    return "'sha256-" +
           std::string(reinterpret_cast<char*>(encoded), static_cast<std::size_t>(length)) + "'";
}

// An element of a page: where its start tag begins and ends, its attributes' text, and where its
// content ends (before the closing tag).
struct Element {
    std::size_t start;
    std::size_t content_begin;
    std::size_t content_end;
    std::size_t end;  // after the closing tag
    std::string attributes;
};

std::vector<Element> find_elements(const std::string& html, std::string_view name) {
    const std::string text = lower(html);
    const std::string open = joined("<", name);
    const std::string close = joined("</", name);
    std::vector<Element> found;
    std::size_t at = 0;
    while ((at = text.find(open, at)) != std::string::npos) {
        const char next = at + open.size() < text.size() ? text[at + open.size()] : '\0';
        if (next != '>' && !std::isspace(static_cast<unsigned char>(next))) {
            at += open.size();
            continue;
        }
        const std::size_t tag_end = text.find('>', at);
        if (tag_end == std::string::npos) fail("unterminated <", name, "> tag");
        const std::size_t content_end = text.find(close, tag_end + 1);
        if (content_end == std::string::npos) fail("<", name, "> without its end tag");
        const std::size_t end = text.find('>', content_end);
        if (end == std::string::npos) fail("unterminated end tag");
        found.push_back({at, tag_end + 1, content_end, end + 1,
                         html.substr(at + open.size(), tag_end - at - open.size())});
        at = end + 1;
    }
    return found;
}

// The value of attribute `name` in a start tag's attribute text, when present.
std::optional<std::string> attribute(const std::string& attributes, std::string_view name) {
    const std::string text = lower(attributes);
    std::size_t at = 0;
    while ((at = text.find(name, at)) != std::string::npos) {
        const bool starts = at == 0 || std::isspace(static_cast<unsigned char>(text[at - 1]));
        std::size_t after = at + name.size();
        while (after < text.size() && std::isspace(static_cast<unsigned char>(text[after])))
            ++after;
        if (!starts || (after < text.size() && text[after] != '=' &&
                        !std::isspace(static_cast<unsigned char>(text[after])))) {
            at += name.size();
            continue;
        }
        if (after >= text.size() || text[after] != '=') return std::string();
        ++after;
        while (after < text.size() && std::isspace(static_cast<unsigned char>(text[after])))
            ++after;
        if (after < text.size() && (text[after] == '"' || text[after] == '\'')) {
            const std::size_t close = attributes.find(text[after], after + 1);
            if (close == std::string::npos) fail("unterminated attribute value");
            return attributes.substr(after + 1, close - after - 1);
        }
        std::size_t end = after;
        while (end < text.size() && !std::isspace(static_cast<unsigned char>(text[end]))) ++end;
        return attributes.substr(after, end - after);
    }
    return std::nullopt;
}

std::string inline_script(std::string_view text) {
    if (lower(text).find("</script") != std::string::npos)
        fail("a script to inline holds </script");
    return joined("<script>", text, "</script>");
}

std::string prepare_page(std::string html, const fs::path& folder, const Options& options) {
    if (options.inline_local_scripts) {
        auto scripts = find_elements(html, "script");
        std::reverse(scripts.begin(), scripts.end());
        for (const auto& script : scripts) {
            const auto src = attribute(script.attributes, "src");
            if (!src || !src->starts_with("./")) continue;
            const std::string text = read_file(folder / src->substr(2));
            html.replace(script.start, script.end - script.start, inline_script(text));
        }
    }
    if (options.inline_first) {
        const std::size_t head = lower(html).find("<head>");
        if (head == std::string::npos) fail("a page without <head> cannot take the first script");
        html.insert(head + 6, inline_script(read_file(*options.inline_first)));
    }
    return html;
}

struct Hash {
    bool script;
    std::string value;
};

std::vector<Hash> inline_hashes(const std::string& html) {
    std::vector<Hash> hashes;
    for (const auto& script : find_elements(html, "script")) {
        if (attribute(script.attributes, "src")) continue;
        hashes.push_back(
            {true, csp_hash(std::string_view(html).substr(
                       script.content_begin, script.content_end - script.content_begin))});
    }
    for (const auto& style : find_elements(html, "style")) {
        hashes.push_back(
            {false, csp_hash(std::string_view(html).substr(
                        style.content_begin, style.content_end - style.content_begin))});
    }
    return hashes;
}

std::string compress(const std::string& data) {
    std::string out(BrotliEncoderMaxCompressedSize(data.size()), '\0');
    std::size_t size = out.size();
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                               data.size(), reinterpret_cast<const std::uint8_t*>(data.data()),
                               &size, reinterpret_cast<std::uint8_t*>(out.data()))) {
        fail("brotli could not compress");
    }
    out.resize(size);
    return out;
}

std::string cpp_string(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

std::string hash_list(const std::vector<Hash>& hashes) {
    std::string out;
    for (const auto& hash : hashes) {
        out += "    {velmir::shell_fw::HashKind::";
        out += hash.script ? "Script" : "Style";
        out += ", " + cpp_string(hash.value) + "},\n";
    }
    return out;
}

Options parse_options(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        auto next = [&]() -> std::string {
            if (i + 1 >= argc) fail("missing value after ", arg);
            return argv[++i];
        };
        if (arg == "--dir") {
            options.dir = next();
        } else if (arg == "--out") {
            options.out = next();
        } else if (arg == "--function") {
            options.function = next();
        } else if (arg == "--inline-first") {
            options.inline_first = fs::path(next());
        } else if (arg == "--inline-local-scripts") {
            options.inline_local_scripts = true;
        } else {
            fail("unknown argument ", arg);
        }
    }
    if (options.dir.empty() || options.out.empty() || options.function.empty()) {
        fail("usage: --dir <folder> --out <file.cpp> --function <name>");
    }
    return options;
}

}  // namespace

int main(int argc, char** argv) {
    const Options options = parse_options(argc, argv);

    std::map<std::string, std::string> files;  // table path -> content, in path order
    for (const auto& entry : fs::recursive_directory_iterator(options.dir)) {
        if (!entry.is_regular_file()) continue;
        // Appended rather than "/" + text: GCC 12 at -O3 reports a false overlap in that form.
        std::string path(1, '/');
        path += fs::relative(entry.path(), options.dir).generic_string();
        std::string content = read_file(entry.path());
        if (path.ends_with(".html"))
            content = prepare_page(std::move(content), options.dir, options);
        files.emplace(path, std::move(content));
    }
    if (files.empty()) fail("no files in ", options.dir.string());

    std::vector<Hash> every_page;
    std::map<std::string, std::vector<Hash>> per_page;
    for (const auto& [path, content] : files) {
        if (path.ends_with(".js")) every_page.push_back({true, csp_hash(content)});
        if (path.ends_with(".html")) per_page.emplace(path, inline_hashes(content));
    }

    const std::size_t split = options.function.rfind("::");
    const std::string ns = split == std::string::npos ? "" : options.function.substr(0, split);
    const std::string name =
        split == std::string::npos ? options.function : options.function.substr(split + 2);

    std::ostringstream out;
    out << "// Made by velmir_asset_pack from " << options.dir.filename().string()
        << "; do not edit.\n#include <cstdint>\n\n#include \"shell-fw/assets.hpp\"\n\nnamespace "
           "{\n\n";
    std::size_t index = 0;
    for (const auto& [path, content] : files) {
        const std::string packed = compress(content);
        out << "constexpr std::uint8_t kFile" << index++ << "[] = {";
        for (std::size_t i = 0; i < packed.size(); ++i) {
            if (i % 20 == 0) out << "\n   ";
            out << " " << static_cast<unsigned>(static_cast<unsigned char>(packed[i])) << ",";
        }
        out << "\n};\n";
    }
    out << "\nconstexpr velmir::shell_fw::AssetEntry kEntries[] = {\n";
    index = 0;
    for (const auto& [path, content] : files) {
        out << "    {" << cpp_string(path) << ", kFile" << index << ", " << content.size()
            << "},\n";
        ++index;
    }
    out << "};\n\nconstexpr velmir::shell_fw::CspHash kEveryPage[] = {\n"
        << hash_list(every_page) << "    {velmir::shell_fw::HashKind::Script, \"\"},\n};\n";
    index = 0;
    for (const auto& [path, hashes] : per_page) {
        out << "\nconstexpr velmir::shell_fw::CspHash kPage" << index++ << "[] = {\n"
            << hash_list(hashes) << "    {velmir::shell_fw::HashKind::Script, \"\"},\n};\n";
    }
    out << "\nconstexpr velmir::shell_fw::PageHashes kPerPage[] = {\n";
    index = 0;
    for (const auto& [path, hashes] : per_page) {
        out << "    {" << cpp_string(path) << ", {kPage" << index++ << ", " << hashes.size()
            << "}},\n";
    }
    out << "};\n\n}  // namespace\n\n";
    if (!ns.empty()) out << "namespace " << ns << " {\n\n";
    out << "const velmir::shell_fw::AssetTable& " << name << "() {\n"
        << "    static const velmir::shell_fw::AssetTable table{\n"
        << "        kEntries, {kEveryPage, " << every_page.size() << "}, kPerPage};\n"
        << "    return table;\n}\n";
    if (!ns.empty()) out << "\n}  // namespace " << ns << "\n";

    std::ofstream file(options.out, std::ios::binary | std::ios::trunc);
    file << out.str();
    if (!file) fail("cannot write ", options.out.string());
    return 0;
}
