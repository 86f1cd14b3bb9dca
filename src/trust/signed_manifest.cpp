/*
 * Decides whether a downloaded manifest may be used. check_manifest_signature fetches the detached
 * signature, verifies it over the manifest file, and only then parses the seal for
 * check_release_seal. A serial that passes goes on to keep_serial_floor, which compares it with
 * the stored floor and may raise that floor. Each failure is worded with a phrase from the
 * ManifestCheckTexts passed in, so client and launcher share the same logic but keep separate
 * messages and floor files.
 */
#include "trust/signed_manifest.h"

#include <string>

#include "core/text.h"
#include "core/utc_time.h"
#include "environment/install_location.h"
#include "platform/clock.h"
#include "platform/filesystem.h"
#include "platform/path_text.h"
#include "transfer/file_digest.h"
#include "transfer/system_download.h"
#include "trust/release_keys.h"
#include "trust/release_signature.h"
#include "trust/serial_floor.h"

namespace kelmora {

// The values are matched to the fields of ManifestCheckTexts by position. All fields have the same
// type, so two swapped entries would still compile and show the wrong message.
const ManifestCheckTexts kClientManifestTexts{
    "Chave de assinatura das atualizacoes invalida",
    "Nao foi possivel baixar a assinatura da atualizacao",
    "Assinatura da atualizacao invalida",
    "Atualizacao assinada incompleta",
    "Atualizacao mais antiga que a instalada",
    "Atualizacao expirada",
    "Piso de serie das atualizacoes ilegivel",
    "Atualizacao com a serie ja aceita e outro conteudo",
    kClientSerialFloorName,
};
const ManifestCheckTexts kLauncherManifestTexts{
    "Chave de assinatura das atualizacoes invalida",
    "Nao foi possivel baixar a assinatura do launcher",
    "Assinatura do launcher invalida",
    "Atualizacao do launcher assinada incompleta",
    "Atualizacao do launcher mais antiga que a instalada",
    "Atualizacao do launcher expirada",
    "Piso de serie do launcher ilegivel",
    "Atualizacao do launcher com a serie ja aceita e outro conteudo",
    kLauncherSerialFloorName,
};

namespace {

// With a stored floor of 7, serial 6 is refused, 7 passes only if the manifest's digest equals the
// stored one, and 8 replaces the floor. Without a floor file, the first serial seen is written as
// the floor.
Result<void> keep_serial_floor(std::uint64_t serial, const std::filesystem::path& manifest_file,
                               const ManifestCheckTexts& texts) {
  auto data_dir = launcher_data_dir();
  if (!data_dir) return fail(texts.floor, data_dir.error());
  const auto file = *data_dir / platform::path_from_utf8(texts.floor_file);
  auto digest = sha256_file(manifest_file);
  if (!digest) return fail(texts.floor, digest.error());
  auto floor = read_serial_floor(file);
  if (!floor) return fail(texts.floor, platform::display_text(file) + ": " + floor.error());
  if (*floor) {
    if (serial < (*floor)->serial)
      return fail(texts.older, "serie " + std::to_string(serial) + ", ja aceita " + std::to_string((*floor)->serial));
    if (serial == (*floor)->serial) {
      if (!digests_match(*digest, (*floor)->manifest_sha256))
        return fail(texts.replayed, "serie " + std::to_string(serial));
      // The same manifest again: the floor already says so and nothing is rewritten.
      return {};
    }
  }
  // The folder is created only when a floor has to be written, which may be the first file in it.
  if (auto made = platform::create_directories(*data_dir); !made) return fail(texts.floor, made.error());
  if (auto written = write_serial_floor(file, SerialFloor{serial, *digest}); !written)
    return fail(texts.floor, platform::display_text(file) + ": " + written.error());
  return {};
}

}  // namespace

std::string signature_url(std::string_view manifest_url) {
  // The suffix belongs to the path, so "m.json?v=2" becomes "m.json.sig?v=2". With neither mark,
  // end is npos and substr takes the whole text.
  const auto end = manifest_url.find_first_of("?#");
  std::string url(manifest_url.substr(0, end));
  url.append(kSignatureSuffix);
  if (end != std::string_view::npos) url.append(manifest_url.substr(end));
  return url;
}

Result<std::optional<std::uint64_t>> check_manifest_signature(std::string_view manifest_url,
                                                              const std::filesystem::path& manifest_file,
                                                              const ManifestCheck& check,
                                                              const ManifestCheckTexts& texts) {
  auto keys = trusted_release_keys();
  if (!keys) return fail(texts.key, keys.error());
  // Without trusted keys the answer is an empty serial; nothing is downloaded, and neither seal
  // nor floor is looked at.
  if (!*keys) return std::optional<std::uint64_t>();

  // The same time bounds as the manifest, and a few kilobytes at most.
  auto limits = check.limits.value_or(system_download_limits());
  limits.max_bytes = kSignatureFileLimit;
  const auto signature_file = signature_path(manifest_file);
  (void)platform::remove_file(signature_file);
  if (auto fetched = download_with_system_tools(signature_url(manifest_url), signature_file, limits); !fetched)
    return fail(texts.download, fetched.error());
  // The text is held in memory from here on, so the signature file can go before the result of the
  // read or of the verification is known.
  auto signature = platform::read_file(signature_file);
  (void)platform::remove_file(signature_file);
  if (!signature) return fail(texts.download, signature.error());
  if (auto verified = check_file_signature(manifest_file, *signature, **keys); !verified)
    return fail(texts.invalid, verified.error());

  // Only now is the manifest read at all, and only for its seal.
  auto text = platform::read_file(manifest_file);
  if (!text) return fail(texts.incomplete, text.error());
  auto seal = read_release_seal(*text);
  if (!seal) return fail(texts.incomplete, seal.error());
  KELMORA_TRY_STATUS(check_release_seal(*seal, check, texts, platform::unix_seconds_now()));
  // The floor comes last because it is written to disk: a manifest that fails its signature,
  // minimum serial or expiry must not raise it.
  if (seal->serial) KELMORA_TRY_STATUS(keep_serial_floor(*seal->serial, manifest_file, texts));
  return seal->serial;
}

Result<void> check_release_seal(const ReleaseSeal& seal, const ManifestCheck& check, const ManifestCheckTexts& texts,
                                std::optional<std::uint64_t> now) {
  // An expiry is required of every signed manifest, a serial only when the check asks for one. The
  // order decides the message: a manifest both too old and expired is reported as too old.
  if (!seal.expires) return fail(texts.incomplete, "sem validade");
  const auto expires = unix_seconds_from_utc_text(*seal.expires);
  if (!expires) return fail(texts.incomplete, "validade ilegivel " + *seal.expires);
  if (check.serial_required && !seal.serial) return fail(texts.incomplete, "sem numero de serie");
  // Equal serials pass, so the installed release can be checked again: with a minimum of 5, 4 is
  // refused and 5 is not.
  if (seal.serial && check.minimum_serial && *seal.serial < *check.minimum_serial)
    return fail(texts.older, "serie " + std::to_string(*seal.serial) + ", instalada " +
                                 std::to_string(*check.minimum_serial));
  // Without a clock no expiry can be trusted to lie ahead.
  if (!now) return fail(texts.expired, "relogio do sistema ilegivel");
  // The expiry second itself is already too late: for 1000, a clock at 999 passes and one at 1000
  // fails.
  if (*now >= *expires) return fail(texts.expired, "valida ate " + *seal.expires);
  return {};
}

}  // namespace kelmora
