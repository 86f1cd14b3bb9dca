#pragma once

#include <cstdint>
#include <optional>

namespace kelmora::platform {

// Whole seconds since 1970-01-01 UTC; nothing when the clock is before that.
std::optional<std::uint64_t> unix_seconds_now();

}  // namespace kelmora::platform
