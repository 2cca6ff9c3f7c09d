// The node status screen: who is logged on at each of up to 19 nodes and what the node is
// doing, from NODES.SL2.
#pragma once

#include <cstdint>
#include <string>

namespace viewer {

// Draws the nodes that the BBS configuration counts.
void DrawNodeScreen();
// Draws the screen for a given node count (the configuration's NodeCount in the program).
void DrawNodeScreen(std::int16_t node_count);

// The text of a status code; a code the BBS does not define is shown by its number.
std::string NodeStatusText(std::uint8_t code);

}  // namespace viewer
