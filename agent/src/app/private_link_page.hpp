#pragma once
// Handing the browser a link that the computer's other accounts must not see. Every account may
// read every program's arguments (/proc/<pid>/cmdline), so such a link is never given to the
// opener or the browser as one: they get the path of a small page instead, readable by this
// account alone, that sends the browser on to the link.

#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "base/secure_bytes.hpp"
#include "engine_client/command_error.hpp"

namespace velmir::agent::app {

class PrivateLinkPage {
  public:
    // Writes the page (mode 0600) into a new folder of its own (mode 0700, made where no other
    // account can take or replace it) inside `folder`, the agent's run folder (run_folder.hpp).
    // "internal" when it cannot be written.
    static Result<PrivateLinkPage, engine_client::CommandError> write(
        const std::filesystem::path& folder, std::string_view link);

    PrivateLinkPage(PrivateLinkPage&& other) noexcept;
    PrivateLinkPage& operator=(PrivateLinkPage&& other) noexcept;
    PrivateLinkPage(const PrivateLinkPage&) = delete;
    PrivateLinkPage& operator=(const PrivateLinkPage&) = delete;
    // Removes the page and its folder.
    ~PrivateLinkPage() { remove(); }

    // What the opener is given: an absolute path that tells nothing of the link.
    const std::string& path() const noexcept { return path_; }

  private:
    void remove() noexcept;
    PrivateLinkPage(std::string folder, std::string path)
        : folder_(std::move(folder)), path_(std::move(path)) {}

    std::string folder_;
    std::string path_;
};

// The page: it forwards the browser to `link` at once, and offers the link to follow by hand
// should the browser not. The link is escaped for HTML, whatever it holds.
SecureString private_link_page_text(std::string_view link);

}  // namespace velmir::agent::app
