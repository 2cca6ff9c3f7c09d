// The caps on connections, in all and from one address, held across every loop of the server:
// each loop's library counts only its own connections.
#pragma once

#include <mutex>
#include <string>
#include <unordered_map>

namespace web::posix {

class ConnectionCaps {
 public:
  ConnectionCaps(unsigned total, unsigned per_address) : total_(total), per_address_(per_address) {}

  // Takes a place for a new connection from `address` (a key of ClientAddressKey); false when
  // either cap is reached, and nothing is taken.
  bool Admit(const std::string& address);
  // Gives back the place of a connection that has closed.
  void Release(const std::string& address);

 private:
  const unsigned total_, per_address_;
  std::mutex mutex_;  // for what follows
  unsigned open_ = 0;
  std::unordered_map<std::string, unsigned> by_address_;
};

}  // namespace web::posix
