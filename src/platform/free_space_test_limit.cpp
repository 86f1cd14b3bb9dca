#include <algorithm>
#include <charconv>
#include <string_view>

#include "platform/environment_variables.h"
#include "platform/free_space_probe.h"

namespace kelmora::platform {

std::uint64_t with_test_free_space_limit(std::uint64_t probed) {
  const auto text = environment_variable("KELMORA_TEST_FREE_SPACE_BYTES");
  if (!text) return probed;
  const std::string_view value(*text);
  std::uint64_t limit = 0;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), limit);
  // Anything unreadable leaves the real figure; a limit only ever lowers it.
  if (error != std::errc() || end != value.data() + value.size()) return probed;
  return std::min(probed, limit);
}

}  // namespace kelmora::platform
