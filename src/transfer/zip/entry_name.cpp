#include "transfer/zip/entry_name.h"

#include <array>
#include <cstdint>
#include <vector>

#include "platform/path_text.h"

namespace kelmora::zip {
namespace {

// Code points of bytes 0x80 to 0xFF; the lower half is ASCII.
constexpr std::array<char16_t, 128> kCp437High = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
    0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

void append_utf8(std::string& out, char16_t code) {
  if (code < 0x80) {
    out.push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code >> 6)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xE0 | (code >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
}

bool is_separator(char c) { return c == '/' || c == '\\'; }

}  // namespace

std::string cp437_to_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (const char c : bytes) {
    const auto byte = static_cast<std::uint8_t>(c);
    if (byte < 0x80) out.push_back(c);
    else append_utf8(out, kCp437High[byte - 0x80u]);
  }
  return out;
}

bool names_directory(std::string_view name) { return !name.empty() && is_separator(name.back()); }

NameRules host_name_rules() {
  return platform::colon_has_meaning_in_names() ? NameRules::Windows : NameRules::Posix;
}

std::expected<std::filesystem::path, std::string> safe_relative_path(std::string_view name, NameRules rules) {
  using Refusal = std::unexpected<std::string>;
  if (name.find('\0') != std::string_view::npos) return Refusal("NUL in name");
  // A root, a UNC share or a device path (\\?\, \\.\) starts with a separator;
  // a drive ("C:", with or without a separator after it) is refused below.
  if (!name.empty() && is_separator(name.front())) return Refusal("absolute path");
  // "C:" makes a name absolute (or drive-relative) to Windows: a package
  // meant for every system has no business with it, so it is refused
  // everywhere, not only where it would escape.
  if (name.size() >= 2 && name[1] == ':' && ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z')))
    return Refusal("drive prefix");

  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = start;
    while (end < name.size() && !is_separator(name[end])) ++end;
    const std::string_view part = name.substr(start, end - start);
    // Windows reads "X:" as a drive (a later one replaces the whole path when
    // joined) and "name:stream" as a hidden stream.
    if (rules == NameRules::Windows && part.find(':') != std::string_view::npos)
      return Refusal("':' in a name part");
    if (part == "..") {
      if (parts.empty()) return Refusal("'..' climbs above the folder");
      parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = end + 1;
  }
  if (parts.empty()) return Refusal("no name");
  std::filesystem::path path;
  for (const auto part : parts) path /= platform::path_from_utf8(part);
  return path;
}

}  // namespace kelmora::zip
