#include "shell/byte_range.h"

#include <algorithm>
#include <charconv>
#include <optional>

namespace kelmora::shell {

namespace {
std::optional<std::uint64_t> number(std::string_view text) {
  std::uint64_t value = 0;
  if (text.empty()) return std::nullopt;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}
}  // namespace

ByteRangeAnswer answer_byte_range(std::string_view header, std::uint64_t size) {
  using Kind = ByteRangeAnswer::Kind;
  constexpr std::string_view kUnit = "bytes=";
  if (!header.starts_with(kUnit)) return {};
  header.remove_prefix(kUnit.size());
  const auto dash = header.find('-');
  if (dash == std::string_view::npos || header.find(',') != std::string_view::npos) return {};
  const auto first_text = header.substr(0, dash);
  const auto last_text = header.substr(dash + 1);

  if (first_text.empty()) {  // the last N bytes
    auto suffix = number(last_text);
    if (!suffix) return {};
    if (*suffix == 0 || size == 0) return {Kind::unsatisfiable};
    return {Kind::partial, size - std::min(*suffix, size), size - 1};
  }
  auto first = number(first_text);
  if (!first) return {};
  std::uint64_t last = size == 0 ? 0 : size - 1;
  if (!last_text.empty()) {
    auto asked = number(last_text);
    if (!asked || *asked < *first) return {};
    last = std::min(*asked, last);
  }
  if (*first >= size) return {Kind::unsatisfiable};
  return {Kind::partial, *first, last};
}

}  // namespace kelmora::shell
