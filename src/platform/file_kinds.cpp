// Questions about what a path names and folder listings, the same on every
// OS: built on file_status and read_directory.
#include "platform/filesystem.h"

namespace kelmora::platform {

bool is_regular_file(const fs::path& path) {
  auto status = file_status(path);
  return status && status->kind == FileKind::Regular;
}

bool is_existing_non_directory(const fs::path& path) {
  auto status = file_status(path);
  return status && status->kind != FileKind::Directory;
}

Result<std::vector<fs::path>> list_directory(const fs::path& path) {
  auto listing = read_directory(path);
  if (!listing) return Failure(std::move(listing.error()));
  if (!listing->entry_error.empty()) return fail(std::move(listing->entry_error));
  return std::move(listing->entries);
}

}  // namespace kelmora::platform
