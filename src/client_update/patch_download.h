#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "client_update/manifest_types.h"
#include "core/result.h"
#include "platform/http_client.h"

namespace kelmora {

// How a patch download reports to its batch.
struct PatchWatch {
  std::function<void(const FilePatch&)> chosen;  // before its first byte, per patch tried
  std::function<void(std::uint64_t)> received;   // each chunk of the patch
  std::function<bool()> stopped;                 // the batch gave up
  std::function<void(const std::string&)> failed;  // why a patch did not work, when another is tried next
};

// Builds the staged file of `entry` from the installed file and one of the
// entry's patches whose `fromSha256` is the installed file's digest, hashed
// here (the record's digest is not trusted for this): the smaller of the
// zstd and the bsdiff one, then the other when that fails. A patch is
// fetched into `patch_file` (size and digest checked), decoded against the
// installed file, which is only read, and the result checked like a
// downloaded file. When the last patch fails too, answers why; the caller
// then fetches the whole file. Answers the size of the patch used.
Result<std::uint64_t> fetch_with_patch(platform::HttpClient& client, std::string_view file_base_url,
                                       const std::filesystem::path& install_dir, std::string_view path,
                                       const ManifestFileEntry& entry, const std::filesystem::path& staged,
                                       const std::filesystem::path& patch_file, const PatchWatch& watch);

}  // namespace kelmora
