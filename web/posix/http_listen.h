// The listening sockets: one for each of the server's loops, all on the same address and port
// (SO_REUSEPORT), so that the system spreads the new connections over the loops.
#pragma once

#include <sys/socket.h>

#include <string>

#include "web/command_line.h"

namespace web::posix {

// A non-blocking listening socket on `address`; `port` is the real one (asked for when the
// address's port is 0). -1 and an error line when it cannot be had.
int ListenSocket(const ListenAddress& address, unsigned backlog, int& port, std::string& error);

// A client's address as text without its port, and as the bytes the caps count by.
std::string ClientAddressText(const sockaddr* address);
std::string ClientAddressKey(const sockaddr* address);

}  // namespace web::posix
