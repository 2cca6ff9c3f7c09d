// Capability strings of the terminal description, made ready to send: padding markers such as
// "$<5>" are dealt with as the description asks, never written to the terminal as text.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace platform::posix {

// A string capability that the description has (neither absent nor cancelled).
bool Usable(const char* capability);

// The bytes to send for a capability string of the current description, padding resolved.
std::string Expanded(const char* capability);

// How the lines written before the first drawing are coloured on this terminal: the sequence
// that starts each PC attribute, and the one that gives the terminal its own attributes back.
// Black background (the console's "background found") stays the terminal's own background.
struct LineColours {
  bool enabled = false;  // false: plain text (no colours, or no way to undo them)
  std::array<std::string, 256> start;
  std::string reset;
};

// Reads the description of $TERM for the terminal on `fd`, and leaves no description loaded.
LineColours LineColoursOfTerminal(int fd);

}  // namespace platform::posix
