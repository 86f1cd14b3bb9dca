#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kelmora {

// Lowercase hexadecimal, two digits per byte.
std::string hex_text(std::span<const unsigned char> bytes);

// The bytes of an even run of hexadecimal digits in either letter case;
// nothing for any other character or an odd count.
std::optional<std::vector<unsigned char>> bytes_from_hex(std::string_view text);

}  // namespace kelmora
