// Which Host a request may name to be answered: a page whose own name has been rebound to this
// machine's address would otherwise read every route from a browser here (DNS rebinding).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "web/command_line.h"

namespace web {

// True for the listening address, localhost and [::1] with the listening port (or with none
// when that is 80), any address literal with the port when listening on every address (an
// address cannot be rebound), and a name of `allowed` with any port or none. Names are
// compared without regard to case.
bool HostAllowed(std::string_view host, const ListenAddress& listen,
                 const std::vector<std::string>& allowed);

}  // namespace web
