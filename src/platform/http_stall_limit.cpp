/*
 * Settles how long a transfer may wait without data, and words the error for it.
 */
#include <charconv>
#include <string_view>

#include "platform/environment_variables.h"
#include "platform/http_client.h"

namespace kelmora::platform {

std::chrono::seconds http_stall_limit() {
  constexpr std::chrono::seconds kDefault{30};
  const auto text = environment_variable("KELMORA_HTTP_STALL_SECONDS");
  if (!text) return kDefault;
  const std::string_view value(*text);
  unsigned seconds = 0;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), seconds);
  // The whole value must be a number from 1 to 30, or the default stands: "12" gives 12 s, while
  // "0", "45" and "10s" all give 30 s.
  if (error != std::errc() || end != value.data() + value.size() || seconds == 0 || seconds > kDefault.count())
    return kDefault;
  return std::chrono::seconds(seconds);
}

std::string http_stall_text(std::chrono::seconds limit) {
  return "no data from the server for " + std::to_string(limit.count()) + " s";
}

}  // namespace kelmora::platform
