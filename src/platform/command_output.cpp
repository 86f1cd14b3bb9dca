/*
 * Turns a finished program's captured bytes and exit status into a short readable text. Runners
 * gather output with keep_output; command_failure_text then decodes, trims and joins it, using the
 * exit status when nothing is left.
 */
#include "platform/command_output.h"

#include <algorithm>
#include <charconv>

#include "core/utf8.h"

namespace kelmora::platform {
namespace {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Judges by the lead byte alone, so it relies on valid UTF-8; callers still compare the length
// with the bytes at hand.
std::size_t sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xF0) return 4;
  if (lead >= 0xE0) return 3;
  return 2;
}

char32_t decode(std::string_view text, std::size_t at, std::size_t length) {
  const auto lead = static_cast<unsigned char>(text[at]);
  if (length == 1) return lead;
  // The mask drops the length bits of the lead byte. For C2 A0 the length is 2, the mask 0x1F and
  // the lead gives 2; then (2 << 6) | 0x20 is 0xA0, the no-break space.
  char32_t c = lead & (0x7Fu >> length);
  for (std::size_t k = 1; k < length; ++k) c = (c << 6) | (static_cast<unsigned char>(text[at + k]) & 0x3Fu);
  return c;
}

bool is_continuation(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

}  // namespace

std::string exit_status_text(ExitStatus status) {
  char digits[16];
  const bool signaled = status.kind == ExitStatus::Kind::Signaled;
  const bool hex = !signaled && status.code >= 0x80000000u;
  const auto written = std::to_chars(digits, digits + sizeof digits, status.code, hex ? 16 : 10);
  std::string text = signaled ? "signal: " : (hex ? "exit code: 0x" : "exit code: ");
  return text.append(digits, written.ptr);
}

std::string command_failure_text(std::string_view stderr_bytes, std::string_view stdout_bytes, ExitStatus status) {
  std::string text;
  for (const auto bytes : {stderr_bytes, stdout_bytes}) {
    // Decoding comes first because the trimming needs valid UTF-8. `trimmed` points into
    // `decoded`, so it must be copied into `text` within this round.
    const std::string decoded = utf8_lossy(bytes);
    const std::string_view trimmed = trim_unicode_whitespace(decoded);
    if (trimmed.empty()) continue;
    if (!text.empty()) text += " | ";
    text += trimmed;
  }
  if (text.empty()) text = "Command failed with status " + exit_status_text(status);
  return text;
}

std::string_view trim_unicode_whitespace(std::string_view text) {
  while (!text.empty()) {
    const std::size_t length = sequence_length(static_cast<unsigned char>(text.front()));
    if (length > text.size() || !is_white_space(decode(text, 0, length))) break;
    text.remove_prefix(length);
  }
  while (!text.empty()) {
    // Steps back over continuation bytes to the start of the last character, so that it is removed
    // whole or not at all.
    std::size_t start = text.size() - 1;
    while (start > 0 && is_continuation(text[start])) --start;
    const std::size_t length = text.size() - start;
    if (sequence_length(static_cast<unsigned char>(text[start])) != length ||
        !is_white_space(decode(text, start, length)))
      break;
    text.remove_suffix(length);
  }
  return text;
}

void keep_output(std::string& sink, std::string_view bytes) {
  constexpr std::size_t kKept = 1024 * 1024;
  // The min keeps the subtraction from wrapping once the sink is full. With 1,048,570 bytes held,
  // 6 more fit. The cut counts bytes and may split a character.
  const std::size_t room = kKept - std::min(sink.size(), kKept);
  sink.append(bytes.substr(0, room));
}

}  // namespace kelmora::platform
