#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "node_script.hpp"

namespace velmir::test {

// The loopback CONNECT proxy (tests/gateway/connect_proxy.mjs) in a Node.js child process.
class ConnectProxy {
  public:
    ConnectProxy();

    std::uint16_t port() const { return port_; }
    // "http://127.0.0.1:<port>", as `https_proxy` names it.
    std::string url() const;
    // Every tunnel asked for so far ("127.0.0.1:<port>"), in order.
    std::vector<std::string> tunnels();

  private:
    NodeScript node_;
    std::uint16_t port_ = 0;
};

}  // namespace velmir::test
