/*
 * Installs the client from one package: checks free space, downloads, verifies the SHA-256,
 * unpacks into a staging folder and swaps the result into the install folder. The download drives
 * the unpacking through the watch callbacks, which share `unpacking` and `started` with the code
 * after it. If no extraction is running once the digest has matched, the finished package is
 * unpacked in one go. The swap comes last, so a failed download or digest leaves the installed
 * client as it was.
 */
#include "client_update/package_install.h"

#include <memory>
#include <string>

#include "client_update/client_swap.h"
#include "client_update/package_download.h"
#include "client_update/space_demands.h"
#include "client_update/update_folder.h"
#include "core/paths.h"
#include "core/text.h"
#include "environment/install_location.h"
#include "platform/filesystem.h"
#include "transfer/file_digest.h"
#include "transfer/free_space.h"
#include "transfer/package_extraction.h"
#include "transfer/streamed_extraction.h"

namespace kelmora {
namespace {

// Bytes unpacked from a package that then failed or did not match do not
// outlive it.
void discard_staging(const std::filesystem::path& staging, std::unique_ptr<StreamedExtraction>& unpacking,
                     bool started) {
  // The extraction goes before the tree it writes into. Without a successful start, the staging
  // folder is left untouched.
  unpacking.reset();
  if (started) (void)platform::remove_tree(staging);
}

}  // namespace

Result<void> install_client_package(const ProgressSink& progress, std::string_view package_url,
                                    std::optional<std::uint64_t> size_hint, std::string_view expected_sha256,
                                    std::span<const ManifestFileEntry> files, const std::filesystem::path& update_dir,
                                    std::string_view configured_executable) {
  KELMORA_TRY_STATUS(ensure_free_space(update_dir, whole_package_demand(files, size_hint), kInstallAction));

  emit_progress(progress, "downloading", 0,
                size_hint ? "Baixando cliente (" + megabytes_text(*size_hint) + " MB)..." : "Baixando cliente...");

  const std::filesystem::path package = update_dir / kPackageFileName;
  const std::filesystem::path staging = update_dir / kPackageStagingName;
  // Unpacking into the staging folder starts while the package arrives;
  // nothing leaves that folder before the package's digest has matched.
  std::unique_ptr<StreamedExtraction> unpacking;
  bool started = false;
  DownloadWatch watch;
  // Runs again whenever the server sends a whole body anew; `failed` has by then dropped the
  // earlier extraction.
  watch.created = [&] {
    unpacking = StreamedExtraction::start(package, staging);
    // Stays true once set: an earlier extraction may have left files in staging even if a later
    // start gives null.
    started = started || unpacking != nullptr;
  };
  // `total` is the file's size so far, not the chunk's: chunks of 40 and 60 bytes report 40, then
  // 100. Bytes kept from a previous run are reported in one first call.
  watch.written = [&](std::uint64_t total) {
    if (unpacking) unpacking->written(total);
  };
  watch.failed = [&] { unpacking.reset(); };
  const DownloadResume resume{update_dir / kPackageResumeRecordName, std::string(expected_sha256)};
  auto downloaded = download_client_package_hashed(progress, package_url, package, size_hint, watch, &resume);
  if (!downloaded) {
    discard_staging(staging, unpacking, started);
    return fail("Nao foi possivel baixar o pacote do cliente", downloaded.error());
  }

  emit_progress(progress, "checking", 100, "Validando integridade...");
  // The bytes were hashed as they went to disk; read them again only when
  // no hasher could be had.
  auto digest = downloaded->empty() ? sha256_file(package) : Result<std::string>(std::move(*downloaded));
  if (!digest) {
    discard_staging(staging, unpacking, started);
    return Failure(std::move(digest.error()));
  }
  // The resume record is already removed here, so a later run will not continue a package rejected
  // at this point.
  if (!digests_match(*digest, expected_sha256)) {
    discard_staging(staging, unpacking, started);
    return fail("SHA256 invalido para o pacote do cliente. Esperado " + std::string(expected_sha256) + ", recebido " +
                *digest);
  }

  const std::string executable_name = client_executable_name(configured_executable);
  emit_progress(progress, "installing", 100, "Instalando cliente...");

  KELMORA_TRY_STATUS(unpacking ? unpacking->complete() : extract_client_package(package, staging));
  // Lets go of the staging folder before its contents are searched and moved.
  unpacking.reset();
  auto root = find_package_root(update_dir, staging, executable_name);
  if (!root) return Failure(std::move(root.error()));

  auto install_dir = client_install_dir();
  if (!install_dir) return Failure(std::move(install_dir.error()));
  const auto parent = parent_folder(*install_dir);
  if (!parent) return fail("Client install parent directory not found");
  // An empty parent path names no folder to create.
  if (!parent->empty())
    if (auto made = platform::create_directories(*parent); !made)
      return fail("Failed to create client install parent", made.error());
  if (auto moved = swap_in_client(*root, *install_dir); !moved)
    return fail("Nao foi possivel instalar o cliente em " + platform::display_text(*install_dir) +
                ". Feche o OTClient e tente de novo. Detalhe: " + moved.error());
  return {};
}

}  // namespace kelmora
