/*
 * Reads an environment variable, giving no value both when it is unset and when its bytes are not
 * valid UTF-8.
 */
#include "platform/environment_variables.h"

#include <cstdlib>

#include "core/utf8.h"

namespace kelmora::platform {

std::optional<std::string> environment_variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  std::string text(value);
  if (!is_valid_utf8(text)) return std::nullopt;
  return text;
}

}  // namespace kelmora::platform
