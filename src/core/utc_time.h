#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kelmora {

// Seconds since 1970-01-01 UTC as "YYYY-MM-DDTHH:MM:SSZ" (years up to 9999).
std::string utc_time_text(std::uint64_t unix_seconds);

// The reverse, for exactly that form and a real calendar date; nothing else.
std::optional<std::uint64_t> unix_seconds_from_utc_text(std::string_view text);

// Seconds since 1970-01-01 UTC of an HTTP date in its preferred form
// ("Sun, 06 Nov 1994 08:49:37 GMT"); the obsolete forms give nothing.
std::optional<std::uint64_t> unix_seconds_from_http_date(std::string_view text);

}  // namespace kelmora
