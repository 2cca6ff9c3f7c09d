// Each reading of the board in a process of its own: a small reader program (the viewer and
// the library, no HTTP), started once and kept. It takes one request per reading on its pipe
// (the board's directory), reads the board from fresh module state and sends the reading back.
// A reader that crashes, hangs past its deadline, sends what is not a reading or fails inside
// itself is replaced; whatever it does, the server's memory and descriptors are its own.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bbslib/conflict_retry.h"
#include "platform/clock.h"
#include "web/snapshot.h"

namespace web::posix {

// The reader's program, installed beside the server or in the package's own directory.
inline constexpr const char* kReaderProgramName = "orvane-web-reader";

// A reading may wait out a node's lock through every retry of a transfer; beyond that and a
// margin, the reader is taken to hang.
inline constexpr std::chrono::milliseconds kReadingDeadline =
    std::chrono::milliseconds(static_cast<std::int64_t>(bbslib::kTransferRetries.attempts *
                                                        bbslib::kTransferRetries.pause_ticks *
                                                        1000.0 / platform::kTicksPerSecond)) +
    std::chrono::seconds(10);

// The reader's address space: far above what a board of 250 nodes and its user files take,
// far below what would press on the server's machine.
inline constexpr std::uint64_t kReaderAddressSpace = std::uint64_t{1} << 30;

// A reading is some tens of kilobytes; more than this is not a reading.
inline constexpr std::uint32_t kLargestReading = 4u << 20;
// A directory's path, as the request carries it.
inline constexpr std::uint32_t kLongestRequest = 1u << 16;

// The reader program for this server: beside its own executable, else where the package
// installs it. Empty when neither is there.
std::string FindReaderProgram();

// What one reading gave: a reading (a board's fault, or the reader's, included), or none
// when the server itself could not make one (no descriptor for a pipe, no process): a
// condition of the server, not of the board.
struct ReadingOutcome {
  std::optional<BoardReading> reading;
  std::string trouble;         // why there is no reading
  bool reader_failed = false;  // the reading is the reader's own fault, not the board's
  bool cancelled = false;      // ended early by the cancel descriptor: nothing to publish
};

class ReaderProcess {
 public:
  // `command`: the reader program and its arguments.
  explicit ReaderProcess(std::vector<std::string> command) : command_(std::move(command)) {}
  ~ReaderProcess() { Stop(); }
  ReaderProcess(const ReaderProcess&) = delete;
  ReaderProcess& operator=(const ReaderProcess&) = delete;

  // Reads the board in `directory` (resolved again by the reader each time). `cancel_fd`
  // becoming readable ends the reading early. A reader that ended since the last reading is
  // replaced first, with no fault; one that fails this reading gives a fault with exit code
  // 70 that says how, and is replaced at the next.
  ReadingOutcome Read(const std::string& directory, int cancel_fd,
                      std::chrono::milliseconds deadline = kReadingDeadline);

  // The reader's process id, or -1 when none is running.
  pid_t Pid() const { return pid_; }
  // How many readers have been started.
  std::uint64_t Starts() const { return starts_; }

 private:
  bool Start(std::string& trouble);
  // Kills the reader (if it still runs) and takes its end; the status it ended with. `ending`:
  // it has closed its end, so its own end is waited for a moment before a kill.
  int Stop(bool ending = false);
  // True when the idle reader has ended or said something unasked.
  bool EndedWhileIdle() const;
  bool SendRequest(const std::string& directory);

  std::vector<std::string> command_;
  pid_t pid_ = -1;
  int request_fd_ = -1, reply_fd_ = -1;
  std::uint64_t starts_ = 0;
  std::vector<std::uint8_t> reply_;  // the last reply's length and bytes
};

}  // namespace web::posix
