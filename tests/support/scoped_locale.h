// Sets the character-type locale for the life of a test and puts the old one back after.
#pragma once

#include <clocale>
#include <string>

namespace testing_support {

class ScopedLocale {
 public:
  explicit ScopedLocale(const char* name) : saved_(std::setlocale(LC_CTYPE, nullptr)) {
    set_ = std::setlocale(LC_CTYPE, name) != nullptr;
  }
  ~ScopedLocale() { std::setlocale(LC_CTYPE, saved_.c_str()); }
  ScopedLocale(const ScopedLocale&) = delete;
  ScopedLocale& operator=(const ScopedLocale&) = delete;

  // False when the system does not have the locale (the old one then stays).
  bool set() const { return set_; }

 private:
  std::string saved_;
  bool set_ = false;
};

}  // namespace testing_support
