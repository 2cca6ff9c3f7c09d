// The board's watch on a real directory tree: a write to a board file is a change, a write
// beside it or beside the board is none, and a directory made anew in the place of a watched
// one is watched again without being told to resolve the paths again.
#include <gtest/gtest.h>
#include <poll.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/temp_directory.h"
#include "web/posix/board_watch.h"

namespace {

using web::posix::BoardWatch;

// Whether events came within a moment, and whether one was about a watched file.
struct Seen {
  bool any = false;
  bool relevant = false;
};
Seen Take(BoardWatch& watch) {
  pollfd wait{watch.Descriptor(), POLLIN, 0};
  Seen seen;
  seen.any = poll(&wait, 1, 200) > 0;
  if (seen.any) seen.relevant = watch.TakeEvents();
  return seen;
}

TEST(WebBoardWatch, SeesTheBoardsFilesAndNothingBesideThemWhereverTheirDirectoryNowIs) {
  struct Case {
    const char* what;
    std::function<void(testing_support::TempTree&)> act;
    bool any, relevant;
  };
  const std::vector<Case> kCases = {
      {"a write to a board file", [](auto& tree) { tree.Write("board/data/NODES.SL2", "x"); }, true,
       true},
      {"a write beside it", [](auto& tree) { tree.Write("board/data/OTHER.TXT", "x"); }, true,
       false},
      // The board's parent is watched for the board's own entry alone.
      {"a line added to a log beside the board",
       [](auto& tree) { std::ofstream(tree / "beside.log", std::ios::app) << "a line\n"; }, false,
       false},
      {"the data directory made anew in its place",
       [](auto& tree) {
         std::filesystem::rename(tree / "board/data", tree / "board/old");
         tree.Write("board/data/NODES.SL2", "y");
       },
       true, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    testing_support::TempTree tree;
    tree.Write("board/data/NODES.SL2", "n");
    tree.Write("board/CONFIG.SL2", "c");
    tree.Write("beside.log", "");
    const std::string board = tree / "board";
    const std::vector<std::string> files = {"CONFIG.SL2", "data\\NODES.SL2"};
    BoardWatch watch;
    ASSERT_GE(watch.Descriptor(), 0);
    watch.Watch(files, board);
    c.act(tree);
    Seen seen = Take(watch);
    EXPECT_EQ(seen.any, c.any);
    EXPECT_EQ(seen.relevant, c.relevant);
    // Watched again as a reading after it would: with the same paths, not asked to resolve
    // them, a write to the board file (where the path now leads) is still a change.
    watch.Watch(files, board, false);
    tree.Write("board/data/NODES.SL2", "z");
    seen = Take(watch);
    EXPECT_TRUE(seen.relevant) << "watched after the change";
  }
}

}  // namespace
