#pragma once

#include <compare>
#include <cstdint>
#include <string_view>
#include <vector>

namespace kelmora {

// The runs of ASCII digits of a version text, in order ("2.0-beta.3" gives
// 2, 0, 3); a run too large for 64 bits counts as 0.
std::vector<std::uint64_t> version_numbers(std::string_view version);

// A launcher version as manifests must give it: decimal numbers of ASCII
// digits, each fitting 64 bits, joined by single dots ("0.1.6"). Signs,
// spaces, suffixes and empty parts are refused, so no odd text can count as
// newer than this launcher.
bool is_strict_version(std::string_view version);

// Position by position over the longer list, a missing number counting as 0:
// "1.0" equals "1.0.0", "0.1.10" is greater than "0.1.5".
std::strong_ordering compare_versions(std::string_view a, std::string_view b);

}  // namespace kelmora
