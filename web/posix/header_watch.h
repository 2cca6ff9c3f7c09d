// The header deadline: a connection whose request line and headers are not all in within the
// limit after it opened (or after its last answer) is cut off, however steadily it sends a
// byte now and then. Each loop has its shelf of connections; one thread looks at them all.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

namespace web::posix {

class HeaderWatch {
 public:
  HeaderWatch(unsigned loops, std::chrono::seconds limit);
  ~HeaderWatch();
  HeaderWatch(const HeaderWatch&) = delete;
  HeaderWatch& operator=(const HeaderWatch&) = delete;

  // A connection of `loop`, known by the library's pointer, is awaiting a head from now on (it
  // opened, or an answer on it has ended). Its socket is its own while it is watched.
  void Awaiting(unsigned loop, const void* connection, int socket);
  void HeadArrived(unsigned loop, const void* connection);
  // Called before the library closes it.
  void Closed(unsigned loop, const void* connection);

  void Start();
  void Stop();

 private:
  struct Watched {
    int socket = -1;
    std::chrono::steady_clock::time_point since;
    bool awaiting_head = true;
  };
  struct Shelf {
    std::mutex mutex;  // for `watched`
    std::unordered_map<const void*, Watched> watched;
  };
  void Run();

  const std::chrono::seconds limit_;
  std::vector<std::unique_ptr<Shelf>> shelves_;
  std::mutex mutex_;  // for `stopping_`
  bool stopping_ = false;
  std::condition_variable wake_;
  std::thread thread_;
};

}  // namespace web::posix
