/*
 * Reads a Content-Range value left to right: each helper cuts what it matched off the front of the
 * view, so the call order is the grammar.
 */
#include "client_update/content_range.h"

#include <charconv>

namespace kelmora {
namespace {

// Digits only: from_chars takes no sign or leading space here, and a number past 64 bits fails.
bool read_number(std::string_view& text, std::uint64_t& out) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
  if (error != std::errc() || end == text.data()) return false;
  text.remove_prefix(static_cast<std::size_t>(end - text.data()));
  return true;
}

bool take(std::string_view& text, std::string_view prefix) {
  if (!text.starts_with(prefix)) return false;
  text.remove_prefix(prefix.size());
  return true;
}

}  // namespace

std::optional<ContentRange> parse_content_range(std::string_view text) {
  ContentRange range;
  // Leftover text refuses the value: "bytes 0-9/10" parses, "bytes 0-9/10x" does not.
  if (!take(text, "bytes ") || !read_number(text, range.first) || !take(text, "-") || !read_number(text, range.last) ||
      !take(text, "/") || !read_number(text, range.total) || !text.empty())
    return std::nullopt;
  // Checked here so that callers may count with last + 1 and total - first.
  if (range.first > range.last || range.last >= range.total) return std::nullopt;
  return range;
}

}  // namespace kelmora
