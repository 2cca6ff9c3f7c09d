/*
 * Builds the byte strings that start each of the 256 PC attributes on a terminal, and the one
 * string that undoes them. LineColoursOfTerminal loads the terminal description, and Expanded
 * passes capabilities through tputs, which hands Collect one byte at a time. Both tputs and tiparm
 * rely on the loaded description, so all strings are made before it is deleted.
 */
#include "platform/posix/terminfo_strings.h"

#define NCURSES_WIDECHAR 1
#include <curses.h>

#include "platform/posix/terminal_presenter.h"

// Last: it defines a macro for every capability name.
#include <term.h>

namespace platform::posix {

namespace {

// tputs takes a bare function with no context argument, so Expanded names its target string here
// for the length of one call.
std::string* expanding = nullptr;
int Collect(int character) {
  expanding->push_back(static_cast<char>(character));
  return character;
}

// The colour count the presenter maps PC colours for.
int ColoursOf(int reported) { return reported >= 16 ? 16 : reported >= 8 ? 8 : 0; }

}  // namespace

bool Usable(const char* capability) {
  return capability != nullptr && capability != reinterpret_cast<const char*>(-1);
}

std::string Expanded(const char* capability) {
  std::string bytes;
  if (!Usable(capability)) return bytes;
  expanding = &bytes;
  tputs(capability, 1, Collect);
  expanding = nullptr;
  return bytes;
}

LineColours LineColoursOfTerminal(int fd) {
  LineColours colours;
  int error = 0;
  // Given an error pointer, setupterm returns on failure instead of ending the program; the result
  // is then plain text.
  if (setupterm(nullptr, fd, &error) != OK) return colours;
  char* foreground_string = tigetstr("setaf");
  char* background_string = tigetstr("setab");
  char* bold_string = tigetstr("bold");
  std::string reset = Expanded(tigetstr("sgr0")) + Expanded(tigetstr("op"));
  // A reported 256 counts as 16 and a reported 8 as 8; with fewer, or without setaf, bold alone is
  // left.
  int count = Usable(foreground_string) ? ColoursOf(tigetnum("colors")) : 0;
  bool bold_undone = Usable(tigetstr("sgr0"));
  if (!reset.empty() && (count > 0 || (Usable(bold_string) && bold_undone))) {
    colours.enabled = true;
    colours.reset = reset;
    for (int attribute = 0; attribute < 256; ++attribute) {
      TerminalStyle style = StyleForAttribute(static_cast<std::uint8_t>(attribute), count);
      std::string& start = colours.start[attribute];
      if (style.bold && bold_undone) start += Expanded(bold_string);
      if (count > 0) {
        start += Expanded(tiparm(foreground_string, style.foreground));
        if ((attribute & 0x70) != 0 && Usable(background_string))
          start += Expanded(tiparm(background_string, style.background));
      }
    }
  }
  del_curterm(cur_term);
  return colours;
}

}  // namespace platform::posix
