// The program's one wait on this host. Every wait (for a key, for the refresh time, for a node's
// lock, a PauseTicks) sleeps here: in ppoll on the terminal's keys, the signals and a deadline.
// The keyboard waits in it for its keys; the host's time-slice release, inside every wait of the
// library, sleeps in it for as long as the waiter allows and takes keys in meanwhile, so that
// Ctrl-C and the ending signals act at once wherever the program is.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

namespace platform::posix {

class EventWait {
 public:
  virtual ~EventWait() = default;
  // The release of a waiter: takes in what the terminal sent and, when no key came, sleeps up
  // to `microseconds` for input or a signal and takes in what came.
  virtual void Release(std::int32_t microseconds) = 0;
};

class PollWait : public EventWait {
 public:
  // What the wait watches besides the signals: the terminal the keys come from.
  class Input {
   public:
    virtual ~Input() = default;
    // The descriptor to watch; -1 when there is nothing (more) to read.
    virtual int Descriptor() const = 0;
    // The descriptor polled ready with `revents` (a terminal that hung up ends the program).
    virtual void Polled(short revents) = 0;
    // Takes in what came; true when a key came.
    virtual bool TakeKeys() = 0;
  };

  // From now on the wait watches `input` (none: the signals alone).
  void Attach(Input* input) { input_ = input; }

  // Sleeps until `ready` answers true (it is asked first, and after each wake), `timeout` has
  // passed (none: no limit), or a signal the program does not end on (a resize, a continue
  // after a stop) woke it. The ending signals are acted on at once. True when ready.
  bool Until(const std::optional<std::chrono::nanoseconds>& timeout,
             const std::function<bool()>& ready);

  void Release(std::int32_t microseconds) override;

 private:
  Input* input_ = nullptr;
};

// The wait of the process (signals are process-wide, and so is the terminal).
PollWait& TheEventWait();

}  // namespace platform::posix
