// The run-time's file objects over the DOS file services: a file variable that is assigned a
// path, opened with a record size, and transferred in whole records; and a text file read line
// by line. Operations return the run-time's result codes (100 short read, 101 short write,
// 102 no name assigned, 103 not open).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// The open mode used to open existing files (the run-time's FileMode); 2 (read/write) at start.
// A mode with read access alone (0x40: read, deny none) makes a program that only reads: every
// file is opened for reading only, and none is created, written or cut (refused with 5).
std::uint8_t& FileMode();

class FileObject {
 public:
  void Assign(std::string_view path) { path_ = path; }
  const std::string& Path() const { return path_; }
  bool IsOpen() const { return open_; }
  std::uint16_t Handle() const { return handle_; }
  std::uint32_t RecordSize() const { return record_size_; }
  // Open for reading only: a write or a cut through it is refused at once with 5, as DOS
  // refuses it, and never reaches the file.
  bool ForReadingOnly() const { return reading_only_; }

  // Opens the existing file in FileMode. A read/write FileMode opens a file that may only be
  // read here (the account's permissions, a read-only file system) for reading only.
  std::uint16_t OpenExisting(std::uint32_t record_size);
  // Creates the file anew (an existing one is emptied); refused (5) while FileMode has read
  // access alone.
  std::uint16_t Create(std::uint32_t record_size);
  std::uint16_t Seek(std::int32_t record);
  std::uint16_t BlockRead(void* buffer, std::uint32_t records);
  std::uint16_t BlockWrite(const void* buffer, std::uint32_t records);
  // Size in whole records.
  std::uint16_t FileSize(std::int32_t& records);
  // Cuts the file at the current position.
  std::uint16_t Truncate();
  std::uint16_t Close();

 private:
  std::string path_;
  std::uint16_t handle_ = 0;
  std::uint32_t record_size_ = 128;
  bool open_ = false;
  bool reading_only_ = false;
  bool assigned() const { return !path_.empty(); }
};

// A text file opened for reading. Lines end at a carriage return; a line feed right after it is
// skipped (a line feed alone does not end a line); Ctrl-Z ends the file like its physical end.
class TextReader {
 public:
  static constexpr std::size_t kMaxLine = 255;

  void Assign(std::string_view path) { path_ = path; }
  const std::string& Path() const { return path_; }
  std::uint16_t Open();
  // Reads the next line; only its first 255 characters are kept, the rest of it is skipped.
  std::uint16_t ReadLine(std::string& line);
  // At the end of the file (the physical end or a Ctrl-Z)? Not while a read failure waits to
  // be reported by ReadLine.
  bool Eof();
  std::uint16_t Close();

 private:
  std::uint16_t Fill();
  int Peek();  // next byte, or -1 at the physical end
  std::string path_;
  std::uint16_t handle_ = 0;
  bool open_ = false;
  std::uint16_t error_ = 0;
  char buffer_[4096];
  std::uint32_t length_ = 0, position_ = 0;
  bool at_physical_end_ = false;
};

}  // namespace platform
