// An answer handed to the library, with the headers every answer of ours carries.
#pragma once

#include <microhttpd.h>

#include "web/routes.h"

namespace web::posix {

void AddHeaders(MHD_Response* response, const Response& answer);
// The library's response for the answer, its body handed over; null when out of memory.
MHD_Response* Made(Response& answer);
// Queues the answer; with `close`, the connection ends after it (the rest of a request that is
// not read, or cannot be framed).
MHD_Result Queue(MHD_Connection* connection, Response answer, bool close = false);
// A short plain-text refusal.
Response Refusal(int status, const char* text);

}  // namespace web::posix
