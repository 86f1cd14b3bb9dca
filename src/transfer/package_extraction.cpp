/*
 * Unpacks a client zip into an emptied staging folder, then finds which folder holds the client
 * executable, gathering a client tree from the update folder into staging when the package has
 * none. Unpacking has to come before that search, which looks at what staging holds. Moves try a
 * rename first and fall back to a recursive copy. Several functions come as a short form over an
 * overload that takes its folder reader or removal steps as arguments, so the same logic can run
 * with substitutes. State passes between the steps through the file system alone.
 */
#include "transfer/package_extraction.h"

#include <array>
#include <thread>

#include "environment/launcher_log.h"
#include "platform/filesystem.h"
#include "transfer/entry_extraction.h"
#include "transfer/folder_reader.h"
#include "transfer/item_move.h"
#include "transfer/zip/archive_input.h"
#include "transfer/zip/central_directory.h"
#include "platform/path_text.h"

namespace kelmora {
namespace fs = std::filesystem;
namespace {

constexpr int kRemoveAttempts = 8;
constexpr std::chrono::milliseconds kPauseStep{250};

// The names of the update folder's own working items.
constexpr std::array<std::string_view, 3> kUpdateWorkingItems = {"client-staging", "client-release-manifest.json",
                                                                  "client-release.zip"};

// A folder that happens to carry the executable's name does not count.
bool holds_executable(const fs::path& folder, std::string_view executable_name) {
  return platform::is_existing_non_directory(folder / platform::path_from_utf8(executable_name));
}

}  // namespace

Result<void> extract_client_package(const fs::path& package, const fs::path& staging) {
  // Leftovers of an earlier run would mix with the new tree, and an old executable among them
  // could satisfy find_package_root.
  if (platform::path_exists(staging)) {
    auto removed = platform::remove_directory_tree(staging);
    if (!removed) return fail("Failed to remove old staging directory", removed.error());
  }
  if (auto created = platform::create_directories(staging); !created)
    return fail("Failed to create staging directory", created.error());

  auto file = platform::File::open_read(package);
  if (!file) return fail("Failed to open client package", file.error());
  auto input = zip::FileArchiveInput::from(std::move(*file));
  if (!input) return fail("Failed to open client package", input.error());
  auto where = zip::locate_central_directory(*input);
  if (!where) return fail("Failed to read client package zip", where.error());
  // Checked before any entry is unpacked, so a package that fails here leaves staging empty.
  if (auto checked = check_central_directory(*input, *where); !checked)
    return fail("Failed to read client package zip", checked.error());
  return extract_entries(*input, *where, staging);
}

FolderReader system_folder_reader() {
  return [](const fs::path& path) { return platform::read_directory(path); };
}

Result<fs::path> find_package_root(const fs::path& update_dir, const fs::path& staging, std::string_view executable_name) {
  return find_package_root(update_dir, staging, executable_name, system_folder_reader());
}

Result<fs::path> find_package_root(const fs::path& update_dir, const fs::path& staging, std::string_view executable_name,
                                   const FolderReader& read) {
  if (holds_executable(staging, executable_name)) return staging;

  // Entries that cannot be read are left out here.
  auto entries = read(staging);
  if (!entries) return fail("Failed to read staging directory", entries.error());
  // A package may wrap its tree in one top folder: staging holding just "client" with the
  // executable inside gives staging/client. With two or more entries listed, no subfolder is
  // considered.
  if (entries->entries.size() == 1) {
    const fs::path& only = entries->entries.front();
    auto status = platform::file_status(only);
    if (status && status->kind == platform::FileKind::Directory && holds_executable(only, executable_name)) return only;
  }

  const std::string missing = "Pacote baixado nao contem " + std::string(executable_name);
  // Tested before the first move, so an update folder without the executable is left as it was.
  if (!holds_executable(update_dir, executable_name)) return fail(missing);

  // The update folder itself holds a client tree: gather it into the staging folder.
  auto items = read(update_dir);
  if (!items) return fail("Failed to read update directory", items.error());
  for (const auto& item : items->entries) {
    const std::string name = platform::display_text(item.filename());
    bool working_item = false;
    for (const auto skip : kUpdateWorkingItems) working_item = working_item || name == skip;
    // Moving these too would put staging inside itself when it is the client-staging folder. The
    // match is on the exact name.
    if (working_item) continue;
    KELMORA_TRY_STATUS(move_extracted_item(item, staging / item.filename()));
  }
  // The entries read before it are handled first, as when walking the folder.
  if (!items->entry_error.empty()) return fail("Failed to read update entry", items->entry_error);
  if (holds_executable(staging, executable_name)) return staging;
  return fail(missing);
}

DestinationRemoval system_destination_removal() {
  return {[](const fs::path& path) { return platform::remove_tree(path); },
          [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); }};
}

