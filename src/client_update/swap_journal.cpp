#include "client_update/swap_journal.h"

#include <nlohmann/json.hpp>

#include <string>

#include "client_update/manifest_path.h"
#include "client_update/retry_file_operation.h"
#include "core/paths.h"
#include "environment/launcher_log.h"
#include "platform/filesystem.h"

namespace kelmora {
namespace {

namespace fs = std::filesystem;

fs::path journal_path(const fs::path& install_dir) { return install_dir / kSwapJournalName; }

}  // namespace

Result<void> write_swap_journal(const fs::path& install_dir, std::span<const ManifestFileEntry> plan) {
  nlohmann::json paths = nlohmann::json::array();
  for (const auto& entry : plan) paths.push_back(entry.path);
  std::string text;
  try {
    text = paths.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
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

Result<void> recover_file_swaps(const fs::path& install_dir) {
  const fs::path journal = journal_path(install_dir);
  (void)platform::remove_file(with_suffix(journal, ".kelmora-update"));
  auto text = platform::read_file(journal);
  if (!text) return {};
  const auto paths = nlohmann::json::parse(*text, nullptr, false);
  if (paths.is_array()) {
    for (const auto& item : paths) {
      if (!item.is_string()) continue;
      auto target = resolve_manifest_path(install_dir, item.get_ref<const std::string&>());
      if (!target) continue;
      const fs::path backup = with_suffix(*target, ".kelmora-backup");
      (void)platform::remove_file(with_suffix(*target, ".kelmora-update"));
      if (!platform::path_exists(backup)) continue;
      if (platform::path_exists(*target)) {
        (void)platform::remove_file(backup);
        continue;
      }
      append_log("restoring client file left aside by an interrupted update: " + platform::display_text(*target));
      KELMORA_TRY_STATUS(retry_file_operation("Failed to restore old client file",
                                              [&] { return platform::rename_path(backup, *target); }));
    }
  }
  remove_swap_journal(install_dir);
  return {};
}

}  // namespace kelmora
