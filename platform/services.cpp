/*
 * Holds the one Services object, built on first call, and reads unset environment variables as
 * empty.
 */
#include "platform/services.h"

#include <cstdlib>
#include <string>

namespace platform {

Services& CurrentServices() {
  static Services services;
  return services;
}

std::string GetEnvironment(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  return value ? value : "";
}

}  // namespace platform
