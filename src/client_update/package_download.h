#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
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

// Told how each attempt's file grows, so that a reader can follow the bytes
// as they arrive. Any of the three may be left empty.
struct DownloadWatch {
  std::function<void()> created;                // the attempt's file was just created, empty
  std::function<void(std::uint64_t)> written;   // the file now holds this many bytes
  std::function<void()> failed;                 // the attempt failed; its file goes next
};

// The same download, answering the SHA-256 of the bytes written, hashed while
// they stream to disk; empty when no hasher could be had.
Result<std::string> download_client_package_hashed(const ProgressSink& progress, std::string_view url,
                                                   const std::filesystem::path& destination,
                                                   std::optional<std::uint64_t> size_hint,
                                                   const DownloadWatch& watch = {});

}  // namespace kelmora
