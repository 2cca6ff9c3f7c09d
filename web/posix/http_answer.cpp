/*
 * Turns a Response into the library's response object, with the content type, the security headers
 * and the answer's own headers, and queues it on a connection. Queue goes through Made, which
 * empties the answer's body but leaves its status and headers usable.
 */
#include "web/posix/http_answer.h"

#include <string>

namespace web::posix {

void AddHeaders(MHD_Response* response, const Response& answer) {
  MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, answer.content_type.c_str());
  for (const auto& [name, value] : SecurityHeaders())
    MHD_add_response_header(response, name.c_str(), value.c_str());
  for (const auto& [name, value] : answer.headers)
    MHD_add_response_header(response, name.c_str(), value.c_str());
}

MHD_Response* Made(Response& answer) {
  // The body is handed over, not copied: the library frees it with the response.
  auto* body = new std::string(std::move(answer.body));
  // The string itself lives on the heap, so the buffer passed here stays valid until the callback
  // deletes it.
  MHD_Response* response = MHD_create_response_from_buffer_with_free_callback_cls(
      body->size(), body->data(), [](void* owned) { delete static_cast<std::string*>(owned); },
      body);
  // No response means no callback will run, so the body is freed here.
  if (!response) {
    delete body;
    return nullptr;
  }
  AddHeaders(response, answer);
  return response;
}

MHD_Result Queue(MHD_Connection* connection, Response answer, bool close) {
  MHD_Response* response = Made(answer);
  if (!response) return MHD_NO;
  if (close) MHD_add_response_header(response, MHD_HTTP_HEADER_CONNECTION, "close");
  MHD_Result result = MHD_queue_response(connection, answer.status, response);
  // Queueing took the library's own reference; this gives up ours, and the body lives until the
  // library is done sending.
  MHD_destroy_response(response);
  return result;
}

Response Refusal(int status, const char* text) {
  Response answer;
  answer.status = status;
  answer.content_type = "text/plain; charset=utf-8";
  answer.body = text;
  return answer;
}

}  // namespace web::posix
