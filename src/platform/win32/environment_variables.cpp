#include "platform/environment_variables.h"

#include <vector>

#include "platform/win32/wide_text.h"
#include "platform/win32/win32.h"

namespace kelmora::platform {

std::optional<std::string> environment_variable(const char* name) {
  const std::wstring wide_name = win32::widen(name);
  std::vector<wchar_t> buffer(256);
  for (;;) {
    SetLastError(ERROR_SUCCESS);
    const DWORD length = GetEnvironmentVariableW(wide_name.c_str(), buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) {
      // An empty value is set; a missing variable says so through the error.
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    if (length < buffer.size()) return win32::narrow_strict(std::wstring_view(buffer.data(), length));
    buffer.resize(length);
  }
}

}  // namespace kelmora::platform
