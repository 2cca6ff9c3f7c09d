#include "platform/posix/terminal_keyboard.h"

#define NCURSES_WIDECHAR 1
#include <curses.h>
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "platform/console.h"
#include "platform/program.h"
#include "platform/signals.h"

namespace platform::posix {

namespace {

bool Readable(int fd, int timeout_ms) {
  pollfd input{fd, POLLIN, 0};
  return poll(&input, 1, timeout_ms) == 1 && (input.revents & POLLIN);
}

// The strings the terminal's description binds to a key code curses reported.
std::vector<std::string> SequencesBoundTo(int code) {
  std::vector<std::string> sequences;
  for (int count = 0;; ++count) {
    char* bound = keybound(code, count);
    if (bound == nullptr) break;
    sequences.emplace_back(bound);
    std::free(bound);
  }
  return sequences;
}

}  // namespace

void TerminalKeyboard::TerminalGone() {
  presenter_.MarkGone();
  EndProgram(128 + SIGHUP);
}

void TerminalKeyboard::Queue(const std::vector<PcKey>& keys) {
  for (const PcKey& key : keys) {
    if (!key.extended && key.code == kControlC) {
      codes_.clear();
      ControlBreak();
    }
    if (key.extended) codes_.push_back(0);
    codes_.push_back(key.code);
  }
}

// Curses hands over the keys it decoded by their codes and everything else byte by byte; the
// bytes are decoded here, so that one that is no character (curses' wide-character read fails
// on it and keeps what it took beyond it) cannot hold back the keys after it.
void TerminalKeyboard::TakeCursesInput(std::vector<PcKey>& keys) {
  bool waited = false;
  for (;;) {
    int got = wgetch(stdscr);
    if (got == ERR) {
      // A sequence curses did not know, or a character, may have been split on its way here.
      // (An ESC with nothing after it curses has already waited for.)
      if (decoder_.InSequence() && !decoder_.AfterEscape() && !waited) {
        waited = true;
        if (Readable(input_, presenter_.EscapeDelayMs())) continue;
      }
      break;
    }
    if (got >= KEY_MIN) {
      decoder_.Flush(keys);
      // Our own handler takes every resize, so this is only curses' echo of the resizeterm
      // that presented it: taken for a new resize, it would start the next one, for ever.
      if (got == KEY_RESIZE) continue;
      const char* name = keyname(got);
      std::optional<PcKey> key = KeyForCursesKey(got, name ? name : "", SequencesBoundTo(got));
      if (key) keys.push_back(*key);
    } else {
      decoder_.FeedByte(static_cast<unsigned char>(got), keys);
    }
  }
  decoder_.Flush(keys);
}

// Before curses runs (or when it never will) the bytes are read as they come.
void TerminalKeyboard::TakeRawInput(std::vector<PcKey>& keys) {
  bool waited = false;
  for (;;) {
    if (!Readable(input_, 0)) {
      if (decoder_.InSequence() && !waited) {
        waited = true;
        if (Readable(input_, presenter_.EscapeDelayMs())) continue;
      }
      break;
    }
    unsigned char buffer[64];
    ssize_t got = read(input_, buffer, sizeof buffer);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) break;
    if (got <= 0) {
      input_closed_ = true;
      break;
    }
    for (ssize_t i = 0; i < got; ++i) decoder_.FeedByte(buffer[i], keys);
  }
  decoder_.Flush(keys);
}

void TerminalKeyboard::TakeInput() {
  if (input_closed_) return;
  std::vector<PcKey> keys;
  if (presenter_.Active()) {
    TakeCursesInput(keys);
  } else {
    TakeRawInput(keys);
  }
  Queue(keys);
}

bool TerminalKeyboard::KeyPressed() {
  ActOnPendingSignals();
  // Taken in even with keys queued, so that a Ctrl-C behind them breaks at once.
  TakeInput();
  return !codes_.empty();
}

std::uint8_t TerminalKeyboard::ReadKey() {
  while (codes_.empty()) WaitForKey(-1);
  std::uint8_t code = codes_.front();
  codes_.pop_front();
  return code;
}

bool TerminalKeyboard::WaitForKey(int timeout_ms) {
  std::optional<std::chrono::nanoseconds> timeout;
  if (timeout_ms >= 0) timeout = std::chrono::milliseconds(timeout_ms);
  // A resize that curses reported ends the wait too, so that the loop presents the screen.
  wait_.Until(timeout, [this] {
    if (codes_.empty()) TakeInput();
    return !codes_.empty() || presenter_.Stale();
  });
  return !codes_.empty();
}

int TerminalKeyboard::Descriptor() const { return input_closed_ ? -1 : input_; }

bool TerminalKeyboard::TakeKeys() {
  const std::size_t queued = codes_.size();
  TakeInput();
  return codes_.size() != queued;
}

void TerminalKeyboard::Polled(short revents) {
  if (!presenter_.Active()) return;
  // A terminal that has hung up reads as ready with nothing to read.
  int waiting = 0;
  if ((revents & (POLLHUP | POLLERR | POLLNVAL)) ||
      ((revents & POLLIN) && ioctl(input_, FIONREAD, &waiting) == 0 && waiting == 0))
    TerminalGone();
}

}  // namespace platform::posix
