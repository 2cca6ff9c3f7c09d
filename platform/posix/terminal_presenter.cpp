#include "platform/posix/terminal_presenter.h"

#define NCURSES_WIDECHAR 1
#include <curses.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/cp437.h"
#include "platform/posix/terminal_handback.h"
#include "platform/program.h"

// Last: it defines a macro for every capability name.
#include <term.h>

namespace platform::posix {

namespace {

// PC colour number -> ANSI colour number, for the eight base colours.
constexpr int kPcToAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

volatile sig_atomic_t resize_pending = 0;
// A resize, or a continue after a stop: whatever the terminal showed meanwhile (a shell's
// "Stopped" and prompt, another program) is not curses' picture of it, so all is drawn again.
void NoteResize(int) { resize_pending = 1; }

// Text from outside (the program's name, $TERM) shown as data: glyphs, never controls.
std::string AsData(std::string_view bytes) { return LineModeText(bytes, LocaleIsUtf8()); }

[[noreturn]] void RefuseFullScreen(const std::string& reason, int code) {
  std::string message = AsData(program_invocation_short_name) + ": " + reason + "\n";
  WriteAll(STDERR_FILENO, message);
  EndProgram(code);
}

// A count from the environment, such as LINES; 0 when it is not a positive number.
int EnvironmentCount(const char* name) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return 0;
  char* end = nullptr;
  long value = std::strtol(text, &end, 10);
  return *end == '\0' && value > 0 ? static_cast<int>(std::min<long>(value, INT_MAX)) : 0;
}

// Tells curses the size to use through LINES and COLUMNS, which it takes before the window's
// size: the environment's word where it gives one, else the window's, capped at 80x25.
ScreenSize CapTheSizeCursesIsTold() {
  winsize window{};
  bool known = ioctl(STDOUT_FILENO, TIOCGWINSZ, &window) == 0;
  int height = EnvironmentCount("LINES"), width = EnvironmentCount("COLUMNS");
  if (height == 0) height = known && window.ws_row > 0 ? window.ws_row : Console::kRows;
  if (width == 0) width = known && window.ws_col > 0 ? window.ws_col : Console::kColumns;
  ScreenSize size = CappedScreenSize(height, width);
  setenv("LINES", std::to_string(size.height).c_str(), 1);
  setenv("COLUMNS", std::to_string(size.width).c_str(), 1);
  use_env(TRUE);
  return size;
}

// Below two columns ncurses (6.4) reads out of its bounds as it updates the screen, so such a
// window is left as it is until it is wider.
constexpr int kNarrowestDrawn = 2;

bool TerminalHungUp() {
  pollfd output{STDOUT_FILENO, POLLOUT, 0};
  return poll(&output, 1, 0) == 1 && (output.revents & (POLLHUP | POLLERR | POLLNVAL));
}

}  // namespace

TerminalStyle StyleForAttribute(std::uint8_t attribute, int colours) {
  int foreground = attribute & 0x0F, background = (attribute >> 4) & 0x07;
  TerminalStyle style;
  style.blink = attribute & 0x80;
  if (colours <= 0) {
    // Monochrome, as on a PC mono screen: bright is bold, black on a colour is inverse.
    style.bold = foreground & 0x08;
    style.reverse = background != 0 && (foreground & 0x07) == 0;
    return style;
  }
  style.background = kPcToAnsi[background];
  style.foreground = kPcToAnsi[foreground & 0x07];
  if (foreground & 0x08) {
    if (colours >= 16) {
      style.foreground += 8;
    } else {
      style.bold = true;  // eight-colour terminals show bright foregrounds as bold
    }
  }
  return style;
}

ScreenSize CappedScreenSize(int height, int width) {
  return {std::clamp(height, 1, Console::kRows), std::clamp(width, 1, Console::kColumns)};
}

TerminalPresenter::TerminalPresenter(int input)
    : input_(input), line_colours_(LineColoursOfTerminal(STDOUT_FILENO)) {}

void TerminalPresenter::WriteText(std::string_view cp437, std::uint8_t attribute) {
  std::string text;
  if (line_colours_.enabled && line_attribute_ != attribute) {
    if (line_attribute_ >= 0) text += line_colours_.reset;
    text += line_colours_.start[attribute];
    line_attribute_ = attribute;
  }
  text += LineModeText(cp437, LocaleIsUtf8());
  WriteAll(STDOUT_FILENO, text);
}

