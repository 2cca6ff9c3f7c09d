// orvane-web's limits: made from the options, fitted to the descriptors the system allows, told
// by --help and the man page with the program's own defaults; and which Host is answered.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "web/command_line.h"
#include "web/host_rule.h"
#include "web/http_limits.h"

namespace {

using Arguments = std::vector<std::string>;

TEST(WebHttpLimits, EachOptionSetsItsOwnLimit) {
  web::CommandLineResult set = web::ParseServerCommandLine(
      Arguments{"--max-connections", "11", "--max-per-address", "7", "--max-event-streams", "5",
                "--max-streams-per-address", "3", "--header-timeout", "2", "--allow-host",
                "status.example.org", "--allow-host=[fe80::1]"});
  ASSERT_TRUE(set.options) << set.error;
  const web::HttpLimits limits = web::LimitsFrom(*set.options);
  EXPECT_EQ(limits.max_connections, 11u);
  EXPECT_EQ(limits.max_per_address, 7u);
  EXPECT_EQ(limits.max_event_streams, 5u);
  EXPECT_EQ(limits.max_streams_per_address, 3u);
  EXPECT_EQ(limits.header_timeout_seconds, 2u);
  EXPECT_EQ(limits.allowed_hosts, (std::vector<std::string>{"status.example.org", "[fe80::1]"}));
  // The request's head is checked by the server before the library's memory runs out.
  EXPECT_LT(limits.max_request_line, limits.max_head);
  EXPECT_LT(limits.max_head, limits.connection_memory);

  for (const char* bad : {"", "a b", "host:80", "a/b", "[zz]"}) {
    web::CommandLineResult refused = web::ParseServerCommandLine(Arguments{"--allow-host", bad});
    EXPECT_FALSE(refused.options) << bad;
    EXPECT_EQ(refused.error, "orvane-web: '" + std::string(bad) +
                                 "' is not a host name such as status.example.org");
  }
}

TEST(WebHttpLimits, CapsComeDownToTheDescriptorsThereAre) {
  struct Case {
    std::uint64_t descriptors;
    bool lowered;
    unsigned connections, per_address, streams, streams_per_address;
  };
  // Asked: 2048 connections, 256 from one address, 256 streams, 16 from one address; 100
  // descriptors are the server's own.
  const Case kCases[] = {
      {1'048'576, false, 2048, 256, 256, 16},
      {2148, false, 2048, 256, 256, 16},
      {2147, true, 2047, 256, 256, 16},
      {300, true, 200, 200, 200, 16},
      {110, true, 10, 10, 10, 10},
      {100, true, 1, 1, 1, 1},
      {20, true, 1, 1, 1, 1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.descriptors);
    web::HttpLimits limits = web::LimitsFrom(web::ServerOptions{});
    EXPECT_EQ(web::FitToDescriptors(limits, c.descriptors, 100), c.lowered);
    EXPECT_EQ(limits.max_connections, c.connections);
    EXPECT_EQ(limits.max_per_address, c.per_address);
    EXPECT_EQ(limits.max_event_streams, c.streams);
    EXPECT_EQ(limits.max_streams_per_address, c.streams_per_address);
  }
}

// The defaults, as --help and orvane-web(1) must both tell them.
struct Default {
  const char* option;
  unsigned value;
};
std::vector<Default> Defaults() {
  const web::ServerOptions defaults;
  return {{"--max-connections", defaults.max_connections},
          {"--max-per-address", defaults.max_per_address},
          {"--max-event-streams", defaults.max_event_streams},
          {"--max-streams-per-address", defaults.max_streams_per_address},
          {"--header-timeout", defaults.header_timeout}};
}

// The text from an option's name to the next option's, in which its default is told.
std::string Entry(const std::string& text, const std::string& start, const std::string& next) {
  const std::size_t at = text.find(start);
  if (at == std::string::npos) return {};
  return text.substr(at, text.find(next, at + start.size()) - at);
}

TEST(WebHttpLimits, TheHelpAndTheManPageTellTheProgramsDefaults) {
  const std::string help = web::HelpText();
  std::ifstream file(ORVANE_WEB_MANUAL);
  ASSERT_TRUE(file) << ORVANE_WEB_MANUAL;
  std::stringstream page;
  page << file.rdbuf();
  // The man page escapes its hyphens.
  std::string man;
  for (std::size_t i = 0; i < page.str().size(); ++i)
    if (!(page.str()[i] == '\\' && i + 1 < page.str().size() && page.str()[i + 1] == '-'))
      man += page.str()[i];
  const std::vector<Default> defaults = Defaults();
  for (const Default& entry : defaults) {
    SCOPED_TRACE(entry.option);
    const std::string told = "(default " + std::to_string(entry.value) + ")";
    EXPECT_NE(Entry(help, std::string("  ") + entry.option + " ", "\n  --").find(told),
              std::string::npos)
        << help;
    EXPECT_NE(Entry(man, std::string(".BI ") + entry.option + " ", ".TP").find(told),
              std::string::npos);
  }
  EXPECT_NE(help.find("--allow-host NAME"), std::string::npos);
  EXPECT_NE(man.find(".BI --allow-host \" NAME\""), std::string::npos);
}

TEST(WebHostRule, OnlyTheServersOwnNamesAreAnswered) {
  struct Case {
    const char* listen;
    const char* host;
    bool answered;
  };
  const std::vector<std::string> allowed = {"status.example.org"};
  const Case kCases[] = {
      {"127.0.0.1:8080", "127.0.0.1:8080", true},
      {"127.0.0.1:8080", "localhost:8080", true},
      {"127.0.0.1:8080", "LocalHost:8080", true},
      {"127.0.0.1:8080", "[::1]:8080", true},
      {"127.0.0.1:8080", "status.example.org", true},
      {"127.0.0.1:8080", "STATUS.example.org:443", true},
      // A name rebound to this machine, whatever its port.
      {"127.0.0.1:8080", "rebind.attacker.example:8080", false},
      {"127.0.0.1:8080", "status.example.org.attacker.example", false},
      {"127.0.0.1:8080", "localhost.attacker.example:8080", false},
      // The port is part of the address: none means 80.
      {"127.0.0.1:8080", "127.0.0.1", false},
      {"127.0.0.1:8080", "127.0.0.1:8081", false},
      {"127.0.0.1:8080", "127.0.0.1:", false},
      {"127.0.0.1:8080", "127.0.0.1:80x", false},
      {"127.0.0.1:80", "127.0.0.1", true},
      {"127.0.0.1:80", "localhost", true},
      {"127.0.0.1:8080", "127.0.0.2:8080", false},
      {"127.0.0.1:8080", "", false},
      {"127.0.0.1:8080", ":8080", false},
      {"[::1]:8080", "[::1]:8080", true},
      {"[::1]:8080", "[::1", false},
      {"[::1]:8080", "::1:8080", false},
      // Listening on every address: any address literal, which no page can rebind.
      {"0.0.0.0:8080", "192.0.2.7:8080", true},
      {"0.0.0.0:8080", "192.0.2.7:9090", false},
      {"0.0.0.0:8080", "board.lan:8080", false},
      {"[::]:8080", "[2001:db8::7]:8080", true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.listen) + " " + c.host);
    std::optional<web::ListenAddress> listen = web::ParseListenAddress(c.listen);
    ASSERT_TRUE(listen);
    EXPECT_EQ(web::HostAllowed(c.host, *listen, allowed), c.answered);
  }
}

}  // namespace
