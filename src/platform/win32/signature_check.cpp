#include "platform/signature_check.h"

#include <cstring>
#include <vector>

#include "platform/win32/win32.h"

namespace kelmora::platform {

Result<bool> verify_p256_signature(const P256PublicKey& key, const Sha256Value& digest,
                                   const P256Signature& signature) {
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_ECDSA_P256_ALGORITHM, nullptr, 0)))
    return fail("cannot open the ECDSA P-256 provider");

  // BCrypt's public blob: its header, then X and Y without the 0x04 tag.
  std::vector<unsigned char> blob(sizeof(BCRYPT_ECCKEY_BLOB) + 64);
  BCRYPT_ECCKEY_BLOB header{BCRYPT_ECDSA_PUBLIC_P256_MAGIC, 32};
  std::memcpy(blob.data(), &header, sizeof header);
  std::memcpy(blob.data() + sizeof header, key.data() + 1, 64);

  bool verified = false;
  BCRYPT_KEY_HANDLE handle = nullptr;
  // A key that is not a point of the curve does not import: it verifies nothing.
  if (key[0] == 0x04 &&
      BCRYPT_SUCCESS(BCryptImportKeyPair(algorithm, nullptr, BCRYPT_ECCPUBLIC_BLOB, &handle, blob.data(),
                                         static_cast<ULONG>(blob.size()), 0))) {
    const NTSTATUS status =
        BCryptVerifySignature(handle, nullptr, const_cast<PUCHAR>(digest.data()), static_cast<ULONG>(digest.size()),
                              const_cast<PUCHAR>(signature.data()), static_cast<ULONG>(signature.size()), 0);
    verified = BCRYPT_SUCCESS(status);
    BCryptDestroyKey(handle);
  }
  BCryptCloseAlgorithmProvider(algorithm, 0);
  return verified;
}

}  // namespace kelmora::platform
