#include "platform/os_error.h"

#include <cerrno>
#include <cstring>

namespace kelmora::platform {

std::string os_error_text(int code) {
  char buf[256];
  // GNU strerror_r returns the message, possibly not in buf.
  const char* message = strerror_r(code, buf, sizeof buf);
  return std::string(message) + " (os error " + std::to_string(code) + ")";
}

std::string os_error_text(const std::error_code& error) {
  return error.message() + " (os error " + std::to_string(error.value()) + ")";
}

int last_os_error_code() { return errno; }

std::string last_os_error_text() { return os_error_text(errno); }

}  // namespace kelmora::platform
