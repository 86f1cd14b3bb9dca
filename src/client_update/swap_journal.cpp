#include "client_update/swap_journal.h"

#include <algorithm>
#include <atomic>
#include <nlohmann/json.hpp>
#include <optional>

#include "client_update/manifest_path.h"
#include "client_update/retry_file_operation.h"
#include "core/paths.h"
#include "core/worker_threads.h"
#include "environment/launcher_log.h"
#include "platform/filesystem.h"
#include "platform/path_text.h"

namespace kelmora {
namespace {

namespace fs = std::filesystem;

fs::path journal_path(const fs::path& install_dir) { return install_dir / kSwapJournalName; }

struct Journal {
  bool committed = false;
  std::vector<SwapItem> items;
};

// A name from the journal is used only when it is a plain name beside the
// target made from the target's own name: an edited journal cannot point
// the deletes at a player's file.
bool leftover_name_of(const fs::path& target, const std::string& name) {
  std::string own;
  if (!platform::file_name_text(target, own)) return false;
  return name.starts_with(own + ".kelmora-") && name.find_first_of("/\\:") == std::string::npos;
}

std::optional<Journal> parse_journal(const std::string& text) {
  const auto json = nlohmann::json::parse(text, nullptr, false);
  Journal journal;
  if (json.is_array()) {
    // An earlier launcher listed only the paths, with fixed names.
    for (const auto& item : json)
      if (item.is_string()) {
        const auto& path = item.get_ref<const std::string&>();
        const auto slash = path.find_last_of("/\\");
        const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
        journal.items.push_back(SwapItem{path, name + ".kelmora-backup", name + ".kelmora-update", true});
      }
    return journal;
  }
  if (!json.is_object()) return std::nullopt;
  journal.committed = json.value("committed", false);
  const auto files = json.find("files");
  if (files == json.end() || !files->is_array()) return std::nullopt;
  for (const auto& item : *files) {
    if (!item.is_object()) continue;
    const auto path = item.find("path"), backup = item.find("backup"), update = item.find("update");
    if (path == item.end() || backup == item.end() || update == item.end() || !path->is_string() ||
        !backup->is_string() || !update->is_string())
      continue;
    journal.items.push_back(SwapItem{path->get<std::string>(), backup->get<std::string>(),
                                     update->get<std::string>(), item.value("old", true)});
  }
  return journal;
}

struct ItemPaths {
  fs::path target;
  fs::path backup;
  fs::path update;
};

std::optional<ItemPaths> item_paths(const fs::path& install_dir, const SwapItem& item) {
  auto target = resolve_manifest_path(install_dir, item.path);
  if (!target || !leftover_name_of(*target, item.backup_name) || !leftover_name_of(*target, item.update_name))
    return std::nullopt;
  const fs::path folder = target->parent_path();
  return ItemPaths{*target, folder / platform::path_from_utf8(item.backup_name),
                   folder / platform::path_from_utf8(item.update_name)};
}

}  // namespace

Result<void> write_swap_journal(const fs::path& install_dir, std::span<const SwapItem> items, bool committed) {
  nlohmann::json files = nlohmann::json::array();
  for (const auto& item : items)
    files.push_back({{"path", item.path}, {"backup", item.backup_name}, {"update", item.update_name},
                     {"old", item.had_old}});
  const nlohmann::json journal = {{"committed", committed}, {"files", std::move(files)}};
  std::string text;
  try {
    text = journal.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  } catch (const std::exception& error) {
    return fail("Failed to write update journal", error.what());
  }
  if (auto made = platform::create_directories(install_dir); !made)
    return fail("Failed to write update journal", made.error());
  // A torn journal would hide the files to recover.
  if (auto written = platform::replace_file_contents(journal_path(install_dir), text); !written)
    return fail("Failed to write update journal", written.error());
  return {};
}

void remove_swap_journal(const fs::path& install_dir) { (void)platform::remove_file(journal_path(install_dir)); }

bool swap_journal_pending(const fs::path& install_dir) { return platform::path_exists(journal_path(install_dir)); }

Result<void> roll_back_swaps(const fs::path& install_dir, std::span<const SwapItem> items) {
  std::optional<std::string> first_error;
  for (auto item = items.rbegin(); item != items.rend(); ++item) {
    const auto paths = item_paths(install_dir, *item);
    if (!paths) continue;
    if (platform::path_exists(paths->update)) (void)platform::remove_tree(paths->update);
    if (item->had_old) {
      // The backup name was free when the batch began: what stands there is
      // the old file.
      if (!platform::path_exists(paths->backup)) continue;
      auto restored = retry_file_operation("Failed to restore old client file",
                                           [&] { return platform::rename_path(paths->backup, paths->target); });
      if (!restored && !first_error) first_error = restored.error();
    } else {
      if (platform::path_exists(paths->target)) (void)platform::remove_tree(paths->target);
      // Folders made for new files go with them.
      remove_emptied_folders(install_dir, item->path);
    }
  }
  if (first_error) return Failure(std::move(*first_error));
  return {};
}

// Freeing the old files' blocks costs the file system about a millisecond
// per MiB; side by side it finishes sooner. The order does not matter once
// the batch is committed.
void clear_swap_leftovers(const fs::path& install_dir, std::span<const SwapItem> items) {
  std::atomic<std::size_t> next{0};
  run_on_threads(std::min<std::size_t>(items.size(), 4), [&] {
    for (std::size_t i = next++; i < items.size(); i = next++) {
      const auto paths = item_paths(install_dir, items[i]);
      if (!paths) continue;
      if (platform::path_exists(paths->backup)) (void)platform::remove_tree(paths->backup);
      if (platform::path_exists(paths->update)) (void)platform::remove_tree(paths->update);
    }
  });
}

Result<void> recover_file_swaps(const fs::path& install_dir) {
  const fs::path journal = journal_path(install_dir);
  (void)platform::remove_file(with_suffix(journal, ".kelmora-update"));
  if (!platform::path_exists(journal)) return {};
  auto text = platform::read_own_file(journal);
  if (!text) {
    // A link in its place was removed: there was no journal of ours.
    if (!platform::path_exists(journal)) return {};
    return fail("Failed to read update journal", text.error());
  }
  const auto parsed = parse_journal(*text);
  if (parsed && parsed->committed) {
    clear_swap_leftovers(install_dir, parsed->items);
  } else if (parsed) {
    append_log("undoing client files of an interrupted update in " + platform::display_text(install_dir));
    KELMORA_TRY_STATUS(roll_back_swaps(install_dir, parsed->items));
  }
  remove_swap_journal(install_dir);
  return {};
}

void remove_emptied_folders(const fs::path& install_dir, std::string_view normalized_path) {
  std::string_view folder = normalized_path;
  for (auto slash = folder.rfind('/'); slash != std::string_view::npos; slash = folder.rfind('/')) {
    folder = folder.substr(0, slash);
    // Only an empty folder goes; the first that holds anything ends the walk.
    if (!platform::remove_empty_directory(join_manifest_path(install_dir, folder))) return;
  }
}

}  // namespace kelmora
