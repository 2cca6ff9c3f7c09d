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
    "  --force        write even over a CONFIG.SL2 that is not a sample board's\n";

bool ParseNumber(std::string_view text, long long low, long long high, long long& value) {
  if (text.empty() || text.size() > 18) return false;
  value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  return value >= low && value <= high;
}

bool ParseDate(std::string_view text, bbslib::PackedDate& date) {
  long long year = 0, month = 0, day = 0;
  if (text.size() != 10 || text[4] != '-' || text[7] != '-' ||
      !ParseNumber(text.substr(0, 4), 1900, 2099, year) ||
      !ParseNumber(text.substr(5, 2), 1, 12, month) ||
      !ParseNumber(text.substr(8, 2), 1, 31, day)) {
    return false;
  }
  date = {static_cast<std::uint8_t>(year % 100), static_cast<std::uint8_t>(month),
          static_cast<std::uint8_t>(day)};
  return true;
}

bool ParseTime(std::string_view text, bbslib::PackedTime& time) {
  long long hour = 0, minute = 0;
  if (text.size() != 5 || text[2] != ':' || !ParseNumber(text.substr(0, 2), 0, 23, hour) ||
      !ParseNumber(text.substr(3, 2), 0, 59, minute)) {
    return false;
  }
  time = {static_cast<std::uint8_t>(hour), static_cast<std::uint8_t>(minute)};
  return true;
}

const tools::CommandLine line("orvane-sample-bbs", kUsage);

}  // namespace

int main(int argc, char** argv) {
  tools::SampleBbsOptions options;
  std::string directory;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    auto value = [&](std::string_view& out) {
      if (i + 1 >= argc) return false;
      out = argv[++i];
      return true;
    };
    std::string_view text;
    long long number = 0;
    if (arg == "--seed") {
      if (!value(text) || !ParseNumber(text, 0, 999999999999999999LL, number)) {
        return line.Fail("--seed needs a number");
      }
      options.seed = static_cast<std::uint64_t>(number);
    } else if (arg == "--nodes") {
      if (!value(text) || !ParseNumber(text, 0, 250, number)) {
        return line.Fail("--nodes needs a number from 0 to 250");
      }
      options.node_count = static_cast<int>(number);
    } else if (arg == "--refresh") {
      if (!value(text) || !ParseNumber(text, 0, 32767, number)) {
        return line.Fail("--refresh needs a number of seconds from 0 to 32767");
      }
      options.refresh_seconds = static_cast<int>(number);
    } else if (arg == "--force") {
      options.force = true;
    } else if (arg == "--dos-paths") {
      options.dos_paths = true;
    } else if (arg == "--date") {
      if (!value(text) || !ParseDate(text, options.today)) {
        return line.Fail("--date needs YYYY-MM-DD");
      }
    } else if (arg == "--time") {
      if (!value(text) || !ParseTime(text, options.now)) return line.Fail("--time needs HH:MM");
    } else if (arg == "--today") {
      std::time_t now = std::time(nullptr);
      std::tm local = *std::localtime(&now);
      options.today = {static_cast<std::uint8_t>(local.tm_year % 100),
                       static_cast<std::uint8_t>(local.tm_mon + 1),
                       static_cast<std::uint8_t>(local.tm_mday)};
      options.now = {static_cast<std::uint8_t>(local.tm_hour),
                     static_cast<std::uint8_t>(local.tm_min)};
    } else if (std::optional<int> end = line.Other(arg, directory)) {
      return *end;
    }
  }
  if (directory.empty()) return line.Fail("which directory?");
  try {
    tools::SampleBbs bbs = tools::WriteSampleBbs(directory, options);
    for (const std::string& warning : bbs.warnings) {
      std::fprintf(stderr, "orvane-sample-bbs: %s\n", warning.c_str());
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "orvane-sample-bbs: %s\n", error.what());
    return 1;
  }
  return 0;
}
