// When the board thread reads the board after a change is seen in its files.
#pragma once

#include <chrono>

namespace web::posix {

// A node's write is a few system calls: a change is read this long after its first event,
// when the node is done with it.
inline constexpr std::chrono::milliseconds kSettle{5};
// The floor between the starts of two readings under a stream of changes (the next one seen
// this soon after a reading ends): beside nodes at full speed a reading some thirty times a
// second, and a change still at a page within 50 ms. A change on a quiet board has no floor.
inline constexpr std::chrono::milliseconds kFloor{30};
inline constexpr std::chrono::milliseconds kStreamGap{10};

}  // namespace web::posix
