#pragma once

#include <string>
#include <string_view>

namespace kelmora {

bool is_valid_utf8(std::string_view bytes);

// Invalid sequences become U+FFFD, as display texts and tool output need.
std::string utf8_lossy(std::string_view bytes);

}  // namespace kelmora
