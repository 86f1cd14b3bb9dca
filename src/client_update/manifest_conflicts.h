#pragma once

#include <span>

#include "client_update/manifest_types.h"
#include "core/result.h"

namespace kelmora {

// Refuses a file list in which two entries name the same file once
// normalized ("data/a.txt" and "data\a.txt"), or one entry is a folder of
// another ("data" and "data/a.txt"): no install folder can hold both.
Result<void> check_manifest_paths(std::span<const ManifestFileEntry> files);

}  // namespace kelmora
