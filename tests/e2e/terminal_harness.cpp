/*
 * Runs a program on a pseudo-terminal and acts as its terminal: the bytes it writes are fed to a
 * libvterm screen that callers can query, while keys are encoded by libvterm and written back
 * through the pty master. No thread reads in the background, so the program's output reaches the
 * screen only while a caller is in one of the reading or waiting methods, which share a single
 * poll-and-read step. Rows and columns are 1-based for callers and 0-based in libvterm. The
 * child's wait status is collected once and kept, because a reaped process cannot be waited for
 * again.
 */
#include "tests/e2e/terminal_harness.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vterm.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "platform/cp437.h"

namespace e2e {

namespace {

// ANSI order and PC order differ by swapping 1 with 4 and 3 with 6; the map is its own inverse.
constexpr int kAnsiToPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// Gives -1 for the terminal's own colour, else the palette index. The default test comes first
// because libvterm marks a default with a flag beside the colour's type, so it would otherwise
// pass for an ordinary colour.
int ColourIndex(const VTermColor& colour, bool foreground) {
  if (foreground ? VTERM_COLOR_IS_DEFAULT_FG(&colour) : VTERM_COLOR_IS_DEFAULT_BG(&colour))
    return -1;
  if (VTERM_COLOR_IS_INDEXED(&colour)) return colour.indexed.idx;
  return -2;  // direct RGB: not something the program sends
}

// Takes the colour by value because the conversion overwrites it in place. Packs as 0xRRGGBB: red
// 170, green 85, blue 0 gives 0xAA5500.
std::uint32_t Rgb(VTermScreen* screen, VTermColor colour) {
  vterm_screen_convert_color_to_rgb(screen, &colour);
  return (std::uint32_t{colour.rgb.red} << 16) | (std::uint32_t{colour.rgb.green} << 8) |
         colour.rgb.blue;
}

}  // namespace

// Brightness may arrive as bold or as an index from 8 up, and counts once: index 3 with bold and
// index 11 both give 6 + 8 = 14. The default colour and indexes above 15 have no PC number and
// give -1.
int ScreenCell::PcForeground() const {
  if (foreground < 0 || foreground > 15) return -1;
  return kAnsiToPc[foreground & 7] + (foreground >= 8 || bold ? 8 : 0);
}

int ScreenCell::PcBackground() const {
  if (background < 0 || background > 7) return -1;
  return kAnsiToPc[background];
}

struct Terminal::Emulator {
  VTerm* vt = nullptr;
  VTermScreen* screen = nullptr;
  // libvterm keeps a pointer to this table, so it lives as long as the emulator rather than on the
  // constructor's stack.
  VTermScreenCallbacks callbacks{};
  int rows = 0, columns = 0;
};

struct EmulatorCallbacks {
  static int SetTermProp(VTermProp property, VTermValue* value, void* user) {
    auto* terminal = static_cast<Terminal*>(user);
    // Set once and not cleared when the program leaves the alternate screen, so a test can still
    // ask after the program has ended.
    if (property == VTERM_PROP_ALTSCREEN && value->boolean) terminal->alternate_screen_used_ = true;
    if (property == VTERM_PROP_CURSORVISIBLE) terminal->cursor_visible_ = value->boolean;
    return 1;
  }
  static int Bell(void* user) {
    ++static_cast<Terminal*>(user)->bells_;
    return 1;
  }
  // Carries both libvterm's encoded keys and raw bytes from Send. A write may take only part of
  // the bytes, so it loops; an interrupted write is retried, and on another error the rest is
  // dropped silently.
  static void Output(const char* bytes, std::size_t length, void* user) {
    auto* terminal = static_cast<Terminal*>(user);
    while (length > 0 && terminal->master_ >= 0) {
      ssize_t written = write(terminal->master_, bytes, length);
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) return;
      bytes += written;
      length -= static_cast<std::size_t>(written);
    }
  }
};

