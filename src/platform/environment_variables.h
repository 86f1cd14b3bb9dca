#pragma once

#include <optional>
#include <string>

namespace kelmora::platform {

// The variable's value as UTF-8; unset or not valid Unicode gives nothing.
std::optional<std::string> environment_variable(const char* name);

}  // namespace kelmora::platform
