#include "client_update/repair_client.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <span>
#include <string>

#include "client_update/client_stop.h"
#include "client_update/client_swap.h"
#include "client_update/executable_bits.h"
#include "client_update/foreign_content.h"
#include "client_update/incremental_update.h"
#include "client_update/manifest_conflicts.h"
#include "client_update/manifest_files.h"
#include "client_update/manifest_path.h"
#include "client_update/space_demands.h"
#include "client_update/swap_journal.h"
#include "client_update/update_folder.h"
#include "client_update/update_lock.h"
#include "core/paths.h"
#include "core/side_task.h"
#include "core/text.h"
#include "environment/install_location.h"
#include "environment/launcher_config.h"
#include "environment/launcher_log.h"
#include "platform/filesystem.h"
#include "transfer/free_space.h"
#include "transfer/system_download.h"
#include "trust/signed_manifest.h"

namespace kelmora {
namespace {

namespace fs = std::filesystem;

// "checking" events while every listed file is hashed: the percent weighs
// each file by its size plus one, so a client of many small files moves too.
// Sent only when the percent changes, so at most 101 events for any client.
class CheckProgress {
 public:
  CheckProgress(const ProgressSink& sink, std::span<const ManifestFileEntry> files)
      : sink_(sink), count_(files.size()), total_(saturating_add(total_size(files), files.size())) {
    if (total_ == 0) total_ = 1;
  }

  void operator()(std::size_t entries, std::uint64_t bytes) {
    const auto percent = static_cast<int>(
        std::min<std::uint64_t>(saturating_mul(saturating_add(bytes, entries), 100) / total_, 100));
    if (percent == shown_) return;
    shown_ = percent;
    const std::string text = std::to_string(percent);
    emit_progress(sink_, "checking", static_cast<std::uint8_t>(percent),
                  "Verificando arquivos do cliente... " + text + "% (" + std::to_string(entries) + "/" +
                      std::to_string(count_) + ")");
  }

