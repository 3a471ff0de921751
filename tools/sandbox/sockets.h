#pragma once

// What the sandbox does to connections behind the HTTP library's back: abort
// one with a reset, and end all of them when it stops.

#include <string>

namespace drova::sandbox {

// ResetConnection aborts this process's TCP connection with the given peer
// with a reset, without closing the descriptor the library holds; false when
// there is no such connection.
bool ResetConnection(const std::string& peer, int peer_port, int local_port);

// ShutdownClients ends every connection accepted on `port`.
void ShutdownClients(int port);

}  // namespace drova::sandbox
