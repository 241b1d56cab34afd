/*
 * Starts the proxy peer, takes its port from the peer's first output line and asks for tunnels
 * over the same pipes.
 */
#include "connect_proxy.hpp"

namespace velmir::test {

ConnectProxy::ConnectProxy() : node_("connect_proxy.mjs", {}) {
    port_ = node_.first_line().at("port").get<std::uint16_t>();
}

std::string ConnectProxy::url() const {
    return "http://127.0.0.1:" + std::to_string(port_);
}

std::vector<std::string> ConnectProxy::tunnels() {
    return node_.command({{"op", "tunnels"}}).at("tunnels").get<std::vector<std::string>>();
}

}  // namespace velmir::test
