// orvane-web's command line, GNU style: --listen ADDR:PORT (or --listen=ADDR:PORT), the
// limits, --allow-host, --help and --version. The defaults here are the ones the help tells.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace web {

// A numeric address and a port: 127.0.0.1:8080, 0.0.0.0:8080, [::1]:8080. Port 0 asks the
// system for a free one.
struct ListenAddress {
  std::string host = "127.0.0.1";
  bool ipv6 = false;
  int port = 8080;
};
std::optional<ListenAddress> ParseListenAddress(std::string_view text);
// As the listening line writes it: 127.0.0.1:8080, [::1]:8080.
std::string AddressText(const ListenAddress& address);

struct ServerOptions {
  ListenAddress listen;
  // Connections at once in all, and from one address; event streams at once, in all and from
  // one address.
  unsigned max_connections = 2048;
  unsigned max_per_address = 256;
  unsigned max_event_streams = 256;
  unsigned max_streams_per_address = 16;
  // Seconds a request's line and headers may take to arrive.
  unsigned header_timeout = 10;
  // Host names answered besides the listening address and localhost (a proxy's public name).
  std::vector<std::string> allowed_hosts;
  bool help = false, version = false;
};

struct CommandLineResult {
  std::optional<ServerOptions> options;
  std::string error;  // the one line for standard error when options is empty
};
CommandLineResult ParseServerCommandLine(const std::vector<std::string>& arguments);

std::string HelpText();
std::string VersionText();

// The exit code of a bad command line (EX_USAGE).
inline constexpr int kUsageExit = 64;

}  // namespace web
