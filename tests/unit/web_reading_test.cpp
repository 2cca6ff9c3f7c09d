// One reading of the board for orvane-web, on the fakes: every file opened read-only and none
// written, the screens and records it takes, a fault as the viewer's code and lines, and the
// reading's way through the pipe.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "bbslib/records.h"
#include "platform/console.h"
#include "platform/program.h"
#include "platform/services.h"
#include "tests/support/fake_machine.h"
#include "tests/support/fake_terminal.h"
#include "tools/sample_bbs.h"
#include "viewer/node_screen.h"
#include "web/board_reading.h"
#include "web/reading_codec.h"
#include "web/reading_files.h"

namespace {

using testing_support::FileOp;

class WebReadingTest : public ::testing::Test {
 protected:
  WebReadingTest() {
    platform::CurrentServices().keyboard = &keyboard_;
    options_.node_count = 5;
    sample_ = tools::MakeSampleBbs("C:\\BBS\\", options_);
    Add("CONFIG.SL2", sample_.config.Encode());
    Add("orvane.ini", tools::Bytes(sample_.ini.begin(), sample_.ini.end()));
    Add("C:\\BBS\\STATLOG.SL2", sample_.stat_log.Encode());
    Add("C:\\BBS\\LOG.SL2", sample_.call_log.Encode());
    Add("C:\\BBS\\NODES.SL2", tools::EncodeNodeFile(sample_.nodes));
    Add("C:\\BBS\\USER.SL2", sample_.users.Encode());
    Add("C:\\BBS\\ALIAS.SL2", sample_.aliases.Encode());
  }
  void Add(const std::string& path, const tools::Bytes& bytes) {
    machine_.files.AddFile(path, bytes);
  }

