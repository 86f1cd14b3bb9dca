#pragma once

#include <string>
#include <system_error>

namespace kelmora::platform {

// "<system message> (os error N)", the one way OS errors appear in texts.
std::string os_error_text(int code);
std::string os_error_text(const std::error_code& error);

// The calling thread's last OS error (errno, or GetLastError on Windows).
int last_os_error_code();
std::string last_os_error_text();

}  // namespace kelmora::platform
