#include "app/cli/cli_signing.h"

#include <charconv>

#include "core/text.h"
#include "core/utc_time.h"
#include "platform/clock.h"
#include "platform/path_text.h"

namespace kelmora::cli {
namespace {

constexpr std::uint64_t kDefaultExpiryDays = 30;
constexpr std::uint64_t kSecondsPerDay = 86400;

std::optional<std::uint64_t> whole_number(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<Result<void>> take_signing_flag(std::span<const std::string_view> args, std::size_t& i,
                                              SigningFlags& flags) {
  const std::string_view arg = args[i];
  if (arg != "--sign" && arg != "--serial" && arg != "--expires-in" && arg != "--expires-at") return std::nullopt;
  if (i + 1 >= args.size()) return Result<void>(fail(std::string(arg) + " needs a value"));
  const std::string_view value = args[++i];
  if (arg == "--sign") {
    flags.key_file = std::string(value);
  } else if (arg == "--expires-at") {
    if (!unix_seconds_from_utc_text(value)) return Result<void>(fail("--expires-at needs YYYY-MM-DDTHH:MM:SSZ"));
    flags.expires_at = std::string(value);
  } else {
    const auto number = whole_number(value);
    if (!number) return Result<void>(fail(std::string(arg) + " needs a whole number"));
    if (arg == "--serial") flags.serial = *number;
    else flags.expires_in_days = *number;
  }
  return Result<void>();
}

Result<std::optional<ManifestSigning>> manifest_signing(const SigningFlags& flags) {
  if (!flags.key_file) {
    if (flags.serial || flags.expires_in_days || flags.expires_at) return fail("--serial and --expires-* need --sign");
    return std::optional<ManifestSigning>();
  }
  if (flags.expires_in_days && flags.expires_at) return fail("--expires-in and --expires-at exclude each other");
  auto pem = read_signing_key(platform::path_from_utf8(*flags.key_file));
  if (!pem) return Failure(std::move(pem.error()));
  ManifestSigning signing;
  signing.private_pem = std::move(*pem);
  signing.serial = flags.serial;
  if (flags.expires_at) {
    signing.expires = *flags.expires_at;
  } else {
    const std::uint64_t days = flags.expires_in_days.value_or(kDefaultExpiryDays);
    const std::uint64_t now = platform::unix_seconds_now().value_or(0);
    signing.expires = utc_time_text(saturating_add(now, saturating_mul(days, kSecondsPerDay)));
  }
  return std::optional<ManifestSigning>(std::move(signing));
}

}  // namespace kelmora::cli
