// One reading of the board: the three screens as the viewer draws them and the records behind
// them, or the fault that ended the reading. A snapshot is made once and never changed, so the
// request threads can share it without locks.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/console.h"
#include "viewer/viewer_settings.h"

namespace web {

enum class ScreenId : std::uint8_t { Main = 0, Call = 1, Node = 2 };
inline constexpr int kScreenCount = 3;
// As the page's address names them: /?screen=main|call|node.
inline constexpr const char* kScreenNames[kScreenCount] = {"main", "call", "node"};
std::optional<ScreenId> ScreenNamed(std::string_view name);

// The 80x25 cells, row by row.
using ScreenCells =
    std::array<platform::Cell, platform::Console::kColumns * platform::Console::kRows>;
ScreenCells CellsOf(const platform::Console& console);

// A date and time as the board stores them: a two-digit year.
struct BoardDate {
  std::uint8_t year = 0, month = 0, day = 0;
  friend bool operator==(const BoardDate&, const BoardDate&) = default;
};
struct BoardTime {
  std::uint8_t hour = 0, minute = 0;
  friend bool operator==(const BoardTime&, const BoardTime&) = default;
};

// The four periods of the main screen, in its order.
inline constexpr int kPeriodCount = 4;
inline constexpr const char* kPeriodNames[kPeriodCount] = {"today", "sysop_session", "global_reset",
                                                           "install"};
// The six counters of a period, in the order of the record's groups.
inline constexpr int kCounterCount = 6;
inline constexpr const char* kCounterNames[kCounterCount] = {"calls",     "messages", "sysop_mail",
                                                             "new_users", "uploads",  "downloads"};

struct Period {
  // None for today, which starts at midnight.
  std::optional<BoardDate> since_date;
  std::optional<BoardTime> since_time;
  std::array<std::int32_t, kCounterCount> counters{};
  friend bool operator==(const Period&, const Period&) = default;
};

// Texts are kept as the board's code page 437 bytes; they become UTF-8 where they go out.
struct Call {
  BoardDate date;
  BoardTime time;
  std::string name, info;
  friend bool operator==(const Call&, const Call&) = default;
};

struct Node {
  int number = 0;
  std::optional<std::string> user;  // none: nobody on ("Waiting...")
  std::uint8_t status_code = 0;
  std::optional<std::string> status;  // the screen's text; none when nobody is on
  friend bool operator==(const Node&, const Node&) = default;
};

// What ended a reading: the exit code and the lines the viewer would have shown.
struct Fault {
  int code = 0;
  std::vector<std::string> lines;  // code page 437
  friend bool operator==(const Fault&, const Fault&) = default;
};

struct BoardReading {
  // The files the reading looked at, as the board names them (DOS paths), so the server can
  // watch their directories; those known before a fault when there is one.
  std::vector<std::string> files;
  // The settings' refresh interval in seconds, the floor of the server's readings.
  std::int16_t refresh = viewer::kDefaultRefresh;
  // The settings file's lines end in LF alone (a line end, and no CR, in its first bytes), so
  // that the viewer reads no settings from it: the server says so in its log.
  bool settings_lf_only = false;
  // Each screen is drawn, or has the fault that ended its drawing: as in the viewer, bad files
  // stop only the screen that reads them. A fault before any drawing (the settings, the
  // configuration) is every screen's.
  std::array<std::optional<Fault>, kScreenCount> faults{};
  // The cells of each screen that was drawn.
  std::array<ScreenCells, kScreenCount> screens{};
  // Set when the main screen, the call log and the node screen were drawn, in that order.
  std::array<Period, kPeriodCount> periods{};
  std::vector<Call> calls;
  std::vector<Node> nodes;

  bool ok() const {
    for (const std::optional<Fault>& fault : faults)
      if (fault) return false;
    return true;
  }
  const std::optional<Fault>& FaultOf(ScreenId screen) const {
    return faults[static_cast<int>(screen)];
  }
  // The first screen's fault, for what speaks of the board as a whole.
  const Fault* AnyFault() const {
    for (const std::optional<Fault>& fault : faults)
      if (fault) return &*fault;
    return nullptr;
  }
  friend bool operator==(const BoardReading&, const BoardReading&) = default;
};

// The answers of a snapshot that is not stale, made once when it is published: most requests
// are then a copy of bytes.
struct RenderedDocuments {
  std::string statistics, calls, nodes;
  std::array<std::string, kScreenCount> pages;
  std::string metrics;  // the board's families
};

struct Snapshot {
  BoardReading reading;
  RenderedDocuments fresh;
  // Counts the snapshots of the run, from 1; an event stream sends each new one.
  std::uint64_t sequence = 0;
  // Wall-clock seconds since the epoch when the reading ended, and the local offset then.
  std::int64_t taken_at = 0;
  int utc_offset_seconds = 0;
  bool ok() const { return reading.ok(); }
};

using SnapshotPointer = std::shared_ptr<const Snapshot>;

}  // namespace web
