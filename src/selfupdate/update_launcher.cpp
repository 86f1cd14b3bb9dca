#include "selfupdate/update_launcher.h"

#include <charconv>
#include <cstdio>
#include <random>

#include "client_update/package_download.h"
#include "core/text.h"
#include "core/utf8.h"
#include "environment/install_location.h"
#include "environment/launcher_config.h"
#include "environment/launcher_log.h"
#include "platform/clock.h"
#include "platform/file_lock.h"
#include "platform/filesystem.h"
#include "platform/installer_handoff.h"
#include "platform/new_directory.h"
#include "platform/path_text.h"
#include "selfupdate/installer_file_name.h"
#include "selfupdate/launcher_manifest.h"
#include "selfupdate/system_install.h"
#include "selfupdate/version_numbers.h"
#include "transfer/file_digest.h"
#include "transfer/system_download.h"
#include "trust/signed_manifest.h"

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

namespace fs = std::filesystem;

// Written into a run's folder just before its hand-off starts, with the time
// in seconds; the hand-off removes the folder when it is done.
constexpr std::string_view kHandoffMarker = ".kelmora-handoff";
// A hand-off checks and starts its installer within seconds; a marker this
// old belongs to a script that was stopped.
constexpr std::uint64_t kHandoffLifetimeSeconds = 3600;

bool handoff_pending(const fs::path& entry, const std::optional<std::uint64_t>& now) {
  auto status = platform::link_status(entry);
  if (!status || status->kind != platform::FileKind::Directory) return false;
  auto text = platform::read_file(entry / kHandoffMarker);
  if (!text) return false;
  std::uint64_t started = 0;
  const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), started);
  if (error != std::errc() || end != text->data() + text->size()) return false;
  // Without a clock, or with one set back, nothing says the script is gone.
  if (!now || *now < started) return true;
  return *now - started < kHandoffLifetimeSeconds;
}

// What earlier runs left goes, except the folders whose hand-off may still be
// on its way to checking and starting their installer.
void clear_earlier_runs(const fs::path& update_folder) {
  auto status = platform::link_status(update_folder);
  if (!status) return;
  if (status->kind != platform::FileKind::Directory) {
    // A file or a link in its place goes itself; a link is never followed
    // into a folder that is not ours.
    (void)platform::remove_tree(update_folder);
    return;
  }
  auto entries = platform::list_directory(update_folder);
  if (!entries) return;
  const auto now = platform::unix_seconds_now();
  for (const auto& entry : *entries)
    if (!handoff_pending(entry, now)) (void)platform::remove_tree(entry);
}

// A folder of this run alone: created here, never reused, so no other
// launcher's download or clean-up writes where this run's installer lies.
Result<fs::path> create_run_folder(const fs::path& update_folder) {
  if (auto made = platform::create_directories(update_folder); !made)
    return fail("Failed to create launcher update folder", made.error());
  std::string last_error = "no attempt";
  try {
    std::random_device random;
    for (int attempt = 0; attempt < 8; ++attempt) {
      char name[32];
      std::snprintf(name, sizeof name, "run-%08x%08x", static_cast<unsigned>(random()),
                    static_cast<unsigned>(random()));
      const fs::path folder = update_folder / name;
      auto made = platform::create_new_directory(folder);
      if (made) return folder;
      last_error = made.error();
    }
  } catch (const std::exception& error) {
    last_error = error.what();
  }
  return fail("Failed to create launcher update folder", last_error);
}

// Removes the run's folder with whatever it holds, unless a hand-off took it.
class RunFolder {
 public:
  explicit RunFolder(fs::path path) : path_(std::move(path)) {}
  RunFolder(const RunFolder&) = delete;
  RunFolder& operator=(const RunFolder&) = delete;
  ~RunFolder() {
    if (!handed_off_) (void)platform::remove_tree(path_);
  }
  const fs::path& path() const { return path_; }
  void hand_off() { handed_off_ = true; }

