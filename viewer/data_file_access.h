// The BBS data files the screens read (and F5 writes): each opened for one drawing (or one F5)
// and closed before the loop waits again, and its transfers. Running nodes lock a
// record's bytes while they change it, and a transfer that meets such a lock fails at once; the
// screens wait it out with the library's retry policy (the wait ends when the node's lock goes)
// before a failure counts, so that a Sysop's viewer does not end because a node was busy. A
// failure that outlasts the retries ends the program with the run-time I/O failure.
#pragma once

#include <cstdint>

#include "platform/counted_string.h"
#include "platform/file_object.h"

namespace viewer {

// A data file opened as an existing file in the shared mode. A failure to open or to close is
// the run-time I/O failure; a file still open when the program ends on the way (a short record,
// a signal) is closed without a check.
class OpenDataFile {
 public:
  OpenDataFile(const platform::CountedString& path, std::uint32_t record_size);
  ~OpenDataFile();
  OpenDataFile(const OpenDataFile&) = delete;
  OpenDataFile& operator=(const OpenDataFile&) = delete;

  platform::FileObject& file() { return file_; }
  void Close();

 private:
  platform::FileObject file_;
};

// Opens the data file at `path`, reads records 0 to `records` - 1 into `buffer`, one after the
// other with a read each, and closes it. With no record to read it is opened and closed all the
// same.
void ReadDataFile(const platform::CountedString& path, std::uint32_t record_size,
                  std::uint8_t* buffer, int records);

// Reads `records` records from record `first` (positioned anew on every try).
void ReadRecords(platform::FileObject& file, std::int32_t first, void* buffer,
                 std::uint32_t records);
// Writes `records` records at record `first`.
void WriteRecords(platform::FileObject& file, std::int32_t first, const void* buffer,
                  std::uint32_t records);
// Cuts the file after record `records`.
void TruncateAfter(platform::FileObject& file, std::int32_t records);

// Locks `records` records from record `first` as a node locks a record it changes, waiting out
// a node that holds them. False when the files have no locks to offer (no other program can
// hold one then either).
bool LockRecords(platform::FileObject& file, std::int32_t first, std::uint32_t records);
void UnlockRecords(platform::FileObject& file, std::int32_t first, std::uint32_t records);

}  // namespace viewer
