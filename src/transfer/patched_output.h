#pragma once

#include <cstddef>
#include <filesystem>
#include <utility>

#include "core/result.h"
#include "platform/filesystem.h"
#include "platform/sha256.h"
#include "transfer/file_patch.h"

namespace kelmora {

// The file a patch decoder writes: every byte written is hashed and counted,
// so the decoders keep to decoding.
class PatchedOutput {
 public:
  static Result<PatchedOutput> create(const std::filesystem::path& out);

  Result<void> write(const char* data, std::size_t size);
  std::uint64_t size() const { return size_; }
  // Closes the file; answers what was written and its SHA-256.
  PatchOutput finish();

 private:
  PatchedOutput(platform::File file, platform::Sha256 hash) : file_(std::move(file)), hash_(std::move(hash)) {}
  platform::File file_;
  platform::Sha256 hash_;
  std::uint64_t size_ = 0;
};

}  // namespace kelmora
