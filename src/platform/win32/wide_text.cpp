#include "platform/win32/wide_text.h"

#include "core/utf8.h"

namespace kelmora::platform::win32 {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

void append_utf16(std::wstring& out, char32_t c) {
  if (c < 0x10000) {
    out.push_back(static_cast<wchar_t>(c));
  } else {
    c -= 0x10000;
    out.push_back(static_cast<wchar_t>(0xD800 + (c >> 10)));
    out.push_back(static_cast<wchar_t>(0xDC00 + (c & 0x3FF)));
  }
}

bool is_high_surrogate(char32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool is_low_surrogate(char32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Walks UTF-16 code points; `bad` counts unpaired surrogates.
std::string narrow(std::wstring_view utf16, std::size_t& bad) {
  std::string out;
  out.reserve(utf16.size());
  for (std::size_t i = 0; i < utf16.size(); ++i) {
    const auto c = static_cast<char32_t>(static_cast<unsigned short>(utf16[i]));
    if (is_high_surrogate(c) && i + 1 < utf16.size()) {
      const auto next = static_cast<char32_t>(static_cast<unsigned short>(utf16[i + 1]));
      if (is_low_surrogate(next)) {
        append_utf8(out, 0x10000 + ((c - 0xD800) << 10) + (next - 0xDC00));
        ++i;
        continue;
      }
    }
    if (is_high_surrogate(c) || is_low_surrogate(c)) {
      ++bad;
      append_utf8(out, kReplacement);
      continue;
    }
    append_utf8(out, c);
  }
  return out;
}

}  // namespace

std::wstring widen(std::string_view utf8) {
  // Invalid input is first made valid, then decoded without checks.
  const std::string valid = utf8_lossy(utf8);
  std::wstring out;
  out.reserve(valid.size());
  for (std::size_t i = 0; i < valid.size();) {
    const auto lead = static_cast<unsigned char>(valid[i]);
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    char32_t c = length == 1 ? lead : length == 2 ? (lead & 0x1Fu) : length == 3 ? (lead & 0x0Fu) : (lead & 0x07u);
    for (std::size_t k = 1; k < length; ++k) c = (c << 6) | (static_cast<unsigned char>(valid[i + k]) & 0x3Fu);
    append_utf16(out, c);
    i += length;
  }
  return out;
}

std::string narrow_lossy(std::wstring_view utf16) {
  std::size_t bad = 0;
  return narrow(utf16, bad);
}

std::optional<std::string> narrow_strict(std::wstring_view utf16) {
  std::size_t bad = 0;
  std::string out = narrow(utf16, bad);
  if (bad != 0) return std::nullopt;
  return out;
}

}  // namespace kelmora::platform::win32
