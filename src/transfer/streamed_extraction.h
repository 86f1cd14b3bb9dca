#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>

#include "core/result.h"

namespace kelmora {

// Unpacks a package into its staging folder while the package is still being
// written by a download, entry by entry as the bytes arrive (front to back,
// by the entries' local headers). This is only a head start: once the
// package is whole and verified, complete() checks everything against the
// central directory and ends with exactly the folder extract_client_package
// would make, doing the work again whenever the head start does not match.
// The staging folder is the only place it writes.
class StreamedExtraction {
 public:
  // Starts on the package file a download has just created, emptying the
  // staging folder first; none when it cannot start (extract_client_package
  // then does all the work afterwards).
  static std::unique_ptr<StreamedExtraction> start(const std::filesystem::path& package,
                                                   const std::filesystem::path& staging);
  ~StreamedExtraction();
  StreamedExtraction(const StreamedExtraction&) = delete;
  StreamedExtraction& operator=(const StreamedExtraction&) = delete;

  // The file now holds `total` bytes.
  void written(std::uint64_t total);
  // The download attempt failed: stops at once; the file may then go.
  void cancel();
  // The package is whole and verified: the staging folder made complete,
  // with extract_client_package's result and texts.
  Result<void> complete();

  struct State;

 private:
  explicit StreamedExtraction(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace kelmora
