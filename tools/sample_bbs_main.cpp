// orvane-sample-bbs: writes a sample BBS into a directory, for the demo and the tests.
#include <cstdio>
#include <ctime>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "tools/command_line.h"
#include "tools/sample_bbs.h"

namespace {

// The ranges here are only text. The limits that count are those ParseCommandLine passes to
// digits(), and the defaults are those of SampleBbsOptions, so a change to either must be made
// here too.
constexpr const char kUsage[] =
    "Usage: orvane-sample-bbs DIR [--seed N] [--nodes N] [--dos-paths]\n"
    "                             [--date YYYY-MM-DD] [--time HH:MM] [--today]\n"
    "                             [--refresh SECONDS] [--force]\n"
    "Writes CONFIG.SL2, STATLOG.SL2, LOG.SL2, NODES.SL2, USER.SL2, ALIAS.SL2 and orvane.ini\n"
    "into DIR (created when missing).\n"
    "  --seed N       another board of the same shape (default 1)\n"
    "  --nodes N      number of nodes, 0 to 250 (default 8)\n"
    "  --dos-paths    CONFIG.SL2 names DIR as C:\\<NAME>\\ and the files on disk have\n"
    "                 lower-case names; for a host whose drive C is DIR's parent\n"
    "  --date, --time when the newest call came in (default 1995-11-18 21:47)\n"
    "  --today        the newest call came in now\n"
    "  --refresh S    Refresh= of orvane.ini, 0 to 32767 seconds (default 10)\n"
    "  --force        write even over a CONFIG.SL2 that is not a sample board's, or over\n"
    "                 a board in use (a node or a node simulator holds a lock on NODES.SL2)\n";

// The date is set only when the whole text fits; on false it keeps its earlier value.
bool ParseDate(std::string_view text, bbslib::PackedDate& date) {
  long long year = 0, month = 0, day = 0;
  // The length is tested first, so the indexes and substr calls after it stay inside the text.
  if (text.size() != 10 || text[4] != '-' || text[7] != '-' ||
      !tools::ParseDigits(text.substr(0, 4), 1900, 2099, year) ||
      !tools::ParseDigits(text.substr(5, 2), 1, 12, month) ||
      !tools::ParseDigits(text.substr(8, 2), 1, 31, day)) {
    return false;
  }
  // Only the last two digits of the year are kept: 1995 is stored as 95 and 2003 as 3.
  date = {static_cast<std::uint8_t>(year % 100), static_cast<std::uint8_t>(month),
          static_cast<std::uint8_t>(day)};
  return true;
}

// Both parts need two digits: "21:47" gives 21 and 47, while "9:05" is refused by its length. As
// with ParseDate, a refused text leaves the time as it was.
bool ParseTime(std::string_view text, bbslib::PackedTime& time) {
  long long hour = 0, minute = 0;
  if (text.size() != 5 || text[2] != ':' || !tools::ParseDigits(text.substr(0, 2), 0, 23, hour) ||
      !tools::ParseDigits(text.substr(3, 2), 0, 59, minute)) {
    return false;
  }
  time = {static_cast<std::uint8_t>(hour), static_cast<std::uint8_t>(minute)};
  return true;
}

const tools::CommandLine line("orvane-sample-bbs", kUsage);

// The newest call came in now, by the local clock.
void NewestCallNow(tools::SampleBbsOptions& options) {
  std::time_t now = std::time(nullptr);
  // Copied at once, because localtime returns a pointer to storage that a later call may
  // overwrite.
  std::tm local = *std::localtime(&now);
  // tm_year counts from 1900, so 2026 arrives as 126 and is stored as 26, the same form ParseDate
  // gives. tm_mon counts from 0, hence the 1 added.
  options.today = {static_cast<std::uint8_t>(local.tm_year % 100),
                   static_cast<std::uint8_t>(local.tm_mon + 1),
                   static_cast<std::uint8_t>(local.tm_mday)};
  options.now = {static_cast<std::uint8_t>(local.tm_hour), static_cast<std::uint8_t>(local.tm_min)};
}

// The board the command line asks for and its directory, or the exit code when it ends the
// program.
std::optional<int> ParseCommandLine(int argc, char** argv, tools::SampleBbsOptions& options,
                                    std::string& directory) {
  // Options apply from left to right and a later one wins. "--today --time 08:00" gives today at
  // 08:00, but "--time 08:00 --today" ends with the current time, since --today sets both date and
  // time.
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    auto text = [&] { return tools::CommandLine::Value(argc, argv, i); };
    // The option's value as digits from low to high.
    auto digits = [&](long long low, long long high) -> std::optional<long long> {
      // A missing value and a number that does not parse within the range both give nullopt, so
      // each option needs just one error message.
      std::optional<std::string_view> value = text();
      long long number = 0;
      if (!value || !tools::ParseDigits(*value, low, high, number)) return std::nullopt;
      return number;
    };
    if (arg == "--seed") {
      // Eighteen nines fit in a signed 64-bit number, and nothing below 0 gets through, so the
      // cast to unsigned keeps the value.
      std::optional<long long> seed = digits(0, 999999999999999999LL);
      if (!seed) return line.Fail("--seed needs a number");
      options.seed = static_cast<std::uint64_t>(*seed);
    } else if (arg == "--nodes") {
      std::optional<long long> nodes = digits(0, 250);
      if (!nodes) return line.Fail("--nodes needs a number from 0 to 250");
      options.node_count = static_cast<int>(*nodes);
    } else if (arg == "--refresh") {
      // 32767 is the largest std::int16_t, the type in which the viewer's loop passes the interval
      // on. 0 is allowed and makes the viewer redraw continuously.
      std::optional<long long> seconds = digits(0, 32767);
      if (!seconds) return line.Fail("--refresh needs a number of seconds from 0 to 32767");
      options.refresh_seconds = static_cast<int>(*seconds);
    } else if (arg == "--force") {
      options.force = true;
    } else if (arg == "--dos-paths") {
      options.dos_paths = true;
    } else if (arg == "--date") {
      std::optional<std::string_view> date = text();
      if (!date || !ParseDate(*date, options.today)) return line.Fail("--date needs YYYY-MM-DD");
    } else if (arg == "--time") {
      std::optional<std::string_view> time = text();
      if (!time || !ParseTime(*time, options.now)) return line.Fail("--time needs HH:MM");
    } else if (arg == "--today") {
      NewestCallNow(options);
    } else if (std::optional<int> end = line.Other(arg, directory)) {
      // A code from Other ends the parsing at once; without one the loop goes on to the next
      // argument.
      return end;
    }
  }
  // Checked only after the loop, so DIR may stand before, between or after the options.
  if (directory.empty()) return line.Fail("which directory?");
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  tools::SampleBbsOptions options;
  std::string directory;
  if (std::optional<int> end = ParseCommandLine(argc, argv, options, directory)) return *end;
  try {
    tools::SampleBbs bbs = tools::WriteSampleBbs(directory, options);
    // Warnings do not change the exit code: the files are written by now, and the program still
    // returns 0.
    for (const std::string& warning : bbs.warnings) {
      std::fprintf(stderr, "orvane-sample-bbs: %s\n", warning.c_str());
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "orvane-sample-bbs: %s\n", error.what());
    return 1;
  }
  return 0;
}
