#pragma once
// A folder holding one test engine (a copy of the built program, so that it has a socket of its
// own beside it), its data folder and whatever callers a test puts there, and the frames those
// callers send.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "child_process.hpp"
#include "ipc-proto/error_code.hpp"
#include "temp_folder.hpp"

namespace velmir::test {

inline const std::string kBuild = VELMIR_BINARY_DIR;
inline const std::string kTestEngine = kBuild + "/engine/velmir-pipe-test-engine";
inline const std::string kTestClient = kBuild + "/engine/velmir-pipe-test-client";
inline const std::string kLoadClient = kBuild + "/engine/velmir-pipe-load-client";
inline const std::string kSignTool = kBuild + "/tools/velmir-sign";

Bytes read_file(const std::string& path);

// The frame of a JSON text, and of a request {"v":1,"id":...,"op":...,"args":...}.
Bytes frame_of(std::string_view body);
Bytes request(std::string_view op, std::string_view id = "req-0001", std::string_view args = "{}");
// The payload of a frame as text; "(none)" for none.
std::string text_of(const std::optional<Bytes>& frame);
// The payload of the exact reply the engine writes for this error.
std::string error_text(std::optional<std::string_view> id, ipc_proto::ErrorCode code);
// The text of every refused-caller line of the engine's log (after "warn 603N").
inline const std::string kRefusalLine = " pipe caller refused: not a signed Velmir program";

class EngineFolder {
  public:
    EngineFolder();

    std::string path(const std::string& name) const { return folder_.join(name); }
    std::string data_folder() const { return folder_.join("data"); }
    std::string socket() const { return folder_.join("velmir-engine-v1.sock"); }

    // A caller program at `name` (relative to this folder): a copy of `program`, or `bytes`.
    void put_caller(const std::string& name, const std::optional<Bytes>& bytes = std::nullopt,
                    const std::string& program = kTestClient);

    // Starts the engine and waits until it serves; as another account when `uid` is given, which
    // then owns this folder and the data folder.
    std::unique_ptr<ChildProcess> start_engine(std::vector<std::string> options = {},
                                               std::optional<unsigned> uid = std::nullopt);
    // Starts a caller of this folder, as another account when `uid` is given.
    std::unique_ptr<ChildProcess> connect(const std::string& caller,
                                          std::vector<std::string> options = {},
                                          std::optional<unsigned> uid = std::nullopt);

    std::string log() const;
    bool log_shows(std::string_view line, Milliseconds within) const;
    std::size_t log_count(std::string_view line) const;

  private:
    velmir::test::TempFolder folder_;
};

}  // namespace velmir::test
