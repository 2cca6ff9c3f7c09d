// Runs a program in a pseudo-terminal whose output feeds a terminal emulator (libvterm), so
// that tests see the screen as a user would: cells with their characters and colours, the
// cursor, whether the alternate screen was used. Keys are sent as xterm sends them.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace e2e {

struct TerminalOptions {
  int rows = 25, columns = 80;
  std::string term = "xterm-256color";
  std::string lang = "C.UTF-8";
  std::string working_directory;         // empty: the test's own
  std::vector<std::string> environment;  // extra "NAME=value" entries
  std::string stdout_path;               // when set, the program's standard output goes here
  std::string stdin_path;                // when set, the program's standard input comes from here
  long file_size_limit = -1;             // bytes, as ulimit -f sets it; -1: none
};

// One cell of the emulated screen.
struct ScreenCell {
  char32_t character = U' ';
  // Colour as the terminal was told: an ANSI/xterm index 0-255, or -1 for the default colour.
  int foreground = -1, background = -1;
  // The same colours as RGB, with the emulator's palette.
  std::uint32_t foreground_rgb = 0, background_rgb = 0;
  bool bold = false, blink = false, reverse = false;
  // The PC colour number (0-15) this foreground stands for: ANSI order mapped back, and bold
  // on a base colour taken as bright; -1 for the default colour or an index above 15.
  int PcForeground() const;
  int PcBackground() const;  // 0-7, -1 for the default colour or an index above 7
};

struct ExitStatus {
  bool exited = false;  // false: killed by a signal, or still running at the deadline
  int code = -1;
  int signal = 0;
};

class Terminal {
 public:
  Terminal(const std::string& program, const std::vector<std::string>& arguments,
           TerminalOptions options = {});
  ~Terminal();
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  pid_t pid() const { return pid_; }

  // Keys as xterm sends them (the emulator follows the program's keypad and cursor modes).
  void Send(std::string_view bytes);
  void SendFunctionKey(int number);  // F1 ... F12
  void SendAlt(char letter);         // ESC then the letter
  void SendSpace() { Send(" "); }
  void SendControlC() { Send("\x03"); }
  void SendUp();
  void SendEscape() { Send("\x1b"); }

  // Reads what the program sends until `condition` holds or the timeout passes.
  bool WaitUntil(const std::function<bool()>& condition,
                 std::chrono::milliseconds timeout = std::chrono::seconds(10));
  bool WaitForText(int row, std::string_view utf8,
                   std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Reads for a while, for tests that count what arrives in a quiet period.
  void ReadFor(std::chrono::milliseconds duration);
  // Reads until nothing more has arrived for `quiet` (ten seconds at most).
  void ReadUntilQuiet(std::chrono::milliseconds quiet);

  // Screen cells, 1-based like the console.
  ScreenCell At(int column, int row) const;
  std::string RowText(int row) const;                       // UTF-8, trailing blanks kept
  std::string Text(int column, int row, int length) const;  // UTF-8 of `length` cells
  std::string ScreenText() const;                           // every row, for failure messages
  int CursorRow() const;                                    // 1-based
  int CursorColumn() const;
  bool CursorVisible() const { return cursor_visible_; }
  bool AlternateScreenUsed() const { return alternate_screen_used_; }
  int Bells() const { return bells_; }
  const std::string& Output() const { return output_; }  // every byte received
  std::size_t BytesReceived() const { return output_.size(); }

  // Feeds bytes to the emulator as if the shell had written them after the program.
  void EmulatorInput(std::string_view bytes);

  // Echo and line editing are on, as a shell expects to find its terminal.
  bool LineModesOn() const;

  void Resize(int rows, int columns);
  void Signal(int signal_number);
  // Closes the terminal's side, as a closed terminal window or a dropped connection does.
  void HangUp();
  // Waits for the program to end, reading its output meanwhile.
  ExitStatus WaitForExit(std::chrono::milliseconds timeout = std::chrono::seconds(10));

 private:
  bool ReadOnce(int timeout_ms);
  void CheckChild();

  struct Emulator;
  std::unique_ptr<Emulator> emulator_;
  pid_t pid_ = -1;
  int master_ = -1;
  std::optional<ExitStatus> status_;
  std::string output_;
  bool cursor_visible_ = true;
  bool alternate_screen_used_ = false;
  int bells_ = 0;
  friend struct EmulatorCallbacks;
};

// UTF-8 of one character, for messages and comparisons.
std::string Utf8(char32_t character);

}  // namespace e2e
