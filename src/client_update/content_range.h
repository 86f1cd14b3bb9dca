#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace kelmora {

struct ContentRange {
  std::uint64_t first = 0, last = 0, total = 0;
};

// "bytes FIRST-LAST/TOTAL" with FIRST <= LAST < TOTAL; an unknown total
// ("*") or an unsatisfied range ("*/TOTAL") does not do.
std::optional<ContentRange> parse_content_range(std::string_view text);

}  // namespace kelmora
