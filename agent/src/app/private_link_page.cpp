#include "app/private_link_page.hpp"

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <utility>

#include "platform/private_files.hpp"

namespace velmir::agent::app {
namespace {

constexpr std::string_view kPageName = "sign-in.html";
constexpr std::string_view kTitle = "Opening the Velmir sign-in";

void append_escaped(SecureString& out, std::string_view text) {
    for (const char c : text) {
        switch (c) {
            case '&':
                out.append("&amp;");
                break;
            case '"':
                out.append("&quot;");
                break;
            case '\'':
                out.append("&#39;");
                break;
            case '<':
                out.append("&lt;");
                break;
            case '>':
                out.append("&gt;");
                break;
            default:
                out.push_back(c);
        }
    }
}

// mkdtemp makes the folder new (never one that exists, never through a link) and private, so the
// page inside cannot be read, swapped or planted by another account.
std::optional<std::string> make_page_folder(const std::filesystem::path& base) {
    if (base.empty()) return std::nullopt;
    std::string pattern = (base / "sign-in-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return std::nullopt;
    return pattern;
}

}  // namespace

SecureString private_link_page_text(std::string_view link) {
    SecureString page;
    page.append("<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\">")
        .append("<meta name=\"referrer\" content=\"no-referrer\">")
        .append("<meta http-equiv=\"refresh\" content=\"0;url=");
    append_escaped(page, link);
    page.append("\"><title>")
        .append(kTitle)
        .append(
            "</title><style>body{font-family:system-ui,sans-serif;max-width:32rem;margin:4rem "
            "auto;padding:0 1rem;color:#1f2933}h1{font-size:1.25rem}a{color:#1a4fb8}</style>"
            "</head><body><h1>")
        .append(kTitle)
        .append("</h1><p>If the sign-in page does not open, <a href=\"");
    append_escaped(page, link);
    page.append("\">continue to it here</a>.</p></body></html>");
    return page;
}

Result<PrivateLinkPage, engine_client::CommandError> PrivateLinkPage::write(
    const std::filesystem::path& base, std::string_view link) {
    auto folder = make_page_folder(base);
    if (!folder) return engine_client::command_error(ipc_proto::ErrorCode::internal);
    std::string path = *folder + "/" + std::string(kPageName);
    PrivateLinkPage page(std::move(*folder), std::move(path));
    const SecureString text = private_link_page_text(link);
    if (!platform::write_new_file(
            page.path_, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()})) {
        return engine_client::command_error(
            ipc_proto::ErrorCode::internal);  // `page` removes what it made
    }
    return page;
}

PrivateLinkPage::PrivateLinkPage(PrivateLinkPage&& other) noexcept
    : folder_(std::exchange(other.folder_, {})), path_(std::exchange(other.path_, {})) {}

PrivateLinkPage& PrivateLinkPage::operator=(PrivateLinkPage&& other) noexcept {
    if (this != &other) {
        remove();
        folder_ = std::exchange(other.folder_, {});
        path_ = std::exchange(other.path_, {});
    }
    return *this;
}

void PrivateLinkPage::remove() noexcept {
    if (!path_.empty()) ::unlink(path_.c_str());
    if (!folder_.empty()) ::rmdir(folder_.c_str());
    path_.clear();
    folder_.clear();
}

}  // namespace velmir::agent::app
