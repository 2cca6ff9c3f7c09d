#include "fuzz/json_check.h"

#include <simdjson.h>

namespace fuzzing {

// The parser checks the whole text as it builds its document: the grammar, one value and
// nothing after it, and the UTF-8 of every string. Kept for the process, it keeps its buffers
// from one document to the next.
[[gnu::visibility("default")]] bool IsJson(std::string_view text) {
  static simdjson::dom::parser parser;
  simdjson::dom::element document;
  return parser.parse(text.data(), text.size()).get(document) == simdjson::SUCCESS;
}

}  // namespace fuzzing
