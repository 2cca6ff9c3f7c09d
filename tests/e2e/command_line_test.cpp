// The viewer on the Unix command line: its screen written as text into a file or a pipe, keys
// from the controlling terminal when standard input is not one, the refusal when there is no
// terminal for keys, and a terminal's environment that must not cost more than an 80x25 screen.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/program.h"
#include "tests/e2e/board_fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using e2e::SampleBoard;
using e2e::Terminal;
using e2e::TerminalOptions;

// The options mix upper and lower case on purpose of coverage: "/call" has to open the same kind
// of screen as "/MAIN" and "/NODE". The subtitle keeps its surrounding blanks, since it is the
// text the tests wait for.
struct Screen {
  const char* option;
  const char* subtitle;
};
constexpr Screen kScreens[] = {
    {"/MAIN", " Main Screen "}, {"/call", " Call Log "}, {"/NODE", " Node Status "}};

// The screen as the terminal shows it, as text lines: trailing blanks and empty rows below the
// last one cut.
std::string ShownText(const Terminal& terminal) {
  // One newline is popped at a time while the text ends in two, so exactly one stays: "a\n\n\n"
  // becomes "a\n". The comparisons with file and pipe output are exact and depend on that last
  // newline.
  std::string text = terminal.ScreenText();
  while (text.size() >= 2 && text.compare(text.size() - 2, 2, "\n\n") == 0) text.pop_back();
  return text;
}

// A code of -1 means that popen failed or the command did not exit normally, so it cannot pass for
// an exit code of the viewer.
struct PipedRun {
  std::string output;
  int code = -1;
};

