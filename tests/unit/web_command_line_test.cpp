// orvane-web's command line: listen addresses, limits, the refusals.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "web/command_line.h"

namespace {

TEST(WebCommandLine, ListenAddresses) {
  struct Case {
    const char* text;
    bool valid;
    const char* host;
    bool ipv6;
    int port;
  };
  // A valid address must come back from AddressText as it was typed, so the IPv6 cases also check
  // that the brackets return although host is kept without them. Ports 0 and 65535 are the
  // accepted ends, and 65536 is refused. An IPv6 host without brackets is refused, as in "::1:80",
  // where the last colon could belong to either part.
  const Case kCases[] = {
      {"127.0.0.1:8080", true, "127.0.0.1", false, 8080},
      {"0.0.0.0:0", true, "0.0.0.0", false, 0},
      {"[::1]:65535", true, "::1", true, 65535},
      {"[::]:80", true, "::", true, 80},
      {"[fe80::1:2]:80", true, "fe80::1:2", true, 80},
      {"127.0.0.1:65536", false, "", false, 0},
      {"127.0.0.1:", false, "", false, 0},
      {"127.0.0.1:-1", false, "", false, 0},
      {"127.0.0.1:80x", false, "", false, 0},
      {"127.0.0.256:80", false, "", false, 0},
      {"127.0.0:80", false, "", false, 0},
      {"localhost:80", false, "", false, 0},
      {"::1:80", false, "", false, 0},
      {"[::1]", false, "", false, 0},
      {"[zz::1]:80", false, "", false, 0},
      {"8080", false, "", false, 0},
      {"", false, "", false, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    std::optional<web::ListenAddress> address = web::ParseListenAddress(c.text);
    ASSERT_EQ(address.has_value(), c.valid);
    // A refused text has no address to look into; the ASSERT above has already checked that it was
    // meant to be refused.
    if (!address) continue;
    EXPECT_EQ(address->host, c.host);
    EXPECT_EQ(address->ipv6, c.ipv6);
    EXPECT_EQ(address->port, c.port);
    EXPECT_EQ(web::AddressText(*address), c.text);
  }
}

TEST(WebCommandLine, OptionsAndRefusals) {
  using Arguments = std::vector<std::string>;
  web::CommandLineResult none = web::ParseServerCommandLine({});
  ASSERT_TRUE(none.options);
  EXPECT_EQ(web::AddressText(none.options->listen), "127.0.0.1:8080");

  // Both spellings, a value after "=" and a value as the next argument, are mixed in one line,
  // which fails if an option takes too many or too few arguments.
  web::CommandLineResult set = web::ParseServerCommandLine(Arguments{
      "--listen", "[::1]:0", "--max-connections=10", "--max-per-address", "2",
      "--max-event-streams=1", "--max-streams-per-address", "4", "--header-timeout", "3"});
  ASSERT_TRUE(set.options) << set.error;
  EXPECT_EQ(web::AddressText(set.options->listen), "[::1]:0");
  EXPECT_EQ(set.options->max_connections, 10u);
  EXPECT_EQ(set.options->max_per_address, 2u);
  EXPECT_EQ(set.options->max_event_streams, 1u);
  EXPECT_EQ(set.options->max_streams_per_address, 4u);
  EXPECT_EQ(set.options->header_timeout, 3u);
  EXPECT_TRUE(web::ParseServerCommandLine(Arguments{"--listen=0.0.0.0:80"}).options);
  // Asking for help is a valid command line, so options is set and the flag is read from it.
  EXPECT_TRUE(web::ParseServerCommandLine(Arguments{"--help"}).options->help);
  EXPECT_TRUE(web::ParseServerCommandLine(Arguments{"--version"}).options->version);

  struct Refusal {
    Arguments arguments;
    const char* error;
  };
  // Each message is compared to the letter. "--listen" stands last and has no value to take;
  // "--help=1" counts as unknown because help takes none; 0 is just below the lowest number
  // allowed.
  const Refusal kRefusals[] = {
      {{"--listen"}, "orvane-web: option '--listen' needs a value"},
      {{"--listen", "x"},
       "orvane-web: 'x' is not an address and port such as 127.0.0.1:8080 or "
       "[::1]:8080"},
      {{"-h"}, "orvane-web: unknown option '-h' (try 'orvane-web --help')"},
      {{"/MAIN"}, "orvane-web: unknown option '/MAIN' (try 'orvane-web --help')"},
      {{"--help=1"}, "orvane-web: unknown option '--help=1' (try 'orvane-web --help')"},
      {{"--max-connections", "0"},
       "orvane-web: option '--max-connections' needs a number from 1 to 100000, not '0'"},
      {{"--max-per-address=many"},
       "orvane-web: option '--max-per-address' needs a number from 1 to 100000, not 'many'"},
  };
  for (const Refusal& refusal : kRefusals) {
    web::CommandLineResult result = web::ParseServerCommandLine(refusal.arguments);
    EXPECT_FALSE(result.options) << refusal.error;
    EXPECT_EQ(result.error, refusal.error);
  }
}

}  // namespace