// The terminal gets its own attributes back at every line end, so that nothing after the
// program (the shell's prompt) is left in the program's colour.
void TerminalPresenter::EndLineColour() {
  if (line_attribute_ < 0) return;
  WriteAll(STDOUT_FILENO, line_colours_.reset);
  line_attribute_ = -1;
}

void TerminalPresenter::WriteLineEnd() {
  EndLineColour();
  WriteAll(STDOUT_FILENO, "\n");
}

void TerminalPresenter::BeginFullScreen() {
  if (active_) return;
  EndLineColour();
  if (input_ < 0)
    RefuseFullScreen(
        "no terminal to read keys from: standard input is not one, and there is no controlling "
        "terminal",
        exit_code::kNoTerminal);

  // Installed before curses starts, so that curses keeps its hands off resizes and the
  // program's own signal handlers stay in place.
  struct sigaction action = {};
  action.sa_handler = NoteResize;
  sigemptyset(&action.sa_mask);
  sigaction(SIGWINCH, &action, nullptr);
  sigaction(SIGCONT, &action, nullptr);

  const char* type = std::getenv("TERM");
  // Built by appends: GCC 12 at -O3 takes `"..." + std::string&&` for an overlapping copy.
  std::string quoted_type = "\"";
  quoted_type += AsData(type ? type : "");
  quoted_type += '"';
  int error = 0;
  if (setupterm(nullptr, STDOUT_FILENO, &error) != OK)
    RefuseFullScreen("the terminal type " + quoted_type + " is not known; set TERM to its type",
                     exit_code::kUnusableTerminal);
  bool can_place_cursor = Usable(tigetstr("cup"));
  del_curterm(cur_term);  // curses reads the description again for itself
  if (!can_place_cursor)
    RefuseFullScreen("a terminal of type " + quoted_type + " cannot place the cursor",
                     exit_code::kUnusableTerminal);
  FILE* keys = input_ == STDIN_FILENO ? stdin : fdopen(input_, "r");
  too_narrow_ = CapTheSizeCursesIsTold().width < kNarrowestDrawn;
  OpenCursesOutput();
  if (keys == nullptr || newterm(nullptr, curses_stream_, keys) == nullptr)
    RefuseFullScreen("cannot use the terminal type " + quoted_type, exit_code::kUnusableTerminal);
  active_ = true;
  utf8_ = LocaleIsUtf8();
  KeepNormalScreen();
  raw();  // Ctrl-C comes as a key, in order with the others
  noecho();
  nonl();
  intrflush(stdscr, FALSE);
  keypad(stdscr, TRUE);
  nodelay(stdscr, TRUE);
  leaveok(stdscr, TRUE);
  // A drawing is not cut short for keys that came meanwhile: each frame goes out whole, and
  // the main loop itself keeps frames coming under a stream of keys.
  typeahead(-1);
  if (std::getenv("ESCDELAY") == nullptr) set_escdelay(escape_delay_ms_);
  escape_delay_ms_ = get_escdelay();
  SetUpColours();
  SetUpGlyphs();
  PrepareCrashHandback(LINES);
}

