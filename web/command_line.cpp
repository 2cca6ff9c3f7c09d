/*
 * Turns the program's arguments into checked options or a single line of error text, and builds
 * the help and version texts. The parser walks the arguments once, splits each into a name and a
 * value, and hands the value to a small checker for an address, a host name or a bounded number.
 * The first bad argument ends the walk, so a caller gets complete options or none. The help takes
 * its default values from a default-constructed ServerOptions and its route list from the route
 * table, so both follow those sources.
 */
#include "web/command_line.h"

#include <algorithm>
#include <charconv>

#include "web/routes.h"

namespace web {

namespace {

bool IsIpv4(std::string_view host) {
  int parts = 0;
  while (true) {
    std::size_t dot = host.find('.');
    std::string_view part = host.substr(0, dot);
    unsigned value = 0;
    auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
    if (part.empty() || part.size() > 3 || error != std::errc{} ||
        end != part.data() + part.size() || value > 255)
      return false;
    ++parts;
    // Must come before the prefix is removed: npos + 1 wraps to 0, so nothing would be removed and
    // the last part would be read forever.
    if (dot == std::string_view::npos) break;
    host.remove_prefix(dot + 1);
  }
  return parts == 4;
}

// A filter on length and characters, not a parse of the groups: ::1 passes, while a zone suffix
// such as %eth0 fails at the percent sign.
bool IsIpv6(std::string_view host) {
  if (host.empty() || host.size() > 45) return false;
  for (char c : host)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' ||
          c == '.'))
      return false;
  return host.find(':') != std::string_view::npos;
}

// Reads the whole text as an unsigned decimal within low and high, both included. Empty text, a
// sign, a space, trailing characters (80x stops before the x) and overflow all give nullopt.
std::optional<unsigned> Count(std::string_view text, unsigned low, unsigned high) {
  unsigned value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc{} || end != text.data() + text.size() || value < low ||
      value > high)
    return std::nullopt;
  return value;
}

// A host name (letters, digits, dots and hyphens) or a bracketed IPv6 address.
bool IsHostName(std::string_view name) {
  // The size test keeps size - 2 from wrapping on a lone bracket. [] passes it, but leaves an
  // empty text that IsIpv6 refuses.
  if (name.size() >= 2 && name.front() == '[' && name.back() == ']')
    return IsIpv6(name.substr(1, name.size() - 2));
  if (name.empty() || name.size() > 253) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '-';
  });
}

}  // namespace

std::optional<ListenAddress> ParseListenAddress(std::string_view text) {
  ListenAddress address;
  // The last colon divides host from port, since an IPv6 host has colons of its own: [::1]:8080
  // gives [::1] and 8080. Without a port, [::1] splits inside the brackets and fails on the port
  // text 1].
  std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view host = text.substr(0, colon);
  std::optional<unsigned> port = Count(text.substr(colon + 1), 0, 65535);
  if (!port) return std::nullopt;
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    // The host is stored without its brackets; AddressText puts them back when ipv6 is set.
    host = host.substr(1, host.size() - 2);
    if (!IsIpv6(host)) return std::nullopt;
    address.ipv6 = true;
  } else if (!IsIpv4(host)) {
    return std::nullopt;
  }
  address.host = std::string(host);
  address.port = static_cast<int>(*port);
  return address;
}

std::string AddressText(const ListenAddress& address) {
  std::string host = address.ipv6 ? "[" + address.host + "]" : address.host;
  return host + ":" + std::to_string(address.port);
}

