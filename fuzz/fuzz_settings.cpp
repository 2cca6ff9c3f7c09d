// The settings lookup and the number conversion on arbitrary bytes: no crash, no file left
// open, and the properties every answer must have.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/support/fake_files.h"
#include "tests/support/scoped_program.h"
#include "viewer/settings_file.h"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

const char* const kSections[] = {"Colors", "General", "Files", "", "[", "colors"};
const char* const kKeys[] = {"Background", "Lines", "Text", "Refresh", "StatFile", "", "="};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  testing_support::FakeFileService files;
  files.keep_calls = false;  // thousands of calls, none looked at
  testing_support::ScopedProgram services({.files = &files});
  const std::uint8_t selector = data[0];
  const std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  files.AddFile("orvane.ini", std::vector<std::uint8_t>(data + 1, data + size));

  platform::CountedString value = "untouched";
  bool found =
      viewer::ReadIniValue("orvane.ini", kSections[selector % 6], kKeys[(selector / 6) % 7], value);
  Require(files.OpenHandleCount() == 0);
  if (found) {
    Require(value.size() <= 255);
    for (char c : value.view()) Require(c != '\r' && !(c >= 'a' && c <= 'z') && c != '\x1A');
  } else {
    Require(value == std::string_view("untouched"));
  }

  // The whole input as a value, then a number that must survive the round trip.
  std::int32_t number = viewer::ConvertNumber(platform::CountedString(bytes));
  Require(number == viewer::ConvertNumber(platform::CountedString(bytes)));
  if (size >= 5) {
    std::int32_t original;
    std::memcpy(&original, data + 1, sizeof original);
    Require(viewer::ConvertNumber(platform::CountedString(std::to_string(original))) == original);
    char hex[16];
    std::snprintf(hex, sizeof hex, "$%X", static_cast<unsigned>(original));
    Require(viewer::ConvertNumber(hex) == original);
  }
  return 0;
}
