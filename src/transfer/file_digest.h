#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "core/result.h"
#include "platform/filesystem.h"
#include "platform/sha256.h"

namespace kelmora {

// SHA-256 of the whole file as 64 lowercase hex digits, streamed through one
// 1 MiB buffer. Compare digests with digests_match (core/text.h).
Result<std::string> sha256_file(const std::filesystem::path& path);

// Digests of many files in turn through one buffer: one per thread.
class FileHasher {
 public:
  FileHasher();

  // The digest of what `file` holds from where it stands, reading no more
  // than `most` bytes and one: nullopt when it holds more than `most`.
  Result<std::optional<std::string>> digest(platform::File& file, std::uint64_t most);

 private:
  std::unique_ptr<unsigned char[]> buffer_;
};

// A finished digest as 64 lowercase hex digits.
std::string sha256_hex(const platform::Sha256::Digest& digest);

}  // namespace kelmora
