/*
 * Counts open connections in all and by address under one mutex; a true Admit is paired with one
 * Release of the same key.
 */
#include "web/posix/connection_caps.h"

namespace web::posix {

bool ConnectionCaps::Admit(const std::string& address) {
  std::lock_guard lock(mutex_);
  if (open_ >= total_) return false;
  unsigned& from_address = by_address_[address];
  if (from_address >= per_address_) {
    // With a cap of zero, the lookup above has just made an entry; dropping it keeps refused
    // addresses from piling up.
    if (from_address == 0) by_address_.erase(address);
    return false;
  }
  ++from_address;
  ++open_;
  return true;
}

void ConnectionCaps::Release(const std::string& address) {
  std::lock_guard lock(mutex_);
  auto found = by_address_.find(address);
  if (found == by_address_.end()) return;
  if (--found->second == 0) by_address_.erase(found);
  --open_;
}

}  // namespace web::posix
