#include "selfupdate/update_launcher.h"

#include "client_update/package_download.h"
#include "core/text.h"
#include "core/utf8.h"
#include "environment/install_location.h"
#include "environment/launcher_config.h"
#include "environment/launcher_log.h"
#include "platform/filesystem.h"
#include "platform/path_text.h"
#include "selfupdate/installer_file_name.h"
#include "selfupdate/launcher_manifest.h"
#include "selfupdate/version_numbers.h"
#include "transfer/file_digest.h"
#include "transfer/signed_manifest.h"
#include "transfer/system_download.h"

namespace kelmora {

namespace {

LauncherUpdateResult unchanged(const LauncherUpdateOptions& options, std::string latest, std::string message) {
  return {false, options.own_version, std::move(latest), std::move(message)};
}

// An absolute address only with the exact lowercase schemes; anything else
// is a path under the site.
std::string installer_address(std::string_view site_url, std::string_view installer_url) {
  if (installer_url.starts_with("http://") || installer_url.starts_with("https://")) return std::string(installer_url);
  return join_url(site_url, installer_url);
}

}  // namespace

Result<LauncherUpdateResult> update_launcher(const ProgressSink& progress) {
  return update_launcher(progress, LauncherUpdateOptions{});
}

Result<LauncherUpdateResult> update_launcher(const ProgressSink& progress, const LauncherUpdateOptions& options) {
  auto config = load_launcher_config();
  if (!config) return Failure(std::move(config.error()));
  const std::string& site_url = config->environment.site_url;
  const std::string manifest_url = join_url(site_url, "launcher/manifest.json");

  auto data_dir = launcher_data_dir();
  if (!data_dir) return Failure(std::move(data_dir.error()));
  const auto update_folder = *data_dir / "launcher-update";
  // A folder that is absent or cannot go is fine: the downloads below report
  // any file they cannot replace.
  (void)platform::remove_tree(update_folder);

  emit_progress(progress, "checking", 5, "Verificando launcher...");

  // The manifest and its signature share one deadline.
  const auto check_limits = manifest_check_limits(kLauncherManifestCheckTime);
  const auto manifest_path = update_folder / "launcher-manifest.json";
  if (auto fetched = download_with_system_tools(manifest_url, manifest_path, check_limits); !fetched) {
    log_failure("launcher update manifest unavailable", fetched.error());
    return unchanged(options, options.own_version, "Atualizador do launcher indisponivel; continuando.");
  }

  // With trusted keys, an installer is only ever named by a verified manifest.
  if (auto verified = check_manifest_signature(manifest_url, manifest_path,
                                               ManifestCheck{std::nullopt, false, check_limits}, kLauncherManifestTexts);
      !verified) {
    log_failure("launcher update manifest refused", verified.error());
    return unchanged(options, options.own_version, "Atualizacao do launcher recusada (" + verified.error() + "); continuando.");
  }

  auto text = platform::read_file(manifest_path);
  if (!text) return fail("Failed to read launcher update manifest", text.error());
  if (!is_valid_utf8(*text)) return fail("Failed to read launcher update manifest", "stream did not contain valid UTF-8");
  auto manifest = parse_launcher_manifest(*text);
  if (!manifest) return fail("Failed to parse launcher update manifest", manifest.error());
  const std::string& latest = manifest->launcher_version;

  // Equal or older: nothing is downgraded.
  if (compare_versions(latest, options.own_version) != std::strong_ordering::greater)
    return unchanged(options, latest, "Launcher ja esta atualizado.");

  const std::string installer_url = installer_address(site_url, manifest->installer_url);
  auto file_name = installer_file_name(latest);
  if (!file_name) return Failure(std::move(file_name.error()));
  const auto installer = update_folder / platform::path_from_utf8(*file_name);

  emit_progress(progress, "downloading", 0, "Baixando launcher " + latest + "...");
  if (auto downloaded = download_client_package(progress, installer_url, installer, manifest->installer_size);
      !downloaded) {
    return fail("Nao foi possivel baixar o launcher", downloaded.error());
  }

  if (!manifest->installer_sha256) {
    // Nothing vouches for this file: it is never run.
    std::string message = "Atualizacao do launcher sem SHA256; instalador nao iniciado.";
    if (manifest->required) return fail(std::move(message));
    log_failure("launcher update hash missing", message);
    return unchanged(options, latest, std::move(message));
  }

  emit_progress(progress, "checking", 100, "Validando launcher...");
  auto digest = sha256_file(installer);
  if (!digest) return Failure(std::move(digest.error()));
  if (!digests_match(*digest, *manifest->installer_sha256)) {
    std::string message = "SHA256 invalido para o instalador do launcher. Esperado " + *manifest->installer_sha256 +
                          ", recebido " + *digest;
    if (manifest->required) return fail(std::move(message));
    log_failure("launcher update hash mismatch", message);
    return unchanged(options, latest, std::move(message));
  }

  emit_progress(progress, "installing", 100, "Atualizando launcher. Aguarde reabrir...");
  KELMORA_TRY_STATUS(start_launcher_installer(installer, update_folder, options.process_exit));
  return LauncherUpdateResult{true, options.own_version, latest, "Instalador do launcher iniciado."};
}

}  // namespace kelmora
