/*
 * Draws the node screen from a real file in a temporary directory and reads the result back from
 * the console's rows and attributes. The fixture points the viewer's settings at that file; a test
 * writes raw 128-byte records, calls DrawNodeScreen and compares the framed rows, where node n
 * stands on row n + 3. When the drawing ends the program, the end is caught as a ProgramExit, so
 * its code and message can be compared. The last test uses files held in memory instead, takes the
 * node count from the configuration and also checks the reads and the opening mode.
 */
#include "viewer/node_screen.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "bbslib/bbs_config.h"
#include "bbslib/records.h"
#include "platform/console.h"
#include "platform/file_object.h"
#include "platform/posix/posix_files.h"
#include "platform/program.h"
#include "tests/support/fake_files.h"
#include "tests/support/program_end.h"
#include "tests/support/scoped_program.h"
#include "tests/support/temp_directory.h"
#include "tools/bbs_files.h"
#include "viewer/viewer_settings.h"

namespace {

namespace layout = bbslib::node_layout;
using platform::TheConsole;

// One 128-byte node record; the length byte may claim more than the name holds.
std::string Node(const std::string& name, std::uint8_t status, int length_byte = -1) {
  std::string record(layout::kSize, '\xEE');  // bytes the screen does not look at
  record[layout::kUserName] = static_cast<char>(length_byte >= 0 ? length_byte : name.size());
  record.replace(layout::kUserName + 1, name.size(), name);
  // Written after the name, because a name of more than 29 characters runs over this byte in the
  // replace above.
  record[layout::kStatus] = static_cast<char>(status);
  return record;
}

// A row of the framed area, from column 2 to 79.
std::string Framed(const std::string& inside) {
  // The inside must be 78 characters at most: the subtraction is unsigned, so a longer one would
  // wrap round to a huge padding.
  return "\xBA" + inside + std::string(78 - inside.size(), ' ') + "\xBA";
}

class NodeScreenTest : public ::testing::Test {
 protected:
  NodeScreenTest() : services_({.files = &files_}) {
    platform::FileMode() = platform::dos::kSharedReadWrite;
    viewer::Settings().NodeFile = platform::CountedString(path_);
  }

  void WriteNodes(const std::string& bytes) { std::ofstream(path_, std::ios::binary) << bytes; }
  // The count includes record 0: Nodes(20) holds nodes 1 to 19, and Nodes(0) still gives one
  // record.
  std::string Nodes(int count) {
    std::string bytes = Node("Record Zero Is Never Shown", 0);
    for (int n = 1; n < count; ++n) bytes += Node("User " + std::to_string(n), 1);
    return bytes;
  }
  // Starts at 5 because DOS keeps handles 0 to 4 for the standard devices; a leak shows as a count
  // above zero.
  int OpenHandles() {
    int open = 0;
    for (std::uint16_t handle = 5; handle < 50; ++handle) open += files_.DescriptorOf(handle) >= 0;
    return open;
  }
  void ExpectNoNodeRows() {
    for (int row = 4; row <= 22; ++row) EXPECT_EQ(TheConsole().RowText(row), Framed("")) << row;
  }
  platform::ProgramExit Ends(std::int16_t node_count) {
    platform::ProgramExit exit =
        testing_support::ProgramEnd([&] { viewer::DrawNodeScreen(node_count); });
    EXPECT_EQ(OpenHandles(), 0);
    return exit;
  }

