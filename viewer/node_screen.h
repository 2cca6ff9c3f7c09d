// The node status screen: who is logged on at each of up to 19 nodes and what the node is
// doing, from NODES.SL2.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/counted_string.h"

namespace viewer {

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
