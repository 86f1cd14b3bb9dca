/*
 * Words an HTTP error status for the user and checks request headers before they are sent.
 */
#include "platform/http_client.h"

namespace kelmora::platform {

std::string http_status_error_text(const HttpResponseHead& head) {
  std::string text = "HTTP status " + std::to_string(head.status);
  if (!head.reason.empty()) text.append(" ").append(head.reason);
  return text.append(" for url (").append(head.url).append(")");
}

bool is_sendable_header(const HttpHeader& header) {
  if (header.name.empty()) return false;
  // Narrower than HTTP's token rule: "If-Range" passes, "X_Id" does not.
  for (const char c : header.name)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  // The length 3 is needed: without it the view would end before the NUL and not search for it.
  return header.value.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos;
}

}  // namespace kelmora::platform