Result<void> move_extracted_item(const fs::path& source, const fs::path& destination) {
  return move_extracted_item(source, destination, system_destination_removal());
}

// Clears the destination, then renames, then copies if the rename fails. The source is not touched
// until the destination is gone.
Result<void> move_extracted_item(const fs::path& source, const fs::path& destination,
                                 const DestinationRemoval& removal) {
  if (platform::path_exists(destination)) {
    // A running client keeps its files locked for a moment after it exits.
    Result<void> removed;
    for (int attempt = 1; attempt <= kRemoveAttempts; ++attempt) {
      removed = removal.remove(destination);
      if (removed) break;
      // The wait grows with each try, 250 ms after the first up to 1750 ms after the seventh, 7 s
      // in all. No pause follows the eighth, as no try comes after it.
      if (attempt < kRemoveAttempts) removal.pause(attempt * kPauseStep);
    }
    if (!removed) return fail("Failed to remove existing destination", removed.error());
  }

  // A rename can fail where a copy still works, for instance between two volumes.
  auto renamed = platform::rename_path(source, destination);
  if (renamed) return {};
  log_failure("rename failed, copying extracted item instead", renamed.error());
  auto copied = copy_item_recursively(source, destination);
  // Keeps both causes in the result. The source is still there at this point, since it is removed
  // only after a full copy.
  if (!copied) return fail("Failed to move extracted item: " + renamed.error() + ". Copy fallback failed: " + copied.error());
  (void)platform::remove_tree(source);
  // The destination is complete, so a source that could not be removed does not turn the move into
  // a failure.
  return {};
}

Result<void> copy_item_recursively(const fs::path& source, const fs::path& destination) {
  return copy_item_recursively(source, destination, system_folder_reader());
}

Result<void> copy_item_recursively(const fs::path& source, const fs::path& destination, const FolderReader& read) {
  auto status = platform::file_status(source);
  // A source whose status cannot be read goes down the file path, where the copy reports the
  // error.
  if (status && status->kind == platform::FileKind::Directory) {
    if (auto created = platform::create_directories(destination); !created)
      return fail("Failed to create copied directory", created.error());
    auto entries = read(source);
    if (!entries) return fail("Failed to read copied directory", entries.error());
    for (const auto& entry : entries->entries)
      KELMORA_TRY_STATUS(copy_item_recursively(entry, destination / entry.filename(), read));
    // Reported after the readable entries are copied, so a partial copy never passes as success
    // and the move keeps its source.
    if (!entries->entry_error.empty()) return fail("Failed to read copied entry", entries->entry_error);
    return {};
  }
  // Matters when the first source is a single file; deeper in the recursion the parent has just
  // been made.
  if (auto created = platform::create_directories(destination.parent_path()); !created)
    return fail("Failed to create copied file directory", created.error());
  if (auto copied = platform::copy_file(source, destination); !copied)
    return fail("Failed to copy extracted item", copied.error());
  return {};
}

}  // namespace kelmora
