#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

#include "core/result.h"
#include "transfer/zip/archive_input.h"
#include "transfer/zip/central_directory.h"

namespace kelmora {

// Unpacks entries into a folder on several threads. Entries are handed over
// in archive order; one waits while an earlier entry that may touch the same
// file or folder (same name, one inside the other, or a name a
// case-insensitive file system might confuse with it) is still queued or
// being written, so the folder ends as a one-by-one extraction would leave
// it, and the failure answered is that of the first failing entry in
// archive order. Entries read through `input` from several threads at once.
class ExtractionPool {
 public:
  ExtractionPool(zip::ArchiveInput& input, std::filesystem::path folder);
  ~ExtractionPool();
  ExtractionPool(const ExtractionPool&) = delete;
  ExtractionPool& operator=(const ExtractionPool&) = delete;

  struct Job {
    std::uint64_t index = 0;
    zip::ZipEntry entry;
    std::filesystem::path relative;  // safe_relative_path of the name
    // Where the data starts when the local header has been read already;
    // else the header is read at the entry's offset moved by `shift`.
    std::optional<std::uint64_t> data_pos;
    std::uint64_t shift = 0;
  };

  // Queues one entry; false once an entry has failed (hand over no more).
  bool add(Job job);
  // A failure the caller found at entry `index`.
  void fail_at(std::uint64_t index, std::string error);
  // Waits for every queued entry and ends the threads; the failure of the
  // first failing entry in archive order.
  Result<void> finish();
  // Drops what is queued and ends the threads once the entries being
  // written give up (their input must fail them).
  void cancel();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Reads the whole central directory once, before anything is written, so a
// damaged one fails up front; `visit` sees each entry in order.
Result<void> check_central_directory(zip::ArchiveInput& input, const zip::DirectoryLocation& where,
                                     const std::function<void(const zip::ZipEntry&)>& visit = {});

// Unpacks every entry from index `first` on into `folder`, with the rules of
// extract_client_package: unsafe names are skipped and logged, each step's
// failure has its text.
Result<void> extract_entries(zip::ArchiveInput& input, const zip::DirectoryLocation& where,
                             const std::filesystem::path& folder, std::uint64_t first = 0);

// A name as one log line: control characters (a NUL, a line break) become '?'.
std::string log_safe_name(std::string_view name);

}  // namespace kelmora
