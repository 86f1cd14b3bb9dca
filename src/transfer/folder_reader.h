#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

#include "core/result.h"
#include "platform/filesystem.h"

namespace kelmora {

// How the package steps read a folder. Tests replace it: an entry that
// cannot be read is rare on a real disk but has its own error text.
using FolderReader = std::function<Result<platform::DirectoryListing>(const std::filesystem::path&)>;

FolderReader system_folder_reader();

// find_package_root and copy_item_recursively with the given reader.
Result<std::filesystem::path> find_package_root(const std::filesystem::path& update_dir,
                                                const std::filesystem::path& staging,
                                                std::string_view executable_name, const FolderReader& read);
Result<void> copy_item_recursively(const std::filesystem::path& source, const std::filesystem::path& destination,
                                   const FolderReader& read);

}  // namespace kelmora
