/*
 * Decides whether the host a request names is this server. HostAllowed splits the value into name
 * and port and accepts a listed name at once. Otherwise it demands the listening port, then
 * compares the name with the server's own address, the loopback names or, when listening
 * everywhere, address literals.
 */
#include "web/host_rule.h"

#include <algorithm>
#include <charconv>

namespace web {

namespace {

bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
           return lower(x) == lower(y);
         });
}

// Judged by shape alone: digits and exactly three dots, so a name with a letter in it is not taken
// for an address.
bool IsIpv4Literal(std::string_view name) {
  if (name.empty()) return false;
  int dots = 0;
  for (char c : name) {
    if (c == '.') {
      ++dots;
    } else if (c < '0' || c > '9') {
      return false;
    }
  }
  return dots == 3;
}

}  // namespace

bool HostAllowed(std::string_view host, const ListenAddress& listen,
                 const std::vector<std::string>& allowed) {
  // name[:port], where a bracketed IPv6 name has colons of its own.
  std::string_view name = host, port;
  const std::size_t close = host.starts_with('[') ? host.find(']') : std::string_view::npos;
  // The search for the port's colon starts at the closing bracket: "[::1]:8080" gives the name
  // "[::1]" and the port "8080".
  const std::size_t colon = host.starts_with('[')
                                ? (close == std::string_view::npos ? close : host.find(':', close))
                                : host.find(':');
  if (host.starts_with('[') && close == std::string_view::npos) return false;
  if (colon != std::string_view::npos) {
    name = host.substr(0, colon);
    port = host.substr(colon + 1);
    if (port.empty()) return false;
  }
  if (name.empty()) return false;
  for (const std::string& allowed_name : allowed)
    if (SameName(name, allowed_name)) return true;

  int port_number = 80;
  if (!port.empty()) {
    auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), port_number);
    if (error != std::errc{} || end != port.data() + port.size()) return false;
  }
  if (port_number != listen.port) return false;
  // The name cut from the host keeps its brackets, so an IPv6 listening address needs them to
  // match.
  const std::string own = listen.ipv6 ? "[" + listen.host + "]" : listen.host;
  if (SameName(name, own) || SameName(name, "localhost") || SameName(name, "[::1]")) return true;
  const bool every_address = listen.host == "0.0.0.0" || listen.host == "::";
  return every_address && (IsIpv4Literal(name) || name.starts_with('['));
}

}  // namespace web