  // Members are built in this order and the order matters: services_ takes the address of files_,
  // and path_ is made from scratch_.
  platform::posix::PosixFileService files_;
  testing_support::ScopedProgram services_;
  testing_support::TempTree scratch_;
  const std::string path_ = (scratch_.path() / "NODES.SL2").string();
};

TEST_F(NodeScreenTest, ShowsEachNodesUserAndStatus) {
  const std::string name26 = "Abcdefghijklmnopqrstuvwxyz";
  const std::string name27 = name26 + "!";
  // An empty name wins over the status: the record with status 99 must show as Waiting..., not as
  // Not Available.
  WriteNodes(Node("Record Zero", 7) + Node("Alice", 4) + Node("", 99) + Node(name26, 0) +
             Node(name27, 53));
  viewer::Settings().Text = 14;
  viewer::DrawNodeScreen(4);

  EXPECT_EQ(TheConsole().RowText(3).substr(33, 13), " Node Status ");
  // The name has 27 columns, so the status starts in column 34. A name of 27 characters fills them
  // and still gets one space after it, which moves its status to column 35.
  EXPECT_EQ(TheConsole().RowText(4),
            Framed("  1  Alice" + std::string(22, ' ') + "Reading Messages"));
  EXPECT_EQ(TheConsole().RowText(5), Framed("  2  Waiting..."));
  EXPECT_EQ(TheConsole().RowText(6), Framed("  3  " + name26 + " Using Main Program"));
  EXPECT_EQ(TheConsole().RowText(7), Framed("  4  " + name27 + " Logging Off"));
  for (int row = 8; row <= 22; ++row) EXPECT_EQ(TheConsole().RowText(row), Framed("")) << row;
  EXPECT_EQ(TheConsole().At(34, 4).attribute, 0x1E);
  EXPECT_EQ(TheConsole().At(3, 7).attribute, 0x1E);
  EXPECT_EQ(TheConsole().TextAttr(), 0x1E);
  EXPECT_EQ(OpenHandles(), 0);
}

TEST_F(NodeScreenTest, EveryStatusCodeHasAText) {
  struct Case {
    std::uint8_t code;
    const char* text;
  };
  const Case cases[] = {
      {0, "Using Main Program"},
      {1, "Logging In"},
      {2, "In Chat Mode"},
      {3, "Chatting with SYSOP"},
      {4, "Reading Messages"},
      {5, "Entering a Message"},
      {6, "Using Files System"},
      {7, "Using Sysop Program"},
      {50, "Uploading a File"},
      {51, "Downloading a File"},
      {52, "Using a Door Program"},
      {53, "Logging Off"},
      {99, "Not Available"},
      {8, "Status 8"},
      {42, "Status 42"},
      {255, "Status 255"},
  };
  for (const Case& c : cases) EXPECT_EQ(viewer::NodeStatusText(c.code), c.text) << int(c.code);
}

// Rows 4 to 22 have room for 19 nodes. The file ends after record 19, so a drawing that tried to
// read all 25 would end the program with a read error instead of merely drawing too much.
TEST_F(NodeScreenTest, ShowsAtMostNineteenNodes) {
  WriteNodes(Nodes(20));  // records 0 to 19 are all that are read
  viewer::DrawNodeScreen(25);
  for (int n = 1; n <= 19; ++n) {
    std::string number = n < 10 ? " " + std::to_string(n) : std::to_string(n);
    std::string name = "User " + std::to_string(n);
    EXPECT_EQ(
        TheConsole().RowText(n + 3),
        Framed(" " + number + "  " + name + std::string(27 - name.size(), ' ') + "Logging In"))
        << n;
  }
  EXPECT_EQ(TheConsole().At(1, 23).character, 200);
  EXPECT_EQ(TheConsole().At(40, 23).character, 205);
}

TEST_F(NodeScreenTest, NoNodeRowsForACountOfZeroOrBelow) {
  WriteNodes(Nodes(1));
  viewer::DrawNodeScreen(0);  // record 0 alone is read
  ExpectNoNodeRows();
  // With an empty file even one read would end the program, so a plain return shows that a
  // negative count reads nothing.
  WriteNodes("");
  for (std::int16_t count : {-1, -32768}) {  // nothing is read, the file is opened and closed
    viewer::DrawNodeScreen(count);
    ExpectNoNodeRows();
    EXPECT_EQ(OpenHandles(), 0);
  }
}

TEST_F(NodeScreenTest, BadBytesAreShownNeverInterpreted) {
  std::string long_name(40, 'N');
  long_name.replace(0, 4, "\x1B[2J");
  // The explicit length 4 keeps the zero byte and what follows it, which a plain literal would cut
  // off.
  WriteNodes(Node("", 0) + Node(long_name, 42, 200) + Node(std::string("\x07\x00\r\n", 4), 255));
  viewer::DrawNodeScreen(2);
  // A length byte beyond the room is cut at the 29 characters before the status byte.
  EXPECT_EQ(TheConsole().RowText(4), Framed("  1  " + long_name.substr(0, 29) + " Status 42"));
  EXPECT_EQ(TheConsole().RowText(5),
            Framed("  2  " + std::string("\x07\x00\r\n", 4) + std::string(23, ' ') + "Status 255"));
}

TEST_F(NodeScreenTest, MissingOrUnreadableFileEndsTheProgram) {
  // Missing: the message and exit code 0.
  platform::ProgramExit missing = Ends(4);
  EXPECT_EQ(missing.code, 0);
  EXPECT_EQ(TheConsole().RowText(1).substr(0, 12 + path_.size() + 17),
            "Error: File " + path_ + " does not exists!");

  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::int16_t node_count;
    int code;
    const char* location;
  };
  // Count n needs n + 1 records, since record 0 is read too: three records hold nodes 0 to 2, so
  // the read for node 3 fails. The directory comes last because after it path_ can no longer be
  // written as a file.
  const Case cases[] = {
      {"three records for three nodes", [&] { WriteNodes(Nodes(3)); }, 3, 100, "read of "},
      {"half a record", [&] { WriteNodes(Nodes(1) + std::string(64, 'x')); }, 1, 100, "read of "},
      {"empty for node count 0", [&] { WriteNodes(""); }, 0, 100, "read of "},
      {"a directory",
       [&] {
         std::filesystem::remove(path_);
         std::filesystem::create_directory(path_);
       },
       4, 5, "open of "},
  };
  for (const Case& c : cases) {
    c.arrange();
    platform::ProgramExit exit = Ends(c.node_count);
    EXPECT_EQ(exit.code, c.code) << c.what;
    EXPECT_EQ(exit.runtime_message, "Runtime error " + std::string(c.code == 5 ? "005" : "100") +
                                        " at " + c.location + path_ + ".")
        << c.what;
  }
}

