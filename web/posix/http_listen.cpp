/*
 * Opens the listening TCP socket and turns client addresses into text or into compact keys.
 * ListenSocket fills in the address for its family, sets the options, binds, listens, and then
 * asks which port it got. A failure returns -1 with `error` set and `port` untouched; on success
 * the caller owns the descriptor.
 */
#include "web/posix/http_listen.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace web::posix {

int ListenSocket(const ListenAddress& address, unsigned backlog, int& port, std::string& error) {
  // Large enough for either family; zeroed, so the IPv6 flow and scope fields that are not set
  // below stay 0.
  sockaddr_storage storage{};
  socklen_t size = 0;
  if (address.ipv6) {
    auto* ipv6 = reinterpret_cast<sockaddr_in6*>(&storage);
    ipv6->sin6_family = AF_INET6;
    ipv6->sin6_port = htons(static_cast<std::uint16_t>(address.port));
    // Numeric addresses only: "::1" passes, while a name such as "localhost" is refused without a
    // lookup.
    if (inet_pton(AF_INET6, address.host.c_str(), &ipv6->sin6_addr) != 1) {
      error = "'" + address.host + "' is not an IPv6 address";
      return -1;
    }
    size = sizeof *ipv6;
  } else {
    auto* ipv4 = reinterpret_cast<sockaddr_in*>(&storage);
    ipv4->sin_family = AF_INET;
    ipv4->sin_port = htons(static_cast<std::uint16_t>(address.port));
    if (inet_pton(AF_INET, address.host.c_str(), &ipv4->sin_addr) != 1) {
      error = "'" + address.host + "' is not an IPv4 address";
      return -1;
    }
    size = sizeof *ipv4;
  }
  int listener = socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (listener < 0) {
    error = std::string("cannot make a socket: ") + std::strerror(errno);
    return -1;
  }
  int on = 1;
  // Lets a restarted server bind while connections of the previous run are still in TIME_WAIT. The
  // options are set before bind, which is when they count.
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  // Only sockets of this user can share the port.
  setsockopt(listener, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
  // [::] means IPv6 alone; 0.0.0.0 is asked for by name when IPv4 is wanted too.
  if (address.ipv6) setsockopt(listener, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
  if (bind(listener, reinterpret_cast<sockaddr*>(&storage), size) != 0 ||
      listen(listener, static_cast<int>(backlog)) != 0) {
    // The message is built before close, which could overwrite errno.
    error = "cannot listen on " + AddressText(address) + ": " + std::strerror(errno);
    close(listener);
    return -1;
  }
  // With port 0 the kernel picks a free port, so the real number has to be read back from the
  // socket.
  sockaddr_storage bound{};
  socklen_t bound_size = sizeof bound;
  getsockname(listener, reinterpret_cast<sockaddr*>(&bound), &bound_size);
  port = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                           : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
  return listener;
}

// A null address or another family gives an empty string.
std::string ClientAddressText(const sockaddr* address) {
  char text[INET6_ADDRSTRLEN] = {};
  if (!address) return {};
  if (address->sa_family == AF_INET6)
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, text,
              sizeof text);
  else if (address->sa_family == AF_INET)
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text, sizeof text);
  return text;
}

std::string ClientAddressKey(const sockaddr* address) {
  if (!address) return {};
  if (address->sa_family == AF_INET6) {
    const auto& bytes = reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
    return std::string(reinterpret_cast<const char*>(&bytes), sizeof bytes);
  }
  if (address->sa_family == AF_INET) {
    const auto& bytes = reinterpret_cast<const sockaddr_in*>(address)->sin_addr;
    return std::string(reinterpret_cast<const char*>(&bytes), sizeof bytes);
  }
  return {};
}

}  // namespace web::posix
