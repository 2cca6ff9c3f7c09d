// Other processes of the host, as far as a helper program needs to know them.
#pragma once

namespace platform {

// Is there a process with this id (one that may belong to another user)?
bool ProcessExists(int process_id);

}  // namespace platform
