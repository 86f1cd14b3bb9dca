/*
 * Turns a free-space query's exit status and output into a byte count. The status is judged first,
 * so what a failed query printed is never parsed.
 */
#include "platform/free_space_probe.h"

#include <string>

#include "core/utf8.h"
#include "platform/command_output.h"

namespace kelmora::platform {

Result<std::uint64_t> free_space_from_query(ExitStatus status, std::string_view stdout_bytes) {
  if (!status.success()) return fail("Falha ao consultar espaco livre em disco.");
  return parse_free_space_output(stdout_bytes);
}

Result<std::uint64_t> parse_free_space_output(std::string_view stdout_bytes) {
  constexpr std::string_view kPhrase = "Falha ao interpretar espaco livre em disco";
  const std::string decoded = utf8_lossy(stdout_bytes);
  std::string_view digits = trim_unicode_whitespace(decoded);
  if (digits.empty()) return fail(kPhrase, "cannot parse integer from empty string");
  // One plus sign is allowed; a lone "+" leaves nothing and is refused below, as is "-5" at its
  // sign.
  if (digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return fail(kPhrase, "invalid digit found in string");
  for (const char c : digits)
    if (c < '0' || c > '9') return fail(kPhrase, "invalid digit found in string");
  std::uint64_t value = 0;
  for (const char c : digits) {
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, which would wrap silently. After 1844674407370955161 a final 5
    // gives exactly UINT64_MAX and passes; a final 6 lowers the bound to 1844674407370955160 and
    // is refused.
    if (value > (UINT64_MAX - digit) / 10) return fail(kPhrase, "number too large to fit in target type");
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace kelmora::platform
