#pragma once
// The account behind the other end of a TCP connection over the loopback address. Any program
// of any account on the computer may connect to a loopback port; the kernel's own table of
// sockets says whose socket the connection came from.

#include <sys/types.h>

#include <optional>

namespace velmir::platform {

// The uid that owns the peer's socket of `connected_socket` (a TCP connection whose two ends are
// loopback addresses), as the kernel's socket table gives it for exactly that pair of addresses
// and ports. None whenever that cannot be told: the connection is not one over loopback, the
// table does not answer, or the peer's socket is no longer held by any program (closed, or
// lingering after its close), so whoever made it can no longer be named.
std::optional<uid_t> loopback_peer_uid(int connected_socket);

}  // namespace velmir::platform
