#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/progress.h"
#include "core/result.h"

namespace kelmora {

// HTTP download of a package (or the launcher installer) with progress,
// three attempts and a free-space demand per attempt.
Result<void> download_client_package(const ProgressSink& progress, std::string_view url,
                                     const std::filesystem::path& destination,
                                     std::optional<std::uint64_t> size_hint);

// The same download, answering the SHA-256 of the bytes written, hashed while
// they stream to disk; empty when no hasher could be had.
Result<std::string> download_client_package_hashed(const ProgressSink& progress, std::string_view url,
                                                   const std::filesystem::path& destination,
                                                   std::optional<std::uint64_t> size_hint);

}  // namespace kelmora
