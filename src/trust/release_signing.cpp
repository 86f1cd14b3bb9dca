/*
 * Covers the publishing side of manifest signing: loading the key, sealing the manifest, writing
 * the signature and reading back an earlier serial. add_release_seal has to run before the
 * manifest is written to disk and signed, because the signature covers the file's exact bytes and
 * the seal must be among them.
 */
#include "trust/release_signing.h"

#include "platform/filesystem.h"
#include "platform/release_signing.h"
#include "trust/release_signature.h"

namespace kelmora {

namespace fs = std::filesystem;

Result<std::string> read_signing_key(const fs::path& key_file) {
  auto pem = platform::read_file(key_file);
  if (!pem) return fail("Failed to read signing key", pem.error());
  // The parsed pair only proves that the key is usable; callers get the PEM text itself.
  if (auto pair = platform::read_p256_private_key(*pem); !pair) return fail("Invalid signing key", pair.error());
  return std::move(*pem);
}

void add_release_seal(nlohmann::ordered_json& manifest, const ManifestSigning& signing) {
  // Without a serial the key is left out, not written as null.
  if (signing.serial) manifest[kSerialKey] = *signing.serial;
  manifest[kExpiresKey] = signing.expires;
}

Result<void> write_manifest_signature(const fs::path& manifest, const fs::path& published,
                                      const std::optional<ManifestSigning>& signing) {
  const fs::path signature = signature_path(published);
  if (!signing) {
    // No old signature means nothing to remove, which counts as success.
    if (platform::path_exists(signature)) {
      if (auto removed = platform::remove_file(signature); !removed)
        return fail("Failed to remove old manifest signature", removed.error());
    }
    return {};
  }
  auto text = signature_file_text(manifest, signing->private_pem);
  if (!text) return fail("Failed to sign manifest", text.error());
  if (auto written = platform::replace_file_contents(signature, *text); !written)
    return fail("Failed to write manifest signature", written.error());
  return {};
}

Result<std::optional<std::uint64_t>> published_release_serial(const fs::path& manifest) {
  auto text = platform::read_file(manifest);
  if (!text) return fail("Failed to read previous release manifest", text.error());
  auto seal = read_release_seal(*text);
  if (!seal) return fail("Failed to parse previous release manifest", seal.error());
  // The serial is taken as the file states it; no signature is checked here.
  return seal->serial;
}

}  // namespace kelmora