// In the program the node count is the configuration's.
TEST(NodeScreenWithConfiguration, ShowsTheNodesTheConfigurationCounts) {
  testing_support::FakeFileService files;
  testing_support::ScopedProgram services({.files = &files});
  bbslib::InitBbsConfig();
  bbslib::BbsHomePath() = "C:\\BBS\\";
  tools::ConfigFile config;
  config.node_count = 3;
  config.system_dir = "C:\\BBS\\";
  files.AddFile("C:\\BBS\\CONFIG.SL2", config.Encode());
  ASSERT_TRUE(bbslib::OpenBbsConfig(bbslib::kOpenConfig));
  bbslib::CloseBbsFiles();
  files.AddFile("C:\\BBS\\NODES.SL2",
                tools::EncodeNodeFile(
                    {{}, {"Alice", tools::kUploading}, {}, {"Bob", 99}, {"Never Shown", 1}}));
  viewer::Settings().NodeFile = "C:\\BBS\\NODES.SL2";
  // Drops the calls made while the configuration was read, so the four reads and the first open
  // below are the drawing's own.
  files.ClearCalls();

  viewer::DrawNodeScreen();

  EXPECT_EQ(TheConsole().RowText(4),
            Framed("  1  Alice" + std::string(22, ' ') + "Uploading a File"));
  EXPECT_EQ(TheConsole().RowText(5), Framed("  2  Waiting..."));
  EXPECT_EQ(TheConsole().RowText(6), Framed("  3  Bob" + std::string(24, ' ') + "Not Available"));
  EXPECT_EQ(TheConsole().RowText(7), Framed(""));
  // Records 0 to 3, one read each, in the shared mode; closed before the drawing.
  EXPECT_EQ(files.CallsOf(testing_support::FileOp::Read).size(), 4u);
  EXPECT_EQ(files.CallsOf(testing_support::FileOp::Open)[0].detail,
            platform::dos::kSharedReadWrite);
  EXPECT_EQ(files.OpenHandleCount(), 0);
}

}  // namespace
