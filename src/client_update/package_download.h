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
// three attempts and a free-space demand per attempt. An attempt that ends
// early leaves its bytes for the next, which asks only for the rest where
// the server allows it (see kept_download.h).
Result<void> download_client_package(const ProgressSink& progress, std::string_view url,
                                     const std::filesystem::path& destination,
                                     std::optional<std::uint64_t> size_hint);

// Told how the file grows, so that a reader can follow the bytes as they
// arrive. An attempt that continues the bytes before it says nothing new:
// the file just grows on. Any of the three may be left empty.
struct DownloadWatch {
  std::function<void()> created;                // a file begins (empty, or a previous run's bytes)
  std::function<void(std::uint64_t)> written;   // the file now holds this many bytes
  std::function<void()> failed;                 // the file goes next (failed, or starts over)
};

// Lets a package download outlast its run: a record (see
// package_resume_record.h) kept at `record` beside the file lets a later run
// continue the bytes when it asks for the same address and digest. Bytes
// without a matching record are deleted; a download that fails for good
// deletes both.
struct DownloadResume {
  std::filesystem::path record;
  std::string expected_sha256;
};

// The same download, answering the SHA-256 of the bytes written, hashed while
// they stream to disk; empty when no hasher could be had.
Result<std::string> download_client_package_hashed(const ProgressSink& progress, std::string_view url,
                                                   const std::filesystem::path& destination,
                                                   std::optional<std::uint64_t> size_hint,
                                                   const DownloadWatch& watch = {},
                                                   const DownloadResume* resume = nullptr);

}  // namespace kelmora