// The terminal's alternate screen would take the last screen away at the end, so curses must
// not switch to it. No documented curses or terminfo interface turns the switch off for a
// terminal whose description has it: newterm reads the description afresh (emptying the
// strings of a description loaded before by setupterm does not reach it; tried with this
// ncurses), and filter() gives up the full screen. So curses' own first output, which holds
// the switch, is caught in a pipe and passed on without it; it is the clearing of an empty
// screen and a few mode strings, far below a pipe's capacity. The strings are then emptied in
// the description curses uses, so that its end does not switch back either. The end-to-end
// tests prove this on every terminal type they run.
void TerminalPresenter::KeepNormalScreen() {
  char* enter = tigetstr("smcup");
  char* leave = tigetstr("rmcup");
  std::string enter_sequence = Usable(enter) ? enter : "";

  int pipe_ends[2];
  if (pipe2(pipe_ends, O_CLOEXEC) == 0) {
    const bool caught = WithCursesOutputAt(pipe_ends[1], [] {
      curs_set(0);
      refresh();  // sends everything curses has queued, the first clear of the screen included
    });
    close(pipe_ends[1]);
    fcntl(pipe_ends[0], F_SETFL, O_NONBLOCK);
    std::string queued;
    char buffer[4096];
    for (ssize_t got; caught && (got = read(pipe_ends[0], buffer, sizeof buffer)) > 0;)
      queued.append(buffer, static_cast<std::size_t>(got));
    close(pipe_ends[0]);
    if (!enter_sequence.empty()) {
      std::size_t at = queued.find(enter_sequence);
      if (at != std::string::npos) queued.erase(at, enter_sequence.size());
    }
    WriteAll(STDOUT_FILENO, queued);
  }
  // Emptied in place: curses keeps its own copy of the description behind these pointers.
  if (Usable(enter)) enter[0] = '\0';
  if (Usable(leave)) leave[0] = '\0';
}

// Curses writes a frame in many small writes, one at each cursor move, none of them marking
// the frame's end, so that a terminal over a slow link would show it in pieces. So curses is
// given a descriptor of its own for the terminal, which points at a file in memory while it
// writes a frame, and the frame goes to the terminal in one write. Outside a frame that
// descriptor is the terminal's, for the modes and the size curses takes from it.
void TerminalPresenter::OpenCursesOutput() {
  int descriptor = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  curses_stream_ = descriptor >= 0 ? fdopen(descriptor, "w") : nullptr;
  if (curses_stream_ == nullptr) {
    if (descriptor >= 0) close(descriptor);
    curses_stream_ = stdout;
    return;
  }
  // A file-size limit (ulimit -f) holds for that file too: below a frame's room, frames go out
  // as curses writes them.
  constexpr rlim_t kFrameRoom = 1 << 20;
  rlimit file_size{};
  if (getrlimit(RLIMIT_FSIZE, &file_size) == 0 && file_size.rlim_cur != RLIM_INFINITY &&
      file_size.rlim_cur < kFrameRoom)
    return;
  frame_file_ = memfd_create("orvane-frame", MFD_CLOEXEC);
  if (FILE* file = frame_file_ < 0 ? std::tmpfile() : nullptr) {
    frame_file_ = fileno(file);
    fcntl(frame_file_, F_SETFD, FD_CLOEXEC);
  }
}

bool TerminalPresenter::WithCursesOutputAt(int sink, const std::function<void()>& update) {
  const int curses_output = fileno(curses_stream_);
  if (curses_output == STDOUT_FILENO) {
    update();
    return false;
  }
  // A stop meanwhile would leave the terminal in the program's modes: curses' handler of the
  // stop sets the terminal's own on its descriptor.
  sigset_t stop, previous;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTSTP);
  sigprocmask(SIG_BLOCK, &stop, &previous);
  dup2(sink, curses_output);
  update();
  std::fflush(curses_stream_);
  dup2(STDOUT_FILENO, curses_output);
  sigprocmask(SIG_SETMASK, &previous, nullptr);
  return true;
}

void TerminalPresenter::SendFrame(const Console& console) {
  CopyModel(console);
  wnoutrefresh(stdscr);
  if (frame_file_ < 0) {
    doupdate();
    return;
  }
  WithCursesOutputAt(frame_file_, [] { doupdate(); });
  const off_t length = lseek(frame_file_, 0, SEEK_CUR);
  if (length <= 0) return;
  frame_.resize(static_cast<std::size_t>(length));
  const ssize_t got = pread(frame_file_, frame_.data(), frame_.size(), 0);
  lseek(frame_file_, 0, SEEK_SET);
  if (got > 0)
    WriteAll(STDOUT_FILENO, std::string_view(frame_.data(), static_cast<std::size_t>(got)));
}

