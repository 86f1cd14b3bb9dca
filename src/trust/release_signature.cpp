/*
 * Turns a file into a detached P-256 signature text and checks such a text against a set of public
 * keys. Both directions go through file_sha256, so what gets signed or verified is the digest of
 * the file's bytes. Signing yields one hex line, while checking takes several lines and is
 * satisfied by a single match between a line and a key. read_release_seal verifies nothing itself,
 * so a caller that needs authentic values has to run check_file_signature on the same file first.
 */
#include "trust/release_signature.h"

#include <algorithm>
#include <array>

#include "core/hex_text.h"
#include "core/json_document.h"
#include "core/json_record.h"
#include "core/paths.h"
#include "core/text.h"
#include "platform/release_signing.h"
#include "transfer/file_digest.h"

namespace kelmora {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// sha256_file answers hex text, while signing and verifying take raw bytes. The size is compared
// before the copy, since std::copy would otherwise run past the fixed array.
Result<platform::Sha256Value> file_sha256(const std::filesystem::path& file) {
  auto hex = sha256_file(file);
  if (!hex) return Failure(std::move(hex.error()));
  const auto bytes = bytes_from_hex(*hex);
  platform::Sha256Value digest{};
  if (!bytes || bytes->size() != digest.size()) return fail("unexpected SHA-256 text");
  std::copy(bytes->begin(), bytes->end(), digest.begin());
  return digest;
}

}  // namespace

std::filesystem::path signature_path(const std::filesystem::path& signed_file) {
  return with_suffix(signed_file, ".sig");
}

Result<std::string> signature_file_text(const std::filesystem::path& file, const std::string& private_pem) {
  auto digest = file_sha256(file);
  if (!digest) return Failure(std::move(digest.error()));
  auto signature = platform::sign_p256_digest(private_pem, *digest);
  if (!signature) return Failure(std::move(signature.error()));
  return hex_text(*signature) + "\n";
}

Result<void> check_file_signature(const std::filesystem::path& file, std::string_view signature_text,
                                  const std::vector<platform::P256PublicKey>& keys) {
  // Several lines let a release carry signatures by an old and a new key.
  std::vector<platform::P256Signature> signatures;
  while (!signature_text.empty()) {
    const auto end = signature_text.find('\n');
    const std::string_view line = trim_whitespace(signature_text.substr(0, end));
    // Without a further newline, end is npos and end + 1 would wrap to 0, leaving the same text in
    // place forever. The empty view ends the loop instead: "a\nb" gives "a", then "b".
    signature_text = end == std::string_view::npos ? std::string_view() : signature_text.substr(end + 1);
    if (line.empty()) continue;
    const auto bytes = bytes_from_hex(line);
    platform::P256Signature signature{};
    // One bad line rejects the whole text, even when another line would verify.
    if (!bytes || bytes->size() != signature.size()) return fail("arquivo de assinatura malformado");
    std::copy(bytes->begin(), bytes->end(), signature.begin());
    signatures.push_back(signature);
  }
  if (signatures.empty()) return fail("arquivo de assinatura malformado");

  auto digest = file_sha256(file);
  if (!digest) return Failure(std::move(digest.error()));
  for (const auto& signature : signatures) {
    for (const auto& key : keys) {
      auto verified = platform::verify_p256_signature(key, *digest, signature);
      // An error from the verifier ends the check, whereas a plain mismatch moves on to the next
      // key.
      if (!verified) return Failure(std::move(verified.error()));
      if (*verified) return {};
    }
  }
  return fail("nenhuma chave confiavel confere");
}

Result<ReleaseSeal> read_release_seal(std::string_view manifest_text) {
  while (manifest_text.starts_with(kByteOrderMark)) manifest_text.remove_prefix(kByteOrderMark.size());
  auto doc = json::Document::parse(manifest_text);
  if (!doc) return Failure(std::move(doc.error()));
  static constexpr std::array<std::string_view, 2> kNames{kSerialKey, kExpiresKey};
  auto reader = json::RecordReader::open(*doc, doc->root(), kNames, false, "signed manifest");
  if (!reader) return Failure(std::move(reader.error()));
  using Null = json::RecordReader::Null;
  auto serial = reader->optional_u64(kSerialKey, Null::IsAbsent);
  if (!serial) return Failure(std::move(serial.error()));
  auto expires = reader->optional_string(kExpiresKey, Null::IsAbsent);
  if (!expires) return Failure(std::move(expires.error()));
  return ReleaseSeal{*serial, std::move(*expires)};
}

}  // namespace kelmora
