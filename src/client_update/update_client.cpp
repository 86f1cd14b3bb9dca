#include "client_update/update_client.h"

#include <string>

#include "client_update/client_stop.h"
#include "client_update/client_swap.h"
#include "client_update/executable_bits.h"
#include "client_update/foreign_content.h"
#include "client_update/incremental_update.h"
#include "client_update/manifest_conflicts.h"
#include "client_update/manifest_files.h"
#include "client_update/package_install.h"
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
#include "platform/failpoint.h"
#include "platform/filesystem.h"
#include "transfer/free_space.h"
#include "transfer/system_download.h"
#include "trust/signed_manifest.h"

namespace kelmora {
namespace {

namespace fs = std::filesystem;

ClientUpdateResult result(bool changed, std::string version, const std::string& install_dir, std::string message) {
  return ClientUpdateResult{changed, std::move(version), install_dir, std::move(message)};
}

}  // namespace

Result<ClientUpdateResult> update_client(const ProgressSink& progress) {
  auto loaded = load_launcher_config();
  if (!loaded) return Failure(std::move(loaded.error()));
  const ActiveEnvironment& env = loaded->environment;
  auto install_dir = client_install_dir();
  if (!install_dir) return Failure(std::move(install_dir.error()));
  auto executable = installed_client_executable(env.client_executable);
  if (!executable) return Failure(std::move(executable.error()));
  const std::string install_text = platform::display_text(*install_dir);

  append_log("update start manifest=" + env.update_manifest_url + " package=" + env.update_package_url +
             " install_dir=" + install_text);
  emit_progress(progress, "checking", 5, "Verificando atualizacoes...");

  const auto parent = parent_folder(*install_dir);
  if (!parent) return fail("Client install parent directory not found");
  // Locked first: an update that is refused must not stop the game.
  auto lock = lock_client_updates(*parent);
  if (!lock) return Failure(std::move(lock.error()));
  KELMORA_TRY_STATUS(check_own_files(*install_dir, *parent));
  stop_running_client(*executable);
  KELMORA_TRY_STATUS(recover_client_swap(*install_dir));
  KELMORA_TRY_STATUS(recover_file_swaps(*install_dir));
  const fs::path update_dir = *parent / "update";
  // A package a previous run left half downloaded waits for the manifest:
  // the package road continues it when it names the same package.
  clean_update_folder(update_dir, PartialPackage::Keep);

  // The record is read while the manifest downloads; with the lock held
  // nothing writes it meanwhile.
  SideTask<std::optional<InstalledManifest>> record_read([] { return read_installed_manifest(); });

  // The manifest and its signature share one deadline.
  const auto check_limits = manifest_check_limits(kClientManifestCheckTime);
  const fs::path manifest_file = update_dir / kReleaseManifestName;
  if (auto downloaded = download_with_system_tools(env.update_manifest_url, manifest_file, check_limits); !downloaded) {
    if (!resolve_client_executable(env.client_executable, loaded->config_file))
      return fail("Nao foi possivel baixar o manifesto de atualizacao", downloaded.error());
    emit_progress(progress, "ready", 100, "Cliente instalado; usando versao local.");
    const auto& record = record_read.take();
    return result(false, record ? record->client_version : "local", install_text,
                  "Atualizador indisponivel (" + downloaded.error() + "); cliente local liberado.");
  }

  // With trusted keys, nothing of the manifest is used before it verified.
  const auto& installed = record_read.take();
  auto serial = check_manifest_signature(env.update_manifest_url, manifest_file,
                                         ManifestCheck{installed ? installed->serial : std::nullopt, true, check_limits},
                                         kClientManifestTexts);
  if (!serial) {
    if (!resolve_client_executable(env.client_executable, loaded->config_file)) return Failure(std::move(serial.error()));
    log_failure("update manifest refused", serial.error());
    emit_progress(progress, "ready", 100, "Cliente instalado; usando versao local.");
    return result(false, installed ? installed->client_version : "local", install_text,
                  "Atualizacao recusada (" + serial.error() + "); cliente local liberado.");
  }

  auto manifest = read_release_manifest(manifest_file);
  if (!manifest) return Failure(std::move(manifest.error()));
  const std::string package_url = manifest->package_url.value_or(env.update_package_url);
  if (!manifest->package_sha256) return fail("Update manifest does not include packageSha256");
  const std::string& package_sha256 = *manifest->package_sha256;
  const std::string version = manifest->client_version.value_or("unknown");

  KELMORA_TRY_STATUS(check_manifest_paths(manifest->files_manifest));

  // Read once, before the signature check: nothing writes it in between.
  const auto& record = installed;
  const bool executable_present = platform::is_regular_file(*executable);

  if (record && executable_present && record->client_version == version &&
      digests_match(record->package_sha256, package_sha256)) {
    discard_partial_package(update_dir);
    // A newer signature of the same release raises the floor against replays.
    if (*serial && (!record->serial || *record->serial < **serial)) {
      InstalledManifest raised = *record;
      raised.serial = *serial;
      if (auto written = write_installed_manifest(raised); !written) log_failure("record serial not saved", written.error());
    }
    emit_progress(progress, "ready", 100, "Cliente atualizado.");
    return result(false, version, install_text, "Cliente ja esta atualizado.");
  }

  const auto& files = manifest->files_manifest;
  // The record written last takes the manifest's files: no copy of them.
  const auto make_new_record = [&] {
    return InstalledManifest{version, package_sha256, std::move(manifest->files_manifest), *serial};
  };

  if ((!record && !executable_present) || files.empty()) {
    if (!record && !executable_present && holds_foreign_content(*install_dir))
      return fail("A pasta de instalacao ja contem outros arquivos e nao sera apagada", install_text);
    KELMORA_TRY_STATUS(install_client_package(progress, package_url, manifest->package_size, package_sha256, files,
                                              update_dir, env.client_executable));
    apply_executable_bits(*install_dir, files);
    KELMORA_TRY_STATUS(write_installed_manifest(make_new_record()));
    KELMORA_TRY_STATUS(failpoint("after-record-written"));
    finish_client_swap(*install_dir);
    clean_update_folder(update_dir);
    append_log("update success version=" + version + " install_dir=" + install_text);
    emit_progress(progress, "ready", 100, "Cliente atualizado.");
    return result(true, version, install_text, "Cliente baixado e instalado.");
  }

  discard_partial_package(update_dir);
  const std::string file_base_url = manifest->file_base_url.value_or(join_url(env.site_url, "client-files/"));
  auto plan = plan_incremental_update(*install_dir, files, record);
  if (!plan) return Failure(std::move(plan.error()));
  if (plan->empty()) {
    remove_obsolete_files(*install_dir, record, files);
    apply_executable_bits(*install_dir, files);
    KELMORA_TRY_STATUS(write_installed_manifest(make_new_record()));
    emit_progress(progress, "ready", 100, "Cliente atualizado.");
    return result(false, version, install_text, "Cliente ja esta atualizado.");
  }

  const std::string count = std::to_string(plan->size());
  const std::uint64_t bytes = total_size(*plan);
  KELMORA_TRY_STATUS(ensure_free_space(update_dir, file_batch_demand(bytes), kUpdateAction));
  emit_progress(progress, "downloading", 0, "Baixando atualizacao (" + count + ", " + megabytes_text(bytes) + " MB)...");
  auto downloaded = apply_incremental_update(progress, file_base_url, *install_dir, update_dir, *plan);
  if (!downloaded) return Failure(std::move(downloaded.error()));
  remove_obsolete_files(*install_dir, record, files);
  apply_executable_bits(*install_dir, files);
  KELMORA_TRY_STATUS(write_installed_manifest(make_new_record()));
  // bytes= is what the updated files weigh; downloaded= what crossed the
  // wire for them (patches are far smaller; retries count again).
  append_log("incremental update success version=" + version + " files=" + count + " bytes=" +
             std::to_string(bytes) + " downloaded=" + std::to_string(*downloaded) + " install_dir=" + install_text);
  emit_progress(progress, "ready", 100, "Cliente atualizado.");
  return result(true, version, install_text, "Atualizacao incremental aplicada: " + count + " arquivo(s).");
}

}  // namespace kelmora
