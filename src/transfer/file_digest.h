#pragma once

#include <filesystem>
#include <string>

#include "core/result.h"
#include "platform/sha256.h"

namespace kelmora {

// SHA-256 of the whole file as 64 lowercase hex digits, streamed through one
// 1 MiB buffer. Compare digests with digests_match (core/text.h).
Result<std::string> sha256_file(const std::filesystem::path& path);

// A finished digest as 64 lowercase hex digits.
std::string sha256_hex(const platform::Sha256::Digest& digest);

}  // namespace kelmora
