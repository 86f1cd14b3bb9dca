#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/progress.h"
#include "core/result.h"

namespace kelmora {

// Answer of a repair: what was checked and what had to be fetched again.
struct ClientRepairResult {
  bool changed = false;
  std::string client_version;
  std::string install_dir;
  std::size_t checked_files = 0;
  std::vector<std::string> repaired_files;  // normalized manifest paths, in manifest order
  std::uint64_t repaired_bytes = 0;
  std::string message;
};

// Hashes every file the release manifest lists, whatever the installed record
// says, and fetches only the missing or different ones through the
// file-by-file update (same lock, signature check, client stop, space demands,
// journal, swaps, progress and texts). Deletes only files that the record
// listed and the release no longer does, then writes the record. A refused
// manifest is an error: repair never falls back to the installed client.
Result<ClientRepairResult> repair_client(const ProgressSink& progress);

}  // namespace kelmora
