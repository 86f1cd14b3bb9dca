#pragma once

#include <filesystem>
#include <string_view>

#include "core/result.h"

namespace kelmora {

// Unpacks the release package into a fresh staging folder.
Result<void> extract_client_package(const std::filesystem::path& package, const std::filesystem::path& staging);

// The folder inside the unpacked package that holds the client executable.
Result<std::filesystem::path> find_package_root(const std::filesystem::path& update_dir,
                                                const std::filesystem::path& staging,
                                                std::string_view executable_name);

// Puts `source` in place of `destination` (retrying a locked destination,
// copying when a rename is not possible).
Result<void> move_extracted_item(const std::filesystem::path& source, const std::filesystem::path& destination);

Result<void> copy_item_recursively(const std::filesystem::path& source, const std::filesystem::path& destination);

}  // namespace kelmora