Terminal::Terminal(const std::string& program, const std::vector<std::string>& arguments,
                   TerminalOptions options)
    : emulator_(std::make_unique<Emulator>()) {
  emulator_->rows = options.rows;
  emulator_->columns = options.columns;
  emulator_->vt = vterm_new(options.rows, options.columns);
  vterm_set_utf8(emulator_->vt, 1);
  emulator_->screen = vterm_obtain_screen(emulator_->vt);
  emulator_->callbacks.settermprop = EmulatorCallbacks::SetTermProp;
  emulator_->callbacks.bell = EmulatorCallbacks::Bell;
  // libvterm stores this pointer, so the Terminal must stay at its address. The callbacks go in
  // before the reset so that the cursor state it reports reaches them.
  vterm_screen_set_callbacks(emulator_->screen, &emulator_->callbacks, this);
  // Without this libvterm's screen layer has no second buffer and does not follow a switch to the
  // alternate screen.
  vterm_screen_enable_altscreen(emulator_->screen, 1);
  vterm_screen_reset(emulator_->screen, 1);
  vterm_output_set_callback(emulator_->vt, EmulatorCallbacks::Output, this);

  std::vector<std::string> argv_strings{program};
  argv_strings.insert(argv_strings.end(), arguments.begin(), arguments.end());
  winsize size{};
  size.ws_row = static_cast<unsigned short>(options.rows);
  size.ws_col = static_cast<unsigned short>(options.columns);
  // The size is passed here so that the program finds it already set when it first asks.
  pid_ = forkpty(&master_, nullptr, nullptr, &size);
  if (pid_ < 0) throw std::runtime_error("forkpty failed");
  if (pid_ == 0) {
    // A signal mask and ignored signals survive exec, so whatever the test process had set would
    // otherwise carry over to the program.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGWINCH, SIGQUIT})
      signal(signal_number, SIG_DFL);
    if (!options.working_directory.empty() && chdir(options.working_directory.c_str()) != 0)
      _exit(126);
    // These are removed so that the caller's locale, window size and escape delay don't leak in;
    // LC_ALL, for one, would override LANG below. The options' own entries come later and can put
    // them back.
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LINES", "COLUMNS", "ESCDELAY", "TMUX"})
      unsetenv(name);
    setenv("TERM", options.term.c_str(), 1);
    setenv("LANG", options.lang.c_str(), 1);
    for (const std::string& entry : options.environment) {
      std::size_t equals = entry.find('=');
      if (equals != std::string::npos)
        setenv(entry.substr(0, equals).c_str(), entry.substr(equals + 1).c_str(), 1);
    }
    // Opened after the chdir, so relative paths start from the working directory. Redirected
    // output bypasses the emulator.
    if (!options.stdout_path.empty()) {
      int file = open(options.stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (file < 0) _exit(126);
      dup2(file, STDOUT_FILENO);
      close(file);
    }
    if (!options.stdin_path.empty()) {
      int file = open(options.stdin_path.c_str(), O_RDONLY);
      if (file < 0) _exit(126);
      dup2(file, STDIN_FILENO);
      close(file);
    }
    if (options.file_size_limit >= 0) {
      rlimit limit{static_cast<rlim_t>(options.file_size_limit), RLIM_INFINITY};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
    }
    std::vector<char*> argv;
    for (std::string& argument : argv_strings) argv.push_back(argument.data());
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    // Reached only if execv failed. _exit skips the exit handlers and stdio buffers copied from
    // the test process, which would otherwise run or be written twice.
    _exit(127);
  }
}

// Looks for an ended child first, because the pid of a reaped one may belong to another process by
// now. A child still running is killed and then waited for, so no zombie stays behind.
Terminal::~Terminal() {
  CheckChild();
  if (!status_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (master_ >= 0) close(master_);
  vterm_free(emulator_->vt);
}

void Terminal::Send(std::string_view bytes) {
  EmulatorCallbacks::Output(bytes.data(), bytes.size(), this);
}

void Terminal::SendFunctionKey(int number) {
  vterm_keyboard_key(emulator_->vt, static_cast<VTermKey>(VTERM_KEY_FUNCTION(number)),
                     VTERM_MOD_NONE);
}

void Terminal::SendAlt(char letter) {
  vterm_keyboard_unichar(emulator_->vt, static_cast<std::uint32_t>(letter), VTERM_MOD_ALT);
}

// Left to libvterm because the cursor-key mode the program has set decides between ESC [ A and ESC
// O A.
void Terminal::SendUp() { vterm_keyboard_key(emulator_->vt, VTERM_KEY_UP, VTERM_MOD_NONE); }

// True means it is worth calling again at once: bytes arrived or the read was interrupted. Once
// the program's side is closed, poll returns immediately, so the short sleeps keep the waiting
// loops from spinning.
bool Terminal::ReadOnce(int timeout_ms) {
  if (master_ < 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min(timeout_ms, 10)));
    return false;
  }
  pollfd input{master_, POLLIN, 0};
  if (poll(&input, 1, timeout_ms) != 1) return false;
  char buffer[65536];
  ssize_t got = read(master_, buffer, sizeof buffer);
  if (got <= 0) {
    // EIO: the program's side is closed and everything it sent has been read.
    if (got < 0 && errno == EINTR) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min(timeout_ms, 10)));
    return false;
  }
  output_.append(buffer, static_cast<std::size_t>(got));
  // The emulator may answer a query from the program during this call, through Output.
  vterm_input_write(emulator_->vt, buffer, static_cast<std::size_t>(got));
  return true;
}

void Terminal::CheckChild() {
  if (status_ || pid_ <= 0) return;
  int raw = 0;
  if (waitpid(pid_, &raw, WNOHANG) != pid_) return;
  ExitStatus status;
  if (WIFEXITED(raw)) {
    status.exited = true;
    status.code = WEXITSTATUS(raw);
  } else if (WIFSIGNALED(raw)) {
    status.signal = WTERMSIG(raw);
  }
  status_ = status;
}

// The condition is tested before the clock, so one met by the last read still counts. Reads last
// at most 50 ms, so a condition that doesn't depend on output is tested again too: with 120 ms
// left and silence, after about 50, 100 and 120 ms.
bool Terminal::WaitUntil(const std::function<bool()>& condition,
                         std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    ReadOnce(static_cast<int>(std::min<long>(left.count(), 50)));
  }
  return true;
}

