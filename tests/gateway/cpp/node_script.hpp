#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace velmir::test {

// A Node.js test peer of tests/gateway/ in a child process that speaks JSON lines: its first line
// on standard output says where it listens, then each command written to its standard input is
// answered with one line. It stops with the object, or when this process ends (the peers exit
// once their standard input closes).
class NodeScript {
  public:
    // `script` is relative to tests/gateway/.
    NodeScript(const std::string& script, const std::vector<std::string>& arguments);
    ~NodeScript();
    NodeScript(const NodeScript&) = delete;
    NodeScript& operator=(const NodeScript&) = delete;

    const nlohmann::json& first_line() const { return first_line_; }

    // Sends one command; gives its reply, and throws when the peer refused the command.
    nlohmann::json command(const nlohmann::json& request);

  private:
    std::string read_line();

    pid_t pid_ = -1;
    int to_child_ = -1;
    int from_child_ = -1;
    std::string pending_;
    nlohmann::json first_line_;
};

// The Node.js of this build, and the folder of the test peers.
std::string node_program();
std::string test_peer_dir();

}  // namespace velmir::test
