/*
 * Turns Windows error codes into text shaped like "message (os error 5)", with line breaks and
 * outer blanks trimmed from the system's message.
 */
#include "platform/os_error.h"

#include "platform/win32/wide_text.h"
#include "platform/win32/win32.h"

namespace kelmora::platform {
namespace {

std::string system_message(DWORD code) {
  // The system allocates this buffer, hence the cast of the pointer's address below and the
  // LocalFree once the text is copied.
  wchar_t* buffer = nullptr;
  const DWORD length =
      FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                     code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  if (length == 0 || buffer == nullptr) return "Unknown error";
  std::string message = win32::narrow_lossy(std::wstring_view(buffer, length));
  LocalFree(buffer);
  // System messages end with a line break.
  const auto last = message.find_last_not_of(" \t\r\n");
  const auto first = message.find_first_not_of(" \t\r\n");
  if (last == std::string::npos) return "Unknown error";
  return message.substr(first, last - first + 1);
}

}  // namespace

std::string os_error_text(int code) {
  return system_message(static_cast<DWORD>(code)) + " (os error " + std::to_string(code) + ")";
}

std::string os_error_text(const std::error_code& error) {
  // Only system-category values are Windows codes; another category must supply its own message.
  if (error.category() == std::system_category()) return os_error_text(error.value());
  return error.message() + " (os error " + std::to_string(error.value()) + ")";
}

int last_os_error_code() { return static_cast<int>(GetLastError()); }

// Call it straight after the failing call, since later API calls may overwrite the thread's error
// code.
std::string last_os_error_text() { return os_error_text(last_os_error_code()); }

}  // namespace kelmora::platform
