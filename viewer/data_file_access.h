// Transfers of the BBS data files the screens read (and F5 writes). Running nodes lock a
// record's bytes while they change it, and a transfer that meets such a lock fails at once; the
// screens wait it out with the library's retry policy (the wait ends when the node's lock goes)
// before a failure counts, so that a Sysop's viewer does not end because a node was busy. A
// failure that outlasts the retries ends the program with the run-time I/O failure.
#pragma once

#include <cstdint>

#include "platform/file_object.h"

namespace viewer {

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