  testing_support::FakeMachine machine_;
  testing_support::FakeKeyboard keyboard_;
  tools::SampleBbsOptions options_;
  tools::SampleBbs sample_;
};

TEST_F(WebReadingTest, ReadsEveryFileReadOnlyAndWritesNothing) {
  web::BoardReading reading = web::ReadBoard();
  ASSERT_TRUE(reading.ok()) << reading.AnyFault()->lines.at(0);
  for (const testing_support::FileCall& call : machine_.files.calls()) {
    EXPECT_NE(call.op, FileOp::Create) << call.path;
    EXPECT_NE(call.op, FileOp::Write) << call.path;
    EXPECT_NE(call.op, FileOp::Truncate) << call.path;
    if (call.op == FileOp::Open) {
      EXPECT_EQ(call.detail, 0x40) << call.path;
    }
  }
  // Each data file opened once: the records come from the screens' own reads.
  for (const char* name : {"STATLOG.SL2", "LOG.SL2", "NODES.SL2", "USER.SL2"}) {
    int opens = 0;
    for (const testing_support::FileCall& call : machine_.files.CallsOf(FileOp::Open))
      opens += call.path == std::string("C:\\BBS\\") + name;
    EXPECT_EQ(opens, 1) << name;
  }
  // The screens as the viewer draws them, the key line included.
  platform::Console console;
  auto row = [&](web::ScreenId screen, int number) {
    std::string text;
    for (int column = 0; column < platform::Console::kColumns; ++column)
      text += static_cast<char>(
          reading.screens[static_cast<int>(screen)][(number - 1) * 80 + column].character);
    return text;
  };
  EXPECT_NE(row(web::ScreenId::Main, 3).find(" Main Screen "), std::string::npos);
  EXPECT_NE(row(web::ScreenId::Call, 3).find(" Call Log "), std::string::npos);
  EXPECT_NE(row(web::ScreenId::Node, 3).find(" Node Status "), std::string::npos);
  EXPECT_NE(row(web::ScreenId::Node, 23).find("F1=Main Screen"), std::string::npos);

  ASSERT_EQ(reading.nodes.size(), 5u);
  for (std::size_t n = 1; n <= 5; ++n) {
    const web::Node& node = reading.nodes[n - 1];
    EXPECT_EQ(node.number, static_cast<int>(n));
    EXPECT_EQ(node.status_code, sample_.nodes[n].status);
    if (sample_.nodes[n].user_name.empty()) {
      EXPECT_FALSE(node.user);
      EXPECT_FALSE(node.status);
    } else {
      EXPECT_EQ(node.user, sample_.nodes[n].user_name);
      EXPECT_EQ(node.status, viewer::NodeStatusText(sample_.nodes[n].status));
    }
  }
  EXPECT_EQ(reading.calls.size(), 19u);
  EXPECT_EQ(reading.periods[3].counters[0], sample_.stat_log.Group(1).since_install);
  EXPECT_EQ(reading.refresh, options_.refresh_seconds);
  EXPECT_EQ(reading.files, (std::vector<std::string>{"orvane.ini", "CONFIG.SL2", "CONFIG.SL2",
                                                     "C:\\BBS\\STATLOG.SL2", "C:\\BBS\\NODES.SL2",
                                                     "C:\\BBS\\LOG.SL2", "C:\\BBS\\USER.SL2",
                                                     "C:\\BBS\\ALIAS.SL2"}));

  // Through the pipe and back, whole; and nothing that is not a reading passes for one.
  std::vector<std::uint8_t> bytes = web::EncodeReading(reading);
  EXPECT_EQ(web::DecodeReading(bytes), reading);
  for (std::size_t cut : {std::size_t{0}, std::size_t{1}, bytes.size() / 2, bytes.size() - 1})
    EXPECT_FALSE(web::DecodeReading(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + cut)))
        << cut;
  EXPECT_FALSE(web::DecodeReading({0xa1, 0x61, 0x61, 0x01}));
  // A byte after the reading, an array of unstated length, an array claiming more entries than
  // there are bytes left: none is a reading.
  std::vector<std::uint8_t> longer = bytes;
  longer.push_back(0x00);
  EXPECT_FALSE(web::DecodeReading(longer));
  std::vector<std::uint8_t> unstated(bytes.begin(), bytes.begin() + web::kReadingCellBytes);
  unstated.push_back(0x9f);
  unstated.insert(unstated.end(), bytes.begin() + web::kReadingCellBytes + 1, bytes.end());
  unstated.push_back(0xff);
  EXPECT_FALSE(web::DecodeReading(unstated));
  std::vector<std::uint8_t> claims(bytes.begin(), bytes.begin() + web::kReadingCellBytes);
  for (std::uint8_t byte : {0x86, 0x9b, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x40})
    claims.push_back(byte);
  EXPECT_FALSE(web::DecodeReading(claims));
  // A map that claims more entries than the parser can hold: its own exception, which it
  // throws even when asked not to, is no reading either (the fuzzer found it).
  std::vector<std::uint8_t> huge(web::kReadingCellBytes, 0);
  for (std::uint8_t byte : {0xbb, 0x84, 0x6a, 0x6a, 0x6a, 0x6a, 0x03, 0x60, 0x00, 0x4a, 0x5a})
    huge.push_back(byte);
  EXPECT_FALSE(web::DecodeReading(huge));
}

