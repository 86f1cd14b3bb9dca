#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/result.h"
#include "trust/release_signing.h"

namespace kelmora::cli {

// The signing options both publish commands take.
struct SigningFlags {
  std::optional<std::string> key_file;     // --sign KEY_FILE
  std::optional<std::uint64_t> serial;     // --serial N
  std::optional<std::uint64_t> expires_in_days;  // --expires-in DAYS (default 30)
  std::optional<std::string> expires_at;   // --expires-at YYYY-MM-DDTHH:MM:SSZ
};

// Takes args[i] (and its value) when it is a signing option; `i` then points
// at the last argument used. Nothing when args[i] is not one; an error text
// for a missing or bad value.
std::optional<Result<void>> take_signing_flag(std::span<const std::string_view> args, std::size_t& i,
                                              SigningFlags& flags);

// The signing of a manifest from the flags; nothing without --sign, an
// error for seal flags given without it.
Result<std::optional<ManifestSigning>> manifest_signing(const SigningFlags& flags);

}  // namespace kelmora::cli
