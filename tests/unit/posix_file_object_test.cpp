// The run-time's file objects over the real POSIX file service.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <string>
#include <vector>

#include "platform/file_object.h"
#include "platform/posix/posix_files.h"
#include "tests/support/host_fixtures.h"
#include "tests/support/scoped_program.h"

namespace {

using platform::FileObject;
using platform::TextReader;

// Runs FileObject and TextReader against a temporary directory: files_ maps any drive letter to
// the root of tree_, and services_ is handed the address of files_, so it is declared after it.
// The file objects take no service argument; each test just assigns them DOS paths.
class PosixFileObjectTest : public ::testing::Test {
 protected:
  PosixFileObjectTest()
      : files_([this](char) { return tree_.root(); }), services_({.files = &files_}) {}

  std::vector<std::string> ReadAllLines(const std::string& path) {
    TextReader reader;
    reader.Assign(path);
    EXPECT_EQ(reader.Open(), 0);
    std::vector<std::string> lines;
    std::string line;
    while (!reader.Eof()) {
      EXPECT_EQ(reader.ReadLine(line), 0);
      lines.push_back(line);
      // A failed expectation does not leave the loop, so this cap ends it if Eof never turns true.
      if (lines.size() > 1000000) break;
    }
    EXPECT_EQ(reader.Close(), 0);
    return lines;
  }

  testing_support::TempTree tree_;
  platform::posix::PosixFileService files_;
  testing_support::ScopedProgram services_;
};

TEST_F(PosixFileObjectTest, TextLinesEndAtCarriageReturnsAndTheFileAtCtrlZ) {
  // The lone CR after "Background=1" ends a line, while the lone LF after "Text=14" stays inside
  // one. Ctrl-Z ends the last line and hides what follows.
  tree_.Write("ORVANE.INI",
              "[Colors]\r\nBackground=1\rText=14\nStill text\r\n\r\nLast\x1A[After]\r\nHidden=1");
  EXPECT_EQ(
      ReadAllLines("C:\\orvane.ini"),
      (std::vector<std::string>{"[Colors]", "Background=1", "Text=14\nStill text", "", "Last"}));
}

TEST_F(PosixFileObjectTest, LongLinesKeepTheirFirst255Characters) {
  std::string long_line(300, 'x');
  // Index 254 holds the 255th character, the last one kept; the 'z' after it is the first dropped.
  // The excess is skipped up to the CR, not returned as another line.
  long_line[254] = 'y';
  long_line[255] = 'z';
  tree_.Write("LONG.TXT", long_line + "\rnext\r\nend");
  std::vector<std::string> lines = ReadAllLines("C:\\LONG.TXT");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], std::string(254, 'x') + "y");
  EXPECT_EQ(lines[1], "next");
  EXPECT_EQ(lines[2], "end");
}

TEST_F(PosixFileObjectTest, LinesAcrossBufferBoundariesOfALargeFile) {
  // Line ends fall on every offset of the reader's buffer, CR and LF split between two reads.
  std::string text;
  std::vector<std::string> expected;
  for (int i = 0; text.size() < 3'000'000; ++i) {
    expected.push_back(std::string(static_cast<std::size_t>(i % 37), 'a' + i % 26) +
                       std::to_string(i));
    text += expected.back() + "\r\n";
  }
  tree_.Write("BIG.TXT", text);
  EXPECT_EQ(ReadAllLines("C:\\BIG.TXT"), expected);
}

TEST_F(PosixFileObjectTest, TextReaderReportsMissingFilesAndDirectories) {
  tree_.MakeDirectory("ORVANE.INI");
  TextReader reader;
  std::string line = "untouched";
  EXPECT_EQ(reader.ReadLine(line), 103);
  reader.Assign("C:\\MISSING.TXT");
  EXPECT_EQ(reader.Open(), 2);
  reader.Assign("C:\\NODIR\\MISSING.TXT");
  EXPECT_EQ(reader.Open(), 3);
  reader.Assign("C:\\ORVANE.INI");
  EXPECT_EQ(reader.Open(), 5);
  // After a failed open Eof is true, so a loop like the one in ReadAllLines would end at once.
  EXPECT_TRUE(reader.Eof());
}

TEST_F(PosixFileObjectTest, RecordsAreTransferredWholeOrReportedShort) {
  FileObject file;
  EXPECT_EQ(file.OpenExisting(128), 102);
  file.Assign("C:\\STATLOG.SL2");
  EXPECT_EQ(file.OpenExisting(16), 2);
  ASSERT_EQ(file.Create(16), 0);
  std::string records(48, 'r');
  EXPECT_EQ(file.BlockWrite(records.data(), 3), 0);
  std::int32_t count = 0;
  EXPECT_EQ(file.FileSize(count), 0);
  EXPECT_EQ(count, 3);
  char buffer[32];
  // Positions and sizes count 16-byte records from zero, so of three records only the last remains
  // here.
  EXPECT_EQ(file.Seek(2), 0);
  EXPECT_EQ(file.BlockRead(buffer, 2), 100);  // one record left
  EXPECT_EQ(file.Seek(1), 0);
  // Cuts at the current position, leaving record 0 alone.
  EXPECT_EQ(file.Truncate(), 0);
  EXPECT_EQ(file.FileSize(count), 0);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(file.Close(), 0);
  EXPECT_EQ(file.Close(), 103);
  EXPECT_EQ(file.BlockRead(buffer, 1), 103);
  EXPECT_EQ(tree_.Read("STATLOG.SL2"), std::string(16, 'r'));

  // No room for the whole block (a full disk; here the file's size limit).
  std::vector<std::uint32_t> full = testing_support::RunInChild([] {
    // Ignored, the signal no longer kills the child at the limit, and the write can return its
    // error.
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit = {2, 2};
    setrlimit(RLIMIT_FSIZE, &limit);
    FileObject file;
    file.Assign("C:\\FULL.DAT");  // in the test's own tree
    // Braces evaluate left to right, so the file is created, written and closed in that order.
    return std::vector<std::uint32_t>{file.Create(1), file.BlockWrite("abc", 3), file.Close()};
  });
  EXPECT_EQ(full, (std::vector<std::uint32_t>{0, 101, 0}));
}

}  // namespace
