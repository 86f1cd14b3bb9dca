/*
 * Normalises a path purely as text, so the disk is not consulted and links are not resolved. Paths
 * with an extended prefix are split first: the prefix, and for UNC the share, is set aside, the
 * rest is normalised, and both are joined again.
 */
#include "platform/lexical_path.h"

#include <string>
#include <string_view>

namespace kelmora::platform {
namespace {

namespace fs = std::filesystem;

constexpr std::wstring_view kExtended = LR"(\\?\)";
constexpr std::wstring_view kExtendedUnc = LR"(\\?\UNC\)";

bool is_separator(wchar_t c) { return c == L'\\' || c == L'/'; }

bool starts_with_ignoring_case(std::wstring_view text, std::wstring_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    wchar_t a = text[i], b = prefix[i];
    if (a >= L'a' && a <= L'z') a = static_cast<wchar_t>(a - L'a' + L'A');
    if (b >= L'a' && b <= L'z') b = static_cast<wchar_t>(b - L'a' + L'A');
    if (a != b) return false;
  }
  return true;
}

// Where the "server\share" part of `rest` ends, or npos.
std::size_t share_end(std::wstring_view rest) {
  // For "srv\share\a" this gives 9, the index of the separator after the share; "srv\share" alone
  // gives npos.
  std::size_t i = 0;
  while (i < rest.size() && !is_separator(rest[i])) ++i;
  if (i == rest.size()) return std::wstring_view::npos;
  ++i;
  while (i < rest.size() && !is_separator(rest[i])) ++i;
  return i == rest.size() ? std::wstring_view::npos : i;
}

}  // namespace

fs::path lexically_normal_path(const fs::path& path) {
  const std::wstring_view text = path.native();
  // Tested before the plain extended prefix, which this longer one also starts with.
  if (starts_with_ignoring_case(text, kExtendedUnc)) {
    // The share is the root: ".." never climbs above it, as on \\server\share.
    const std::wstring_view rest = text.substr(kExtendedUnc.size());
    const std::size_t end = share_end(rest);
    if (end == std::wstring_view::npos) return path;
    // The tail keeps its leading separator and so counts as rooted: "\a\..\..\b" becomes "\b",
    // leaving the share untouched.
    const fs::path tail = fs::path(std::wstring(rest.substr(end))).lexically_normal();
    return fs::path(std::wstring(text.substr(0, kExtendedUnc.size() + end)) + tail.native());
  }
  if (text.starts_with(kExtended)) {
    const fs::path plain = fs::path(std::wstring(text.substr(kExtended.size()))).lexically_normal();
    return fs::path(std::wstring(kExtended) + plain.native());
  }
  return path.lexically_normal();
}

}  // namespace kelmora::platform