// The viewer with its standard output (and input) a pipe, and no terminal at all.
PipedRun ThroughAPipe(const SampleBoard& board, const std::string& arguments,
                      const std::string& environment = "") {
  // The shell splits the environment and the arguments, which stand unquoted; an assignment such
  // as LC_ALL=C must come before setsid to count for this one command. The new session takes the
  // controlling terminal away, so the viewer cannot reach the one the tests were started from.
  std::string command = "cd '" + board.Directory().string() + "' && " + environment + " setsid '" +
                        e2e::kViewer + "' " + arguments + " </dev/null";
  PipedRun run;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  char buffer[4096];
  // The pipe is read to its end before pclose waits for the command; waiting first could leave a
  // writer stuck on a full pipe.
  for (std::size_t got; (got = fread(buffer, 1, sizeof buffer, pipe)) > 0;)
    run.output.append(buffer, got);
  int status = pclose(pipe);
  run.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// Each screen is drawn three times, on a terminal, into a file and into a pipe, and the terminal's
// text is the measure for the other two. The snapshots around the loop show that none of the runs
// changed the board.
TEST(TextOutput, EachScreenIsWrittenOnceAsTheTerminalShowsIt) {
  SampleBoard board;
  e2e::Snapshot before = board.Take();
  for (const Screen& screen : kScreens) {
    Terminal terminal(e2e::kViewer, {screen.option}, board.ViewerOptions());
    ASSERT_TRUE(e2e::WaitForScreen(terminal, screen.subtitle)) << terminal.ScreenText();
    // The subtitle can arrive before the rows below it, so the rest of the drawing gets time to
    // come in before the text is taken.
    terminal.ReadFor(300ms);
    std::string shown = ShownText(terminal);
    terminal.SendSpace();
    ASSERT_EQ(terminal.WaitForExit().code, 0);

    TerminalOptions to_file = board.ViewerOptions();
    to_file.stdout_path = (board.Directory() / "screen.txt").string();
    Terminal writer(e2e::kViewer, {screen.option}, to_file);
    e2e::ExitStatus status = writer.WaitForExit();
    ASSERT_TRUE(status.exited) << screen.option;
    EXPECT_EQ(status.code, 0) << screen.option;
    EXPECT_EQ(writer.Output(), "") << "nothing on the terminal";
    std::string text = testing_support::ReadText(to_file.stdout_path);
    EXPECT_EQ(text, shown) << screen.option;
    EXPECT_EQ(text.find('\x1b'), std::string::npos);
    // One newline for each row down to the frame's bottom edge on row 23; the empty rows under it
    // are not written.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 23) << text;

    PipedRun piped = ThroughAPipe(board, screen.option);
    EXPECT_EQ(piped.code, 0) << screen.option;
    EXPECT_EQ(piped.output, shown) << screen.option;
    // The file lies in the board's own directory and would otherwise count as a change in the
    // final snapshot.
    fs::remove(to_file.stdout_path);
  }
  EXPECT_EQ(e2e::ChangedFiles(before, board.Take()), std::vector<std::string>{});
}

TEST(TextOutput, OutsideUtf8TheGlyphsAreTheTerminalsStandIns) {
  SampleBoard board;
  PipedRun run = ThroughAPipe(board, "/NODE", "LC_ALL=C");
  EXPECT_EQ(run.code, 0);
  // Holds whether char is signed or not: a byte of 0x80 or more is either negative and fails the
  // lower bound, or fails the upper one.
  EXPECT_TRUE(std::all_of(run.output.begin(), run.output.end(), [](char byte) {
    return byte == '\n' || (byte >= 0x20 && byte < 0x7F);
  })) << run.output;
  EXPECT_EQ(run.output.rfind("+=====", 0), 0u) << run.output;
  // The leading newline ties the corner to the start of a row, so the search also fixes the column
  // of the subtitle.
  EXPECT_NE(run.output.find("\n+-------------------------------- Node Status ----"),
            std::string::npos)
      << run.output;
}

// A stop or a failure gives the text the terminal shows, and the same exit code.
TEST(TextOutput, StopsAndFailuresAreTheConsolesTextWithTheirCodes) {
  struct Case {
    const char* what;
    std::function<void(const SampleBoard&)> spoil;
    const char* option;
    int code;
  };
  const Case cases[] = {
      {"a missing data file", [](const SampleBoard& b) { fs::remove(b.File("LOG.SL2")); }, "/CALL",
       0},
      {"a short data file", [](const SampleBoard& b) { fs::resize_file(b.File("LOG.SL2"), 10); },
       "/CALL", 100},
      {"a version mismatch",
       [](const SampleBoard& b) { fs::resize_file(b.File("CONFIG.SL2"), 100); }, "/MAIN", 1},
  };
  for (const Case& c : cases) {
    // Each case spoils its own fresh board, so the damage of one cannot reach the next.
    SampleBoard board;
    c.spoil(board);
    Terminal terminal(e2e::kViewer, {c.option}, board.ViewerOptions());
    e2e::ExitStatus status = terminal.WaitForExit();
    ASSERT_TRUE(status.exited) << c.what;
    ASSERT_EQ(status.code, c.code) << c.what;
    PipedRun piped = ThroughAPipe(board, c.option);
    EXPECT_EQ(piped.code, c.code) << c.what;
    EXPECT_EQ(piped.output, ShownText(terminal)) << c.what;
    // Only the missing file ends with 0, so a script can tell it from success by the text alone;
    // that text is therefore checked in full, newline included.
    if (c.code == 0) {
      EXPECT_EQ(piped.output,
                "Error: File " + board.File("LOG.SL2").string() + " does not exists!\n");
    }
  }
}

// Standard output that takes no more must not end as a screen written: a script would take the
// empty or cut file for the board's.
TEST(TextOutput, AnOutputThatTakesNoMoreEndsAsAFailedWrite) {
  struct Case {
    const char* what;
    // A function, not a descriptor, so that each case opens its output just before its own fork.
    std::function<int()> output;  // the descriptor for standard output; -1: none at all
    bool pipe_signal_ignored;
    int code;
    bool reported;
    long size_limit = -1;  // bytes, as ulimit -f sets it; -1: none
  };
  SampleBoard board;
  const fs::path errors = board.Directory().parent_path() / "errors.txt";
  const fs::path limited = board.Directory().parent_path() / "limited.txt";
  // With the reading end closed, a write raises SIGPIPE, or fails with EPIPE where the signal is
  // ignored. The two cases that use this differ only in that.
  auto gone_reader = [] {
    int ends[2];
    if (pipe(ends) != 0) return -1;
    close(ends[0]);
    return ends[1];
  };
  const Case cases[] = {
      {"a full disk", [] { return open("/dev/full", O_WRONLY); }, false, 101, true},
      {"a reader that has gone", gone_reader, false, 128 + SIGPIPE, false},
      {"a reader that has gone, SIGPIPE ignored", gone_reader, true, 101, true},
      {"standard output closed", [] { return -1; }, false, 101, true},
      {"a file-size limit", [&] { return open(limited.c_str(), O_WRONLY | O_CREAT, 0644); }, false,
       101, true, 1024},
  };
  for (const Case& c : cases) {
    const int output = c.output();
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Truncated for every case, so a message left by the one before cannot satisfy the check.
      int error = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      int input = open("/dev/null", O_RDONLY);
      // The child leaves by _exit, which neither flushes the output buffers copied from the test
      // process nor runs its exit handlers. The codes 120, 121 and 122 differ from every expected
      // one and tell which step failed.
      if (chdir(board.Directory().c_str()) != 0 || error < 0 || input < 0) _exit(120);
      dup2(input, STDIN_FILENO);
      dup2(error, STDERR_FILENO);
      if (output < 0)
        close(STDOUT_FILENO);
      else
        dup2(output, STDOUT_FILENO);
      // Set explicitly because an ignored signal stays ignored across exec, so the viewer would
      // inherit whatever the test process had.
      signal(SIGPIPE, c.pipe_signal_ignored ? SIG_IGN : SIG_DFL);
      rlimit limit{static_cast<rlim_t>(c.size_limit), RLIM_INFINITY};
      // The limit holds for every file the viewer writes, errors.txt too: 1024 bytes cut the
      // screen short but leave room for the 47-byte message. Passing the limit also raises
      // SIGXFSZ, which kills by default, so the expected 101 requires the viewer to outlive that
      // signal.
      if (c.size_limit >= 0 && setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(122);
      execl(e2e::kViewer.c_str(), e2e::kViewer.c_str(), "/CALL", static_cast<char*>(nullptr));
      _exit(121);
    }
    // The child has its own copy; without this the parent would gather an open descriptor with
    // each case.
    if (output >= 0) close(output);
    int status = testing_support::WaitWithTimeout(child, 10'000);
    EXPECT_EQ(testing_support::ExitCodeOf(status), c.code) << c.what;
    EXPECT_EQ(testing_support::ReadText(errors),
              c.reported ? "Runtime error 101 at write of standard output.\n" : "")
        << c.what;
  }
}

TEST(KeysFromTheTerminal, WithInputFromAFileTheKeysComeFromTheControllingTerminal) {
  SampleBoard board;
  TerminalOptions options = board.ViewerOptions();
  options.stdin_path = "/dev/null";
  Terminal terminal(e2e::kViewer, {}, options);
  ASSERT_TRUE(e2e::WaitForScreen(terminal, " Main Screen ")) << terminal.ScreenText();
  terminal.SendFunctionKey(2);
  EXPECT_TRUE(e2e::WaitForScreen(terminal, " Call Log ")) << terminal.ScreenText();
  terminal.SendSpace();
  EXPECT_EQ(terminal.WaitForExit().code, 0);
}

TEST(KeysFromTheTerminal, WithNoTerminalForKeysTheViewerRefusesWithItsOwnCode) {
  SampleBoard board;
  TerminalOptions options = board.ViewerOptions();
  options.stdin_path = "/dev/null";
  // Output to the terminal, but in a session of its own: no controlling terminal for keys.
  Terminal terminal("/usr/bin/setsid", {"-w", e2e::kViewer}, options);
  e2e::ExitStatus status = terminal.WaitForExit();
  ASSERT_TRUE(status.exited);
  EXPECT_EQ(status.code, platform::exit_code::kNoTerminal);
  EXPECT_NE(terminal.Output().find("orvane: no terminal to read keys from"), std::string::npos)
      << terminal.Output();
  // No escape sequence at all: the refusal must come before the terminal is set up for drawing.
  EXPECT_EQ(terminal.Output().find('\x1b'), std::string::npos);
}

// For a line like "VmRSS:   5120 kB" the label's six characters are cut, and stol skips the blanks
// and stops at the unit, giving 5120. The result is -1 if there is no such line.
long ResidentKilobytes(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

TEST(TerminalSize, AHugeSizeCostsNoMoreThanTheScreen) {
  SampleBoard board;
  struct Case {
    const char* what;
    std::vector<std::string> environment;
    int rows, columns;
    int signal_number;  // 0: the space bar
    int code;
  };
  // Curses takes these variables over the real window size; a screen of 30000 by 30000 would have
  // 900 million cells against the 2000 of 80x25.
  const std::vector<std::string> huge = {"LINES=30000", "COLUMNS=30000"};
  for (const Case& c : {Case{"LINES and COLUMNS, space", huge, 25, 80, 0, 0},
                        {"LINES and COLUMNS, SIGTERM", huge, 25, 80, SIGTERM, 128 + SIGTERM},
                        {"a large window", {}, 300, 400, 0, 0}}) {
    TerminalOptions options = board.ViewerOptions();
    options.environment = c.environment;
    options.rows = c.rows;
    options.columns = c.columns;
    Terminal terminal(e2e::kViewer, {"/CALL"}, options);
    ASSERT_TRUE(e2e::WaitForScreen(terminal, " Call Log ")) << c.what << "\n"
                                                            << terminal.ScreenText();
    long resident = ResidentKilobytes(terminal.pid());
    // Needed beside the upper bound, which the -1 of a failed reading would pass.
    EXPECT_GT(resident, 0) << c.what;
    EXPECT_LT(resident, 32 * 1024) << "kB resident: " << c.what;
    if (c.signal_number == 0) {
      terminal.SendSpace();
    } else {
      terminal.Signal(c.signal_number);
    }
    e2e::ExitStatus status = terminal.WaitForExit(3s);
    ASSERT_TRUE(status.exited) << c.what;
    EXPECT_EQ(status.code, c.code) << c.what;
    // Checked after the exit: the frame's last corner is still in column 80 of row 23 and the
    // cursor is just below it, even in the window of 300 rows.
    EXPECT_EQ(terminal.At(80, 23).character, U'╝') << c.what;
    EXPECT_EQ(terminal.CursorRow(), 24) << c.what;
  }
}

// Every terminal type the tests use: the last screen stays on the normal screen, with the prompt
// below it, and no capability reaches the terminal with its padding marker as text.
TEST(TerminalTypes, TheLastScreenStaysOnTheNormalScreen) {
  SampleBoard board;
  for (const char* type :
       {"xterm", "xterm-256color", "screen", "tmux-256color", "linux", "rxvt", "vt100", "vt102"}) {
    TerminalOptions options = board.ViewerOptions();
    options.term = type;
    Terminal terminal(e2e::kViewer, {"/CALL"}, options);
    ASSERT_TRUE(e2e::WaitForScreen(terminal, " Call Log ")) << type << "\n"
                                                            << terminal.ScreenText();
    terminal.SendSpace();
    e2e::ExitStatus status = terminal.WaitForExit();
    ASSERT_TRUE(status.exited) << type;
    EXPECT_EQ(status.code, 0) << type;
    // Several of these types do have an alternate screen; switching back from it at exit would
    // take the last screen away.
    EXPECT_FALSE(terminal.AlternateScreenUsed()) << type;
    EXPECT_TRUE(e2e::ShowsScreen(terminal, " Call Log ")) << type << "\n" << terminal.ScreenText();
    EXPECT_EQ(terminal.CursorRow(), 24) << type;
    EXPECT_EQ(terminal.CursorColumn(), 1) << type;
    // Terminfo writes a delay as "$<5>", which curses must turn into padding; the marker in the
    // output would mean that a capability was sent raw.
    EXPECT_EQ(terminal.Output().find("$<"), std::string::npos) << type;
  }
}

}  // namespace