// A repeated option overwrites its earlier value, except --allow-host, which adds to the list.
// --help and --version only set flags, so a bad argument after them is still an error.
CommandLineResult ParseServerCommandLine(const std::vector<std::string>& arguments) {
  ServerOptions options;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    std::string_view argument = arguments[i];
    if (argument == "--help") {
      options.help = true;
      continue;
    }
    if (argument == "--version") {
      options.version = true;
      continue;
    }
    // --name VALUE or --name=VALUE.
    std::string_view name = argument, value;
    bool has_value = false;
    // Splits at the first equals sign, so a value may hold more of them. --listen= counts as
    // having an empty value and does not take the next argument.
    if (std::size_t equals = argument.find('=');
        argument.starts_with("--") && equals != std::string_view::npos) {
      name = argument.substr(0, equals);
      value = argument.substr(equals + 1);
      has_value = true;
    }
    // Tested before a value is sought, so an unknown name is reported as such even when it comes
    // last. A name added here also needs a branch below, or its value is read and dropped.
    const bool known = name == "--listen" || name == "--max-connections" ||
                       name == "--max-per-address" || name == "--max-event-streams" ||
                       name == "--max-streams-per-address" || name == "--header-timeout" ||
                       name == "--allow-host";
    if (!known)
      return {std::nullopt, "orvane-web: unknown option '" + std::string(argument) +
                                "' (try 'orvane-web --help')"};
    if (!has_value) {
      if (i + 1 >= arguments.size())
        return {std::nullopt, "orvane-web: option '" + std::string(name) + "' needs a value"};
      // Takes the next argument whatever it looks like and steps past it: in --listen --help, the
      // text --help is the value and fails as an address.
      value = arguments[++i];
    }
    if (name == "--listen") {
      std::optional<ListenAddress> address = ParseListenAddress(value);
      if (!address)
        return {std::nullopt, "orvane-web: '" + std::string(value) +
                                  "' is not an address and port such as 127.0.0.1:8080 or "
                                  "[::1]:8080"};
      options.listen = *address;
      continue;
    }
    if (name == "--allow-host") {
      if (!IsHostName(value))
        return {std::nullopt, "orvane-web: '" + std::string(value) +
                                  "' is not a host name such as status.example.org"};
      options.allowed_hosts.emplace_back(value);
      continue;
    }
    // Every option still left here takes a count, and zero is refused for all of them.
    std::optional<unsigned> count = Count(value, 1, 100000);
    if (!count)
      return {std::nullopt, "orvane-web: option '" + std::string(name) +
                                "' needs a number from 1 to 100000, not '" + std::string(value) +
                                "'"};
    if (name == "--max-connections") options.max_connections = *count;
    if (name == "--max-per-address") options.max_per_address = *count;
    if (name == "--max-event-streams") options.max_event_streams = *count;
    if (name == "--max-streams-per-address") options.max_streams_per_address = *count;
    if (name == "--header-timeout") options.header_timeout = *count;
  }
  return {options, {}};
}

namespace {

// The routes as the one table has them; the page's own files are left out.
std::string RouteLines() {
  std::string lines;
  for (const Route& route : Routes()) {
    if (route.summary.empty()) continue;
    std::string line = "  " + std::string(route.path);
    // Pads to column 22 but keeps at least one space: a 10-character path makes 12 and is filled
    // to 22, a 25-character path makes 27 and grows to 28.
    line.resize(std::max<std::size_t>(line.size() + 1, 22), ' ');
    lines += line + std::string(route.summary) + "\n";
  }
  return lines;
}

}  // namespace

std::string HelpText() {
  const ServerOptions defaults;
  auto fallback = [](unsigned value) { return "(default " + std::to_string(value) + ")"; };
  return "Usage: orvane-web [OPTION]...\n"
         "Serve the board in the current directory (CONFIG.SL2 here or in SLBBS, orvane.ini\n"
         "from here) read-only over HTTP: its screens as a live page, a JSON API and\n"
         "Prometheus metrics.\n"
         "\n"
         "  --listen ADDR:PORT        listen there (default " +
         AddressText(defaults.listen) +
         "; [::1]:PORT and\n"
         "                            0.0.0.0:PORT work, port 0 takes a free port)\n"
         "  --allow-host NAME         answer requests for this Host too (repeatable; the\n"
         "                            listening address and localhost always are)\n"
         "  --max-connections N       connections at once in all " +
         fallback(defaults.max_connections) +
         "\n"
         "  --max-per-address N       connections at once from one address " +
         fallback(defaults.max_per_address) +
         "\n"
         "  --max-event-streams N     event streams at once " +
         fallback(defaults.max_event_streams) +
         "\n"
         "  --max-streams-per-address N\n"
         "                            event streams at once from one address " +
         fallback(defaults.max_streams_per_address) +
         "\n"
         "  --header-timeout S        seconds a request's line and headers may take\n"
         "                            " +
         fallback(defaults.header_timeout) +
         "\n"
         "  --help                    show this help and exit\n"
         "  --version                 show the version and exit\n"
         "\n"
         "\n"
         "Routes:\n" +
         RouteLines() +
         "\n"
         "SIGHUP reads the board and orvane.ini again; SIGTERM and SIGINT end it.\n";
}

std::string VersionText() { return "orvane-web 1.0\n"; }

}  // namespace web
