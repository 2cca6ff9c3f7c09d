#include "fuzz/json_check.h"

#include <nlohmann/json.hpp>

namespace fuzzing {

[[gnu::visibility("default")]] bool IsJson(std::string_view text) {
  return nlohmann::json::accept(text.begin(), text.end());
}

}  // namespace fuzzing
