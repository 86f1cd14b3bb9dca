#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>
#include <string>

#include "core/worker_threads.h"
#include "platform/filesystem.h"

namespace kelmora::platform {

namespace {

// Flushes side by side let the file system gather them into a few journal
// commits, where one after another each waits for its own.
constexpr std::size_t kFlushThreads = 16;

}  // namespace

Result<void> flush_files_to_disk(std::span<const fs::path> files) {
  std::atomic<std::size_t> next{0};
  std::mutex mutex;
  std::optional<std::string> failure;
  const auto flush = [&] {
    for (std::size_t i = next++; i < files.size(); i = next++) {
      auto file = File::open_existing_for_write(files[i]);
      Result<void> flushed = file ? file->flush_to_disk() : Failure(std::move(file.error()));
      if (!flushed) {
        const std::lock_guard lock(mutex);
        if (!failure) failure = display_text(files[i]) + ": " + flushed.error();
        return;
      }
    }
  };
  run_on_threads(std::min(files.size(), kFlushThreads), flush);
  if (failure) return Failure(std::move(*failure));
  return {};
}

}  // namespace kelmora::platform
