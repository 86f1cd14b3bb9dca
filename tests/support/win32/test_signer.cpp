#include <cstring>
#include <stdexcept>
#include <vector>

#include "core/hex_text.h"
#include "platform/win32/win32.h"
#include "support/test_release_keys.h"
#include "transfer/file_digest.h"

namespace kelmora::test {

// BCrypt from the raw key: the product's Windows build only verifies.
std::string sign_for_test(const std::filesystem::path& file, const TestReleaseKey& key) {
  auto digest_hex = sha256_file(file);
  if (!digest_hex) throw std::runtime_error(digest_hex.error());
  auto digest = bytes_from_hex(*digest_hex).value();
  const auto point = bytes_from_hex(key.public_hex).value();
  const auto d = bytes_from_hex(key.private_hex).value();

  std::vector<unsigned char> blob(sizeof(BCRYPT_ECCKEY_BLOB));
  BCRYPT_ECCKEY_BLOB header{BCRYPT_ECDSA_PRIVATE_P256_MAGIC, 32};
  std::memcpy(blob.data(), &header, sizeof header);
  blob.insert(blob.end(), point.begin() + 1, point.end());
  blob.insert(blob.end(), d.begin(), d.end());

  BCRYPT_ALG_HANDLE algorithm = nullptr;
  BCRYPT_KEY_HANDLE handle = nullptr;
  std::vector<unsigned char> signature(64);
  ULONG size = 0;
  const bool ok = BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_ECDSA_P256_ALGORITHM, nullptr, 0)) &&
                  BCRYPT_SUCCESS(BCryptImportKeyPair(algorithm, nullptr, BCRYPT_ECCPRIVATE_BLOB, &handle, blob.data(),
                                                     static_cast<ULONG>(blob.size()), 0)) &&
                  BCRYPT_SUCCESS(BCryptSignHash(handle, nullptr, digest.data(), static_cast<ULONG>(digest.size()),
                                                signature.data(), static_cast<ULONG>(signature.size()), &size, 0));
  if (handle != nullptr) BCryptDestroyKey(handle);
  if (algorithm != nullptr) BCryptCloseAlgorithmProvider(algorithm, 0);
  if (!ok || size != 64) throw std::runtime_error("BCrypt could not sign for the test");
  return hex_text(signature) + "\n";
}

}  // namespace kelmora::test
