// The web targets' check that a document is JSON, kept apart from the code under test.
#pragma once

#include <string_view>

namespace fuzzing {

// Whether text is one JSON value and nothing else.
bool IsJson(std::string_view text);

}  // namespace fuzzing
