/*
 * Text helpers for URLs, sizes and digests that do not depend on the process locale: numbers are
 * written by to_chars, and letters and spaces are told by explicit ASCII comparisons.
 */
#include "core/text.h"

#include <charconv>

namespace kelmora {

std::string join_url(std::string_view base, std::string_view path) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  std::string url;
  url.reserve(base.size() + 1 + path.size());
  // The slash is added even when a part is empty: "a" and "" give "a/".
  url.append(base).push_back('/');
  url.append(path);
  return url;
}

namespace {
// Always a point: the process locale (set from the desktop by the window
// toolkit) must not turn "1.5" into "1,5".
std::string fixed(double value, int decimals) {
  // The largest value passed in, 2^64 bytes in mebibytes, has 14 digits before the point, so it
  // fits.
  char buf[64];
  const auto written = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
  return std::string(buf, written.ptr);
}
}  // namespace

std::string size_text(std::uint64_t bytes) {
  // The unit is chosen before rounding: one byte under 1 GiB reads "1024.0 MB".
  if (bytes < kGiB) return fixed(static_cast<double>(bytes) / static_cast<double>(kMiB), 1) + " MB";
  return fixed(static_cast<double>(bytes) / static_cast<double>(kGiB), 2) + " GB";
}

std::string megabytes_text(std::uint64_t bytes) {
  return fixed(static_cast<double>(bytes) / 1024.0 / 1024.0, 1);
}

// The result points into the caller's text and must not outlive it.
std::string_view trim_whitespace(std::string_view text) {
  auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

bool digests_match(std::string_view computed, std::string_view expected) {
  if (computed.size() != expected.size()) return false;
  auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  for (std::size_t i = 0; i < computed.size(); ++i)
    if (lower(computed[i]) != lower(expected[i])) return false;
  return true;
}

std::string percent_encode_path(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(path.size());
  for (const char ch : path) {
    // Unsigned, so that c >> 4 stays an index from 0 to 15 for bytes above 0x7F: C3 becomes "%C3".
    const auto c = static_cast<unsigned char>(ch);
    // "%" is not kept, so a path already encoded is encoded again: "%20" becomes "%2520".
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
    if (keep) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  return out;
}

}  // namespace kelmora
