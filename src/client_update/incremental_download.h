#pragma once

#include <filesystem>
#include <span>
#include <string_view>

#include "client_update/manifest_types.h"
#include "core/progress.h"
#include "core/result.h"

namespace kelmora {

// Fetches every planned file straight into its output (outputs[i] holds
// plan[i]), checking its size and SHA-256 as the bytes arrive, several files
// at once over one HTTP client. Entries of the same content are fetched once
// and copied. Each file has three attempts with 2 s pauses; the first file
// that fails them all stops the others, whose partial files are removed, and
// its text is the answer. The percent counts finished files by size plus the
// bytes under way, and never goes backwards. An entry with patches is first
// built from its file in `install_dir` and a patch (which then counts by its
// own size, and waits in `staging`), falling back to the whole file when that
// fails. Nothing is flushed here. Answers the bytes taken over the wire.
Result<std::uint64_t> download_planned_files(const ProgressSink& progress, std::string_view file_base_url,
                                             const std::filesystem::path& staging,
                                             std::span<const ManifestFileEntry> plan,
                                             std::span<const std::filesystem::path> outputs,
                                             const std::filesystem::path& install_dir);

}  // namespace kelmora