 private:
  fs::path path_;
  bool handed_off_ = false;
};

}  // namespace

Result<LauncherUpdateResult> update_launcher(const ProgressSink& progress) {
  return update_launcher(progress, LauncherUpdateOptions{});
}

Result<LauncherUpdateResult> update_launcher(const ProgressSink& progress, const LauncherUpdateOptions& options) {
  auto config = load_launcher_config();
  if (!config) return Failure(std::move(config.error()));
  const std::string& site_url = config->environment.site_url;
  // Each system has its own manifest: both installers can be published.
  const std::string manifest_url =
      join_url(site_url, "launcher/" + std::string(launcher_manifest_name(platform::kInstallerSuffix)));

  if (auto reason = system_install_reason()) {
    append_log("launcher update skipped: " + *reason);
    return unchanged(options, options.own_version, "Launcher instalado pelo sistema; o gerenciador de pacotes o atualiza.");
  }

  auto data_dir = launcher_data_dir();
  if (!data_dir) return Failure(std::move(data_dir.error()));
  const auto update_folder = *data_dir / "launcher-update";

  // One self-update at a time per data folder; a second launcher carries on
  // with the client instead of waiting.
  if (auto made = platform::create_directories(*data_dir); !made)
    return fail("Failed to lock launcher updates", made.error());
  const auto lock_file = *data_dir / kLauncherUpdateLockName;
  auto lock = platform::FileLock::try_acquire(lock_file);
  if (!lock) return fail("Failed to lock launcher updates", lock.error());
  if (!*lock) {
    log_failure("launcher update already running", platform::display_text(lock_file));
    return unchanged(options, options.own_version, "Outra atualizacao do launcher ja esta em andamento; continuando.");
  }

  // Anything left that cannot go is fine: this run works in a new folder.
  clear_earlier_runs(update_folder);
  auto run_path = create_run_folder(update_folder);
  if (!run_path) return Failure(std::move(run_path.error()));
  RunFolder run(std::move(*run_path));

  emit_progress(progress, "checking", 5, "Verificando launcher...");

  // The manifest and its signature share one deadline.
  const auto check_limits = manifest_check_limits(kLauncherManifestCheckTime);
  const auto manifest_path = run.path() / "launcher-manifest.json";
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
  if (!is_strict_version(latest))
    return fail("Failed to parse launcher update manifest",
                "launcherVersion \"" + latest + "\" is not a version (decimal numbers joined by dots)");

  // Equal or older: nothing is downgraded.
  if (compare_versions(latest, options.own_version) != std::strong_ordering::greater)
    return unchanged(options, latest, "Launcher ja esta atualizado.");

  const std::string installer_url = installer_address(site_url, manifest->installer_url);
  auto file_name = installer_file_name(latest, platform::kInstallerSuffix);
  if (!file_name) return Failure(std::move(file_name.error()));
  const auto installer = run.path() / platform::path_from_utf8(*file_name);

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
    // The run's folder, and with it the file, goes on return: bytes that
    // failed the check are never left where anything could start them.
    if (manifest->required) return fail(std::move(message));
    log_failure("launcher update hash mismatch", message);
    return unchanged(options, latest, std::move(message));
  }

  emit_progress(progress, "installing", 100, "Atualizando launcher. Aguarde reabrir...");
  const auto now = platform::unix_seconds_now();
  if (auto marked = platform::write_file(run.path() / kHandoffMarker, now ? std::to_string(*now) : std::string());
      !marked) {
    return fail("Failed to start launcher installer", marked.error());
  }
  // From here the hand-off owns the folder; it checks the digest again right
  // before the start and removes the folder afterwards.
  KELMORA_TRY_STATUS(start_launcher_installer(installer, *digest, run.path(), options.process_exit));
  run.hand_off();
  return LauncherUpdateResult{true, options.own_version, latest, "Instalador do launcher iniciado."};
}

}  // namespace kelmora
