#include "platform/http_client.h"

namespace kelmora::platform {

std::string http_status_error_text(const HttpResponseHead& head) {
  std::string text = "HTTP status " + std::to_string(head.status);
  if (!head.reason.empty()) text.append(" ").append(head.reason);
  return text.append(" for url (").append(head.url).append(")");
}

}  // namespace kelmora::platform
