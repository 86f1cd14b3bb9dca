#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "platform/signature_check.h"

namespace kelmora {

// A detached signature lies beside what it signs, under this suffix.
inline constexpr std::string_view kSignatureSuffix = ".sig";
std::filesystem::path signature_path(const std::filesystem::path& signed_file);
// Signature files are a few lines; anything larger is not one.
inline constexpr std::uint64_t kSignatureFileLimit = 16 * 1024;

// The signature file's text for `file`'s exact bytes: the hex of r || s and
// a newline.
Result<std::string> signature_file_text(const std::filesystem::path& file, const std::string& private_pem);

// Whether one line of `signature_text` (hex r || s each, blank lines skipped)
// is a signature of `file` by one of `keys`. Failure texts are the causes:
// "arquivo de assinatura malformado", "nenhuma chave confiavel confere" or
// a read error.
Result<void> check_file_signature(const std::filesystem::path& file, std::string_view signature_text,
                                  const std::vector<platform::P256PublicKey>& keys);

// The two keys a signed manifest adds; both optional for every other reader.
inline constexpr const char* kSerialKey = "serial";
inline constexpr const char* kExpiresKey = "expires";

struct ReleaseSeal {
  std::optional<std::uint64_t> serial;
  // UTC text as written ("YYYY-MM-DDTHH:MM:SSZ").
  std::optional<std::string> expires;
};

// The seal keys of a manifest's text (leading byte-order marks skipped).
Result<ReleaseSeal> read_release_seal(std::string_view manifest_text);

}  // namespace kelmora