// Which screens a fault stops, as the viewer started on each screen would meet it: the others
// are drawn, with their records, and the faulty screen's records stay empty.
TEST_F(WebReadingTest, AFaultIsItsScreensOwnWithTheViewersCodeAndLines) {
  constexpr bool kMain = true, kCall = true, kNode = true;
  struct Case {
    const char* what;
    std::function<void(testing_support::FakeFileService&, tools::SampleBbs&)> spoil;
    std::array<bool, web::kScreenCount> fails;
    int code;
    std::vector<std::string> lines;
  };
  const std::vector<std::string> kDiskRead = {
      "I/O Error Code = 100",
      "This error usually indicates that a data file is corrupt. If the error occured",
      "on a message subboard or file area, use the CONFIG program to repair the area.",
      "If it occured on the User or Alias file, run User/Balance. If you cannot",
      "resolve the problem, try restoring the affected files from your last backup."};
  auto with_disk_read = [&](std::string first) {
    std::vector<std::string> lines{std::move(first)};
    lines.insert(lines.end(), kDiskRead.begin(), kDiskRead.end());
    return lines;
  };
  const std::vector<Case> kCases = {
      {"no configuration",
       [](auto& files, auto&) { files.Remove("CONFIG.SL2"); },
       {kMain, kCall, kNode},
       0,
       {"ERROR:  Can't Open Config File!"}},
      {"configuration of another size",
       [](auto& files, auto&) { files.Bytes("CONFIG.SL2").resize(100); },
       {kMain, kCall, kNode},
       1,
       {"Version mismatch -- Please run CONFIG program"}},
      {"no call log",
       [](auto& files, auto&) { files.Remove("C:\\BBS\\LOG.SL2"); },
       {!kMain, kCall, !kNode},
       0,
       {"Error: File C:\\BBS\\LOG.SL2 does not exists!"}},
      {"statistics cut",
       [](auto& files, auto&) { files.Bytes("C:\\BBS\\STATLOG.SL2").resize(10); },
       {kMain, !kCall, !kNode},
       100,
       {"Runtime error 100 at read of C:\\BBS\\STATLOG.SL2."}},
      {"user file cut",
       [](auto& files, auto&) { files.Bytes("C:\\BBS\\USER.SL2").resize(300); },
       {!kMain, kCall, !kNode},
       2,
       with_disk_read("READ Error 100 on file C:\\BBS\\USER.SL2")},
      {"the newest call's user beyond the user file's end",
       [](auto& files, auto& sample) {
         sample.call_log.Entry(tools::CallLogFile::EntryNamed(sample.call_log.newest_entry))
             .user_number = 5000;
         files.AddFile("C:\\BBS\\LOG.SL2", sample.call_log.Encode());
       },
       {!kMain, kCall, !kNode},
       2,
       with_disk_read("READ Error 100 on file C:\\BBS\\USER.SL2")},
      {"fewer nodes in NODES.SL2 than the configuration's count",
       [](auto& files, auto&) {
         files.Bytes("C:\\BBS\\NODES.SL2").resize(3 * bbslib::node_layout::kSize);
       },
       {!kMain, !kCall, kNode},
       100,
       {"Runtime error 100 at read of C:\\BBS\\NODES.SL2."}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    testing_support::FakeMachine machine;
    platform::CurrentServices().keyboard = &keyboard_;
    for (const char* name : {"CONFIG.SL2", "orvane.ini"})
      machine.files.AddFile(name, machine_.files.Bytes(name));
    for (const char* name : {"STATLOG.SL2", "LOG.SL2", "NODES.SL2", "USER.SL2", "ALIAS.SL2"})
      machine.files.AddFile(std::string("C:\\BBS\\") + name,
                            machine_.files.Bytes(std::string("C:\\BBS\\") + name));
    tools::SampleBbs sample = sample_;
    c.spoil(machine.files, sample);
    const web::BoardReading reading = web::ReadBoard();
    ASSERT_FALSE(reading.ok());
    for (int screen = 0; screen < web::kScreenCount; ++screen) {
      SCOPED_TRACE(web::kScreenNames[screen]);
      const std::optional<web::Fault>& fault = reading.faults[screen];
      ASSERT_EQ(fault.has_value(), c.fails[screen]);
      if (fault) {
        EXPECT_EQ(fault->code, c.code);
        EXPECT_EQ(fault->lines, c.lines);
        EXPECT_EQ(reading.screens[screen], web::ScreenCells{}) << "a faulty screen has no cells";
      } else {
        EXPECT_NE(reading.screens[screen], web::ScreenCells{});
      }
    }
    // The records of a screen come with its drawing alone.
    EXPECT_EQ(reading.periods[web::kPeriodCount - 1].counters[0] != 0, !c.fails[0]);
    EXPECT_EQ(reading.calls.empty(), c.fails[1]);
    EXPECT_EQ(reading.nodes.empty(), c.fails[2]);
    // A fault before the drawing still names the configuration's places to watch.
    EXPECT_GE(reading.files.size(), 2u);
    EXPECT_EQ(web::DecodeReading(web::EncodeReading(reading)), reading);
  }
}

// A reader reads the board again and again in one process: each reading starts from fresh
// state, so a fault leaves nothing behind for the next, and the files a reading opened are
// the file service's to close.
TEST_F(WebReadingTest, EachReadingStartsFresh) {
  const web::BoardReading whole = web::ReadBoard();
  ASSERT_TRUE(whole.ok());
  tools::Bytes statistics = machine_.files.Bytes("C:\\BBS\\STATLOG.SL2");
  machine_.files.Bytes("C:\\BBS\\STATLOG.SL2").resize(10);
  machine_.files.Remove("C:\\BBS\\LOG.SL2");
  const web::BoardReading faulty = web::ReadBoard();
  EXPECT_TRUE(faulty.faults[0] && faulty.faults[1] && !faulty.faults[2]);
  Add("C:\\BBS\\STATLOG.SL2", statistics);
  Add("C:\\BBS\\LOG.SL2", sample_.call_log.Encode());
  EXPECT_EQ(web::ReadBoard(), whole);
  EXPECT_EQ(platform::CurrentExitHandler(), nullptr) << "the exit chain ran to its end";
}

// The settings file taken from the host once a reading, its later lookups answered from the
// bytes read: the reading is the one the host's files alone give, fault or none.
TEST_F(WebReadingTest, TheSettingsFileIsTakenFromTheHostOnceAndReadAsTheViewerReadsIt) {
  const std::string ini(sample_.ini.begin(), sample_.ini.end());
  struct Case {
    const char* what;
    std::function<void(testing_support::FakeFileService&)> set_up;
    int host_opens;  // of the settings file, through the reading's file service
  };
  const std::vector<Case> kCases = {
      {"the sample's settings", [](auto&) {}, 1},
      {"settings past one read, their keys after 5,000 bytes of comments",
       [&](auto& files) {
         std::string padded;
         while (padded.size() < 5000) padded += "; a comment line of some length, again\r\n";
         padded += ini;
         files.AddFile("orvane.ini", tools::Bytes(padded.begin(), padded.end()));
       },
       1},
      {"settings whose lines end in LF alone",
       [&](auto& files) {
         std::string lf;
         for (char c : ini)
           if (c != '\r') lf += c;
         files.AddFile("orvane.ini", tools::Bytes(lf.begin(), lf.end()));
       },
       1},
      {"no settings file", [](auto& files) { files.Remove("orvane.ini"); }, 0},
      {"every read of it failing",
       [](auto& files) {
         files.Inject({FileOp::Read, platform::dos::kReadFault, -1, 0, "orvane.ini"});
       },
       1},
      {"its first read cut short, the next ones whole",
       [](auto& files) {
         files.Inject({FileOp::Read, 0, 1, 0, "orvane.ini", std::uint32_t{10}});
       },
       1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    testing_support::FakeMachine machine;
    platform::CurrentServices().keyboard = &keyboard_;
    for (const char* path : {"CONFIG.SL2", "orvane.ini", "C:\\BBS\\STATLOG.SL2", "C:\\BBS\\LOG.SL2",
                             "C:\\BBS\\NODES.SL2", "C:\\BBS\\USER.SL2", "C:\\BBS\\ALIAS.SL2"})
      machine.files.AddFile(path, machine_.files.Bytes(path));
    c.set_up(machine.files);
    const web::BoardReading direct = web::ReadBoard();
    machine.files.ClearCalls();
    c.set_up(machine.files);
    web::ReadingFiles files(machine.files, "orvane.ini");
    platform::CurrentServices().files = &files;
    const web::BoardReading kept = web::ReadBoard();
    platform::CurrentServices().files = &machine.files;
    EXPECT_EQ(kept, direct);
    int opens = 0;
    for (const testing_support::FileCall& call : machine.files.CallsOf(FileOp::Open))
      opens += call.path == "orvane.ini";
    EXPECT_EQ(opens, c.host_opens);
    EXPECT_EQ(machine.files.OpenHandleCount(), 0) << "every handle closed";
  }
}

// Nothing out of a field's range passes for a reading: a year of 300 is not the year 44.
TEST_F(WebReadingTest, ADecodedReadingHoldsOnlyValuesInRange) {
  using nlohmann::json;
  const web::BoardReading reading = web::ReadBoard();
  ASSERT_TRUE(reading.ok());
  const std::vector<std::uint8_t> bytes = web::EncodeReading(reading);
  const std::vector<std::uint8_t> cells(bytes.begin(), bytes.begin() + web::kReadingCellBytes);
  const json document = json::from_cbor(bytes.begin() + web::kReadingCellBytes, bytes.end());
  auto encoded = [&](const json& rest) {
    std::vector<std::uint8_t> whole = cells;
    json::to_cbor(rest, whole);
    return whole;
  };
  struct Case {
    const char* what;
    std::function<void(json&)> spoil;
  };
  // After the cells, by position: [files, refresh, faults, periods, calls, nodes, the settings'
  // LF line ends]; a call is [year,
  // month, day, hour, minute, name, info], a node [number, code, user, status], a period six
  // counters, a date and a time.
  const std::vector<Case> kCases = {
      {"a call's year of 300", [](json& d) { d[4][0][0] = 300; }},
      {"a call's minute below 0", [](json& d) { d[4][0][4] = -1; }},
      {"a call's name as text", [](json& d) { d[4][0][5] = "Somebody"; }},
      {"a period's date of two fields", [](json& d) { d[3][1][6].erase(2); }},
      {"a node's status code of 256", [](json& d) { d[5][0][1] = 256; }},
      {"a node number beyond 16 bits", [](json& d) { d[5][0][0] = 70000; }},
      {"a node without its status", [](json& d) { d[5][0].erase(3); }},
      {"a refresh beyond 16 bits", [](json& d) { d[1] = 40000; }},
      {"a counter beyond 32 bits", [](json& d) { d[3][0][0] = 1LL << 32; }},
      {"a counter as a fraction", [](json& d) { d[3][0][0] = 1.5; }},
      {"five counters", [](json& d) { d[3][0].erase(5); }},
      {"a fault's code of 300",
       [](json& d) {
         d[2][1] = json::array({300, json::array()});
       }},
      {"a fault's code as text",
       [](json& d) {
         d[2][1] = json::array({"2", json::array()});
       }},
      {"two screens' faults", [](json& d) { d[2].erase(2); }},
      {"the settings' line ends as 2", [](json& d) { d[6] = 2; }},
      {"a part more", [](json& d) { d.push_back(0); }},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    json spoiled = document;
    c.spoil(spoiled);
    EXPECT_FALSE(web::DecodeReading(encoded(spoiled)));
  }
  EXPECT_EQ(web::DecodeReading(encoded(document)), reading) << "the unspoiled one passes";
}

TEST(WebFaultLines, TheFaultsOwnLineIsFoundWhereItWasWritten) {
  platform::Console console;
  // Before any drawing: nothing on the screen is the fault's.
  console.WriteLn("ERROR:  Can't Open Config File!");
  EXPECT_TRUE(web::FaultLinesOnScreen(console).empty());

  // The missing-file message on the cleared screen, wrapped over two rows.
  const std::string path = "C:\\" + std::string(70, 'D') + "\\LOG.SL2";
  console.Reset();
  console.ClrScr();
  console.Write("Error: File ");
  console.Write(path);
  console.WriteLn(" does not exists!");
  EXPECT_EQ(web::FaultLinesOnScreen(console),
            std::vector<std::string>{"Error: File " + path + " does not exists!"});

  // A file error where the drawing stood: after the date and time of a row, inside the frame.
  console.Reset();
  console.ClrScr();
  console.GotoXY(1, 5);
  console.Write("\xba 11-18-95   9:47 pm");
  console.GotoXY(80, 5);
  console.Write("\xba");
  console.GotoXY(21, 5);
  console.WriteLn("READ Error 100 on file USER.SL2");
  EXPECT_EQ(web::FaultLinesOnScreen(console),
            std::vector<std::string>{"READ Error 100 on file USER.SL2"});

  // A file error whose long path wraps past the frame's edge onto a row drawn before: the line
  // ends with the file it names, not with what was drawn there. From column 21 (a call's row)
  // and from column 45 (the user file's header, read beside the title).
  const std::string long_path = "C:\\" + std::string(50, 'P') + "\\USER.SL2";
  for (int column : {21, 45}) {
    SCOPED_TRACE(column);
    console.Reset();
    console.ClrScr();
    for (int row = 4; row <= 8; ++row) {
      console.GotoXY(1, row);
      console.Write("\xba 11-18-95   9:47 pm  Somebody Else            Somewhere, Far Away");
      console.GotoXY(80, row);
      console.Write("\xba");
    }
    console.GotoXY(column, 5);
    console.WriteLn("READ Error 103 on file " + long_path);
    EXPECT_EQ(web::FaultLinesOnScreen(console, {"CONFIG.SL2", "C:\\BBS\\LOG.SL2", long_path}),
              std::vector<std::string>{"READ Error 103 on file " + long_path});
  }

  // A run-time failure writes its line later: the cursor stands where the drawing left it.
  console.Reset();
  console.ClrScr();
  console.GotoXY(5, 9);
  console.Write("Total Calls");
  EXPECT_TRUE(web::FaultLinesOnScreen(console).empty());
}

}  // namespace
