// The node status screen: who is logged on at each of up to 19 nodes and what the node is
// doing, from NODES.SL2.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/counted_string.h"

namespace viewer {

// The status byte of a NODES.SL2 record: what the node is doing.
enum NodeStatus : std::uint8_t {
  kUsingMainProgram = 0,
  kLoggingIn = 1,
  kInChatMode = 2,
  kChattingWithSysop = 3,
  kReadingMessages = 4,
  kEnteringMessage = 5,
  kUsingFilesSystem = 6,
  kUsingSysopProgram = 7,
  kUploading = 50,
  kDownloading = 51,
  kUsingDoor = 52,
  kLoggingOff = 53,
  kNotAvailable = 99,
};
// Every status the BBS defines, with the text the screen shows for it.
struct NodeStatusName {
  NodeStatus code;
  const char* text;
};
inline constexpr NodeStatusName kNodeStatusNames[] = {
    {kUsingMainProgram, "Using Main Program"},
    {kLoggingIn, "Logging In"},
    {kInChatMode, "In Chat Mode"},
    {kChattingWithSysop, "Chatting with SYSOP"},
    {kReadingMessages, "Reading Messages"},
    {kEnteringMessage, "Entering a Message"},
    {kUsingFilesSystem, "Using Files System"},
    {kUsingSysopProgram, "Using Sysop Program"},
    {kUploading, "Uploading a File"},
    {kDownloading, "Downloading a File"},
    {kUsingDoor, "Using a Door Program"},
    {kLoggingOff, "Logging Off"},
    {kNotAvailable, "Not Available"},
};

// What the screen shows for a node with nobody on, in place of the name and status.
inline constexpr const char* kNobodyOn = "Waiting...";

// Draws the nodes that the BBS configuration counts.
void DrawNodeScreen();
// Draws the screen for a given node count (the configuration's NodeCount in the program).
void DrawNodeScreen(std::int16_t node_count);

// A node as the last drawing showed it (for those who read the board through the screens, as
// the web server does): nobody on when the name is empty.
struct NodeRow {
  int number = 0;
  platform::CountedString user;
  std::uint8_t status = 0;
};
// The nodes of the last drawing; a drawing that fails leaves none.
std::vector<NodeRow>& LastNodeRows();

// The text of a status code; a code the BBS does not define is shown by its number.
std::string NodeStatusText(std::uint8_t code);

}  // namespace viewer
