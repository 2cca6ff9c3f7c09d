/*
 * Keeps the open state of record files and text files and turns each operation into calls on the
 * service that Files() returns. Operations that need an open file check for that first and return
 * 103 without reaching the service; other service errors pass through unchanged. Record files
 * count in records and convert to bytes here, while the text reader pulls its file through a fixed
 * buffer that Peek refills on demand.
 */
#include "platform/file_object.h"

#include <algorithm>

#include "platform/services.h"
#include "platform/signals.h"

namespace platform {

// The one mode shared by all FileObjects, returned by reference so that callers can set it. It is
// consulted at open and create, so a change leaves files already open as they are. TextReader does
// not use it.
std::uint8_t& FileMode() {
  static std::uint8_t mode = 2;
  return mode;
}

namespace {
bool ReadAccessAlone(std::uint8_t mode) { return (mode & dos::kAccessMask) == dos::kReadAccess; }
}  // namespace

// An object that is still open is closed first, so a failed open leaves it closed.
std::uint16_t FileObject::OpenExisting(std::uint32_t record_size) {
  if (!assigned()) return dos::kFileNotAssigned;
  if (open_) Close();
  // A copy, because OpenAsAllowed may lower it to read access; FileMode itself stays as set for
  // the next file.
  std::uint8_t mode = FileMode();
  std::uint16_t code = Files().OpenAsAllowed(path_, mode, handle_);
  if (code != 0) return code;
  open_ = true;
  reading_only_ = ReadAccessAlone(mode);
  record_size_ = record_size;
  return 0;
}

std::uint16_t FileObject::Create(std::uint32_t record_size) {
  if (!assigned()) return dos::kFileNotAssigned;
  if (open_) Close();
  if (ReadAccessAlone(FileMode())) return dos::kAccessDenied;
  std::uint16_t code = Files().Create(path_, handle_);
  if (code != 0) return code;
  open_ = true;
  reading_only_ = false;
  record_size_ = record_size;
  return 0;
}

// Multiplies as unsigned, so a negative record wraps instead of overflowing: record -1 of 128
// bytes becomes position -128.
std::uint16_t FileObject::Seek(std::int32_t record) {
  if (!open_) return dos::kFileNotOpen;
  return Files().Seek(handle_,
                      static_cast<std::int32_t>(static_cast<std::uint32_t>(record) * record_size_));
}

// The buffer must hold records times the record size. With 300 bytes left, asking for three
// records of 128 wants 384 and returns 100, though the 300 bytes were transferred.
std::uint16_t FileObject::BlockRead(void* buffer, std::uint32_t records) {
  if (!open_) return dos::kFileNotOpen;
  std::uint32_t wanted = records * record_size_, transferred = 0;
  std::uint16_t code = Files().Read(handle_, buffer, wanted, transferred);
  if (code != 0) return code;
  return transferred < wanted ? dos::kDiskRead : 0;
}

std::uint16_t FileObject::BlockWrite(const void* buffer, std::uint32_t records) {
  if (!open_) return dos::kFileNotOpen;
  if (reading_only_) return dos::kAccessDenied;
  std::uint32_t wanted = records * record_size_, transferred = 0;
  std::uint16_t code = Files().Write(handle_, buffer, wanted, transferred);
  if (code != 0) return code;
  return transferred < wanted ? dos::kDiskWrite : 0;
}

std::uint16_t FileObject::FileSize(std::int32_t& records) {
  if (!open_) return dos::kFileNotOpen;
  std::int32_t bytes = 0;
  std::uint16_t code = Files().Size(handle_, bytes);
  if (code != 0) return code;
  // A partial last record is not counted: 300 bytes in records of 128 give 2. A record size of
  // zero gives 0 rather than a division by zero.
  records = record_size_ ? bytes / static_cast<std::int32_t>(record_size_) : 0;
  return 0;
}

std::uint16_t FileObject::Truncate() {
  if (!open_) return dos::kFileNotOpen;
  if (reading_only_) return dos::kAccessDenied;
  return Files().Truncate(handle_);
}

std::uint16_t FileObject::Close() {
  if (!open_) return dos::kFileNotOpen;
  // Cleared before the service is called, so the object counts as closed even if that call fails.
  open_ = false;
  return Files().Close(handle_);
}

std::uint16_t TextReader::Open() {
  if (path_.empty()) return dos::kFileNotAssigned;
  if (open_) Close();
  std::uint16_t code = Files().Open(path_, dos::kSharedRead, handle_);
  if (code != 0) return code;
  open_ = true;
  // A reopened reader must not inherit the earlier file's error, buffered bytes or end mark.
  error_ = 0;
  length_ = position_ = 0;
  at_physical_end_ = false;
  return 0;
}

std::uint16_t TextReader::Fill() {
  // A file that never ends (or a very long one) must not make the program deaf.
  ActOnPendingSignals();
  std::uint32_t transferred = 0;
  std::uint16_t code = Files().Read(handle_, buffer_, sizeof buffer_, transferred);
  if (code != 0) return code;
  length_ = transferred;
  position_ = 0;
  if (transferred == 0) at_physical_end_ = true;
  return 0;
}

int TextReader::Peek() {
  // An error sticks: once a fill has failed, no further read is tried until the file is opened
  // again.
  if (position_ >= length_ && !at_physical_end_) error_ = error_ ? error_ : Fill();
  if (error_ || position_ >= length_) return -1;
  // Through unsigned char, byte 0xFF gives 255 and cannot be mistaken for the -1 that means no
  // byte.
  return static_cast<unsigned char>(buffer_[position_]);
}

bool TextReader::Eof() {
  if (!open_) return true;
  int next = Peek();
  // A failed read-ahead is not the end: the next ReadLine reports it.
  if (error_) return false;
  // The Ctrl-Z is only looked at, not consumed, so the answer stays true on later calls.
  return next < 0 || next == 0x1A;
}

// At the end of the text this returns 0 with an empty line, just as for a blank line; Eof tells
// the two apart.
std::uint16_t TextReader::ReadLine(std::string& line) {
  line.clear();
  if (!open_) return dos::kFileNotOpen;
  // A buffer's worth at a time: up to the CR that ends the line or the Ctrl-Z that ends the
  // text (left where it is), past a line's longest length unkept.
  while (Peek() >= 0) {
    const char* start = buffer_ + position_;
    const char* end = buffer_ + length_;
    const char* stop = start;
    while (stop != end && *stop != '\r' && *stop != '\x1A') ++stop;
    // With 250 characters kept and 20 more found, room is 5: five are appended, yet the position
    // moves past all 20.
    const std::size_t room = kMaxLine - std::min(line.size(), kMaxLine);
    line.append(start, std::min(static_cast<std::size_t>(stop - start), room));
    position_ += static_cast<std::uint32_t>(stop - start);
    // The line runs on beyond the buffer; everything in it is consumed, so the next Peek refills
    // it.
    if (stop == end) continue;
    if (*stop == '\x1A') break;
    ++position_;
    // Peek refills here too if the carriage return was the buffer's last byte, so a line feed that
    // opens the next buffer is still skipped.
    if (Peek() == '\n') ++position_;
    break;
  }
  return error_;
}

std::uint16_t TextReader::Close() {
  if (!open_) return dos::kFileNotOpen;
  open_ = false;
  return Files().Close(handle_);
}

}  // namespace platform
