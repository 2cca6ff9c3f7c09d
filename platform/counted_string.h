// A length-prefixed 8-bit string with a fixed capacity, as the BBS files store them.
// Characters are code page 437 bytes; nothing here interprets them.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

class CountedString {
 public:
  static constexpr std::size_t kCapacity = 255;

  CountedString() = default;
  CountedString(std::string_view text) : text_(text.substr(0, std::min(text.size(), kCapacity))) {}
  CountedString(const char* text) : CountedString(std::string_view(text)) {}

  // Decodes a stored string: one length byte, then the characters. `room` is how many bytes the
  // field may take after its length byte; a length byte beyond it is cut at the field's end.
  static CountedString Decode(const std::uint8_t* field, std::size_t room) {
    std::size_t length = std::min<std::size_t>(field[0], room);
    return CountedString(std::string_view(reinterpret_cast<const char*>(field + 1), length));
  }
  // Stores the string as Decode reads it back: the length byte, then at most `room`
  // characters. The bytes after the characters are left as they are.
  void Encode(std::uint8_t* field, std::size_t room) const {
    std::size_t length = std::min(text_.size(), room);
    field[0] = static_cast<std::uint8_t>(length);
    std::copy_n(text_.data(), length, field + 1);
  }

  std::size_t size() const { return text_.size(); }
  bool empty() const { return text_.empty(); }
  const std::string& str() const { return text_; }
  std::string_view view() const { return text_; }
  char operator[](std::size_t i) const { return text_[i]; }
  char back() const { return text_.back(); }

  // Appending cuts the result at the capacity.
  CountedString& operator+=(std::string_view more) {
    text_.append(more.substr(0, std::min(more.size(), kCapacity - text_.size())));
    return *this;
  }
  CountedString& operator+=(const CountedString& more) { return *this += more.view(); }
  friend CountedString operator+(CountedString a, std::string_view b) { return a += b; }
  friend CountedString operator+(CountedString a, const CountedString& b) { return a += b.view(); }
  friend bool operator==(const CountedString& a, const CountedString& b) = default;
  friend CountedString operator+(CountedString a, const char* b) {
    return a += std::string_view(b);
  }
  friend bool operator==(const CountedString& a, std::string_view b) { return a.text_ == b; }
  friend bool operator==(const CountedString& a, const char* b) { return a.text_ == b; }

 private:
  std::string text_;
};

}  // namespace platform
