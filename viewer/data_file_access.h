// Transfers of the BBS data files the screens read (and F5 writes). Running nodes lock a
// record's bytes while they change it, and a transfer that meets such a lock fails at once; the
// screens wait it out as the library's shared files do (9 ticks a try, up to 121 tries) before
// a failure counts, so that a Sysop's viewer does not end because a node was busy writing.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "platform/file_object.h"

namespace viewer {

// Runs the transfer until it succeeds, fails other than by a conflict, or the conflicts have
// lasted 121 tries; a failure ends the program with the run-time I/O failure.
void TransferWaitingOutLocks(std::string_view operation, std::string_view path,
                             const std::function<std::uint16_t()>& transfer);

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