bool Terminal::WaitForText(int row, std::string_view utf8, std::chrono::milliseconds timeout) {
  return WaitUntil([&] { return RowText(row).find(utf8) != std::string::npos; }, timeout);
}

void Terminal::ReadFor(std::chrono::milliseconds duration) {
  auto deadline = std::chrono::steady_clock::now() + duration;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return;
    ReadOnce(static_cast<int>(left.count()));
  }
}

// Each new output restarts the quiet period. A program that keeps writing ends the wait after
// about 10 seconds, without any sign to the caller.
void Terminal::ReadUntilQuiet(std::chrono::milliseconds quiet) {
  using Clock = std::chrono::steady_clock;
  std::size_t seen = BytesReceived();
  Clock::time_point last_change = Clock::now(), give_up = Clock::now() + std::chrono::seconds(10);
  while (Clock::now() - last_change < quiet && Clock::now() < give_up) {
    ReadFor(std::chrono::milliseconds(20));
    if (BytesReceived() != seen) {
      seen = BytesReceived();
      last_change = Clock::now();
    }
  }
}

ScreenCell Terminal::At(int column, int row) const {
  VTermScreenCell cell{};
  VTermPos position{row - 1, column - 1};
  ScreenCell result;
  // A position outside the screen gives a default cell.
  if (!vterm_screen_get_cell(emulator_->screen, position, &cell)) return result;
  result.character = cell.chars[0] == 0 ? U' ' : static_cast<char32_t>(cell.chars[0]);
  result.foreground = ColourIndex(cell.fg, true);
  result.background = ColourIndex(cell.bg, false);
  result.foreground_rgb = Rgb(emulator_->screen, cell.fg);
  result.background_rgb = Rgb(emulator_->screen, cell.bg);
  result.bold = cell.attrs.bold;
  result.blink = cell.attrs.blink;
  result.reverse = cell.attrs.reverse;
  return result;
}

// The length counts columns, cut off at the right edge. A wide character fills two, and libvterm
// marks the second with -1, which is skipped: four columns holding one wide and two narrow
// characters give three.
std::string Terminal::Text(int column, int row, int length) const {
  std::string text;
  for (int at = column; at < column + length && at <= emulator_->columns; ++at) {
    char32_t character = At(at, row).character;
    if (character != static_cast<char32_t>(-1)) platform::AppendUtf8(text, character);
  }
  return text;
}

std::string Terminal::RowText(int row) const { return Text(1, row, emulator_->columns); }

std::string Terminal::ScreenText() const {
  std::string text;
  for (int row = 1; row <= emulator_->rows; ++row) {
    std::string line = RowText(row);
    // On a blank row the search gives npos, and npos + 1 wraps to 0, so the whole line is erased.
    line.erase(line.find_last_not_of(' ') + 1);
    text += line + "\n";
  }
  return text;
}

int Terminal::CursorRow() const {
  VTermPos position;
  vterm_state_get_cursorpos(vterm_obtain_state(emulator_->vt), &position);
  return position.row + 1;
}

int Terminal::CursorColumn() const {
  VTermPos position;
  vterm_state_get_cursorpos(vterm_obtain_state(emulator_->vt), &position);
  return position.col + 1;
}

// Feeds the screen as if the program had written the bytes, but they neither pass through the pty
// nor join the recorded output.
void Terminal::EmulatorInput(std::string_view bytes) {
  vterm_input_write(emulator_->vt, bytes.data(), bytes.size());
}

void Terminal::Resize(int rows, int columns) {
  emulator_->rows = rows;
  emulator_->columns = columns;
  vterm_set_size(emulator_->vt, rows, columns);
  winsize size{};
  size.ws_row = static_cast<unsigned short>(rows);
  size.ws_col = static_cast<unsigned short>(columns);
  // The kernel sends SIGWINCH when the size changes. The emulator has its new size by then, so the
  // redraw is laid out correctly when read.
  ioctl(master_, TIOCSWINSZ, &size);
}

void Terminal::Signal(int signal_number) { kill(pid_, signal_number); }

bool Terminal::LineModesOn() const {
  // The master reads the modes the program left on its side of the terminal.
  termios modes;
  return tcgetattr(master_, &modes) == 0 && (modes.c_lflag & ECHO) && (modes.c_lflag & ICANON);
}

// Closing the master hangs up the program's terminal. The -1 makes later sends do nothing and
// keeps the destructor from closing the descriptor twice.
void Terminal::HangUp() {
  if (master_ >= 0) close(master_);
  master_ = -1;
}

// Keeps reading while it waits, since a program blocked on a full terminal buffer could not end.
// On timeout it returns a default status and leaves the program running.
ExitStatus Terminal::WaitForExit(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!status_) {
    CheckChild();
    if (status_) break;
    if (std::chrono::steady_clock::now() >= deadline) return {};
    ReadOnce(20);
  }
  // What the program wrote before it ended is still in the terminal's buffer.
  while (ReadOnce(50)) {
  }
  return *status_;
}

}  // namespace e2e