 private:
  const ProgressSink& sink_;
  std::size_t count_;
  std::uint64_t total_;
  int shown_ = -1;
};

Result<std::vector<std::string>> normalized_paths(std::span<const ManifestFileEntry> plan) {
  std::vector<std::string> paths;
  paths.reserve(plan.size());
  for (const auto& entry : plan) {
    auto path = normalize_manifest_path(entry.path);
    if (!path) return Failure(std::move(path.error()));
    paths.push_back(std::move(*path));
  }
  return paths;
}

}  // namespace

Result<ClientRepairResult> repair_client(const ProgressSink& progress) {
  auto loaded = load_launcher_config();
  if (!loaded) return Failure(std::move(loaded.error()));
  const ActiveEnvironment& env = loaded->environment;
  auto install_dir = client_install_dir();
  if (!install_dir) return Failure(std::move(install_dir.error()));
  auto executable = installed_client_executable(env.client_executable);
  if (!executable) return Failure(std::move(executable.error()));
  const std::string install_text = platform::display_text(*install_dir);

  append_log("repair start manifest=" + env.update_manifest_url + " install_dir=" + install_text);
  emit_progress(progress, "checking", 5, "Verificando atualizacoes...");

  const auto parent = parent_folder(*install_dir);
  if (!parent) return fail("Client install parent directory not found");
  // Locked first: a repair that is refused must not stop the game.
  auto lock = lock_client_updates(*parent);
  if (!lock) return Failure(std::move(lock.error()));
  KELMORA_TRY_STATUS(check_own_files(*install_dir, *parent));
  stop_running_client(*executable);
  KELMORA_TRY_STATUS(recover_client_swap(*install_dir));
  KELMORA_TRY_STATUS(recover_file_swaps(*install_dir));
  const fs::path update_dir = *parent / "update";
  clean_update_folder(update_dir);

  // Read while the manifest downloads; the lock keeps it as it is.
  SideTask<std::optional<InstalledManifest>> record_read([] { return read_installed_manifest(); });

  // Repair is asked for by name: without a usable manifest there is nothing
  // to repair from, so the installed client is not offered in its place.
  // The manifest and its signature share one deadline.
  const auto check_limits = manifest_check_limits(kClientManifestCheckTime);
  const fs::path manifest_file = update_dir / kReleaseManifestName;
  if (auto downloaded = download_with_system_tools(env.update_manifest_url, manifest_file, check_limits); !downloaded)
    return fail("Nao foi possivel baixar o manifesto de atualizacao", downloaded.error());
  const auto record = std::move(record_read.take());
  auto serial = check_manifest_signature(env.update_manifest_url, manifest_file,
                                         ManifestCheck{record ? record->serial : std::nullopt, true, check_limits},
                                         kClientManifestTexts);
  if (!serial) return Failure(std::move(serial.error()));

  auto manifest = read_release_manifest(manifest_file);
  if (!manifest) return Failure(std::move(manifest.error()));
  if (!manifest->package_sha256) return fail("Update manifest does not include packageSha256");
  const std::string version = manifest->client_version.value_or("unknown");
  const auto& files = manifest->files_manifest;
  KELMORA_TRY_STATUS(check_manifest_paths(files));
  // Only the whole package could restore such a release, and it replaces the
  // install folder, files the player added included.
  if (files.empty()) return fail("Reparo indisponivel: a versao publicada nao lista os arquivos do cliente");
  if (!record && !platform::is_regular_file(*executable) && holds_foreign_content(*install_dir))
    return fail("A pasta de instalacao ja contem outros arquivos e nao sera apagada", install_text);

  // No record hints: a file damaged with its size kept is found too.
  CheckProgress checking(progress, files);
  auto plan = plan_incremental_update(*install_dir, files, std::nullopt, std::ref(checking));
  if (!plan) return Failure(std::move(plan.error()));
  auto repaired = normalized_paths(*plan);
  if (!repaired) return Failure(std::move(repaired.error()));

  // Written last, from the manifest's own file list: no copy of it.
  const auto new_record = [&] {
    return InstalledManifest{version, *manifest->package_sha256, std::move(manifest->files_manifest), *serial};
  };
  ClientRepairResult answer{false, version, install_text, files.size(), std::move(*repaired), total_size(*plan), {}};
  if (plan->empty()) {
    remove_obsolete_files(*install_dir, record, files);
    apply_executable_bits(*install_dir, files);
    // A client found whole usually has the record it already had.
    const InstalledManifest next = new_record();
    if (!record || !same_installed_record(*record, next)) KELMORA_TRY_STATUS(write_installed_manifest(next));
    append_log("repair success version=" + version + " files=0 bytes=0 install_dir=" + install_text);
    emit_progress(progress, "ready", 100, "Cliente atualizado.");
    answer.message = "Cliente verificado: nenhum arquivo precisou de reparo.";
    return answer;
  }

  const std::string count = std::to_string(plan->size());
  const std::uint64_t bytes = answer.repaired_bytes;
  const std::string file_base_url = manifest->file_base_url.value_or(join_url(env.site_url, "client-files/"));
  KELMORA_TRY_STATUS(ensure_free_space(update_dir, file_batch_demand(bytes), kUpdateAction));
  emit_progress(progress, "downloading", 0, "Baixando atualizacao (" + count + ", " + megabytes_text(bytes) + " MB)...");
  auto downloaded = apply_incremental_update(progress, file_base_url, *install_dir, update_dir, *plan);
  if (!downloaded) return Failure(std::move(downloaded.error()));
  remove_obsolete_files(*install_dir, record, files);
  apply_executable_bits(*install_dir, files);
  KELMORA_TRY_STATUS(write_installed_manifest(new_record()));
  append_log("repair success version=" + version + " files=" + count + " bytes=" + std::to_string(bytes) +
             " downloaded=" + std::to_string(*downloaded) + " install_dir=" + install_text);
  emit_progress(progress, "ready", 100, "Cliente atualizado.");
  answer.changed = true;
  answer.message = "Cliente reparado: " + count + " arquivo(s) restaurado(s).";
  return answer;
}

}  // namespace kelmora