void TerminalPresenter::SetUpColours() {
  int colours = 0;
  if (has_colors() && start_color() == OK) colours = COLORS >= 16 ? 16 : COLORS >= 8 ? 8 : 0;
  if (colours == 16 && COLOR_PAIRS <= 128) colours = 8;
  bool pair_per_attribute = colours == 16 || COLOR_PAIRS > 64;
  // Pair 0 is the terminal's own colours. With only 64 pairs (the Linux console, xterm's
  // eight-colour description) it stands for light grey on black. This also keeps curses from
  // blanking the terminal's last row in its own colours when it ends.
  if (colours > 0) use_default_colors();
  for (int attribute = 0; attribute < 256; ++attribute) {
    TerminalStyle style = StyleForAttribute(static_cast<std::uint8_t>(attribute), colours);
    attr_t attributes =
        (style.bold ? A_BOLD : 0) | (style.blink ? A_BLINK : 0) | (style.reverse ? A_REVERSE : 0);
    short pair = 0;
    int foreground = attribute & (colours == 16 ? 0x0F : 0x07), background = (attribute >> 4) & 7;
    if (colours == 16) {
      pair = static_cast<short>(1 + background * 16 + foreground);
    } else if (colours == 8) {
      pair = static_cast<short>(pair_per_attribute ? 1 + background * 8 + foreground
                                                   : ((background << 3) | foreground) ^ 7);
    }
    if (pair != 0)
      init_pair(pair, static_cast<short>(style.foreground), static_cast<short>(style.background));
    attributes_[attribute] = attributes;
    pairs_[attribute] = pair;
  }
}

void TerminalPresenter::SetUpGlyphs() {
  for (int code = 0; code < 256; ++code) {
    auto byte = static_cast<std::uint8_t>(code);
    char32_t glyph = Cp437ToUnicode(byte);
    glyph_attributes_[code] = 0;
    if (utf8_ || IsPrintableAscii(byte)) {
      glyph_[code] = static_cast<wchar_t>(glyph);
    } else if (std::optional<char> line = Cp437LineDrawing(byte)) {
      chtype drawing = acs_map[static_cast<unsigned char>(*line)];
      glyph_[code] = static_cast<wchar_t>(drawing & A_CHARTEXT);
      glyph_attributes_[code] = drawing & A_ATTRIBUTES;
    } else if (!EncodeForLocale(glyph).empty()) {
      glyph_[code] = static_cast<wchar_t>(glyph);
    } else {
      glyph_[code] = static_cast<wchar_t>(Cp437AsciiStandIn(byte));
    }
  }
}

void TerminalPresenter::CopyModel(const Console& console) {
  int height = std::min(Console::kRows, LINES), width = std::min(Console::kColumns, COLS);
  cchar_t line[Console::kColumns];
  for (int row = 0; row < height; ++row) {
    for (int column = 0; column < width; ++column) {
      const Cell& cell = console.At(column + 1, row + 1);
      wchar_t text[2] = {glyph_[cell.character], L'\0'};
      setcchar(&line[column], text,
               static_cast<attr_t>(attributes_[cell.attribute] | glyph_attributes_[cell.character]),
               pairs_[cell.attribute], nullptr);
    }
    mvwadd_wchnstr(stdscr, row, 0, line, width);
  }
}

bool TerminalPresenter::Stale() const { return resize_pending; }

void TerminalPresenter::Present(const Console& console) {
  if (resize_pending) {
    HandlePendingResize(console);
    return;
  }
  if (!active_ || gone_ || too_narrow_) return;
  SendFrame(console);
}

void TerminalPresenter::Redraw(const Console& console) {
  if (!active_ || gone_ || too_narrow_) return;
  werase(stdscr);
  clearok(curscr, TRUE);
  Present(console);
}

void TerminalPresenter::HandlePendingResize(const Console& console) {
  if (!resize_pending) return;
  resize_pending = 0;
  if (!active_ || gone_) return;
  winsize size{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0) {
    ScreenSize capped = CappedScreenSize(size.ws_row, size.ws_col);
    too_narrow_ = capped.width < kNarrowestDrawn;
    if (!too_narrow_) resizeterm(capped.height, capped.width);
  }
  PrepareCrashHandback(LINES);
  Redraw(console);
}

void TerminalPresenter::Finish(const Console& console) {
  if (!active_) {
    EndLineColour();
    return;
  }
  active_ = false;
  const bool gone = gone_ || TerminalHungUp();  // nothing left to show it on, nor to restore
  if (!gone && !too_narrow_) SendFrame(console);
  HandBackInOrder(RowsInUse(console), gone);
}

}  // namespace platform::posix
