#include "platform/signature_check.h"

#include <memory>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include "platform/posix/openssl_handles.h"

namespace kelmora::platform {
namespace {

using namespace openssl;

// Nothing for bytes that are not a point of P-256.
std::unique_ptr<EVP_PKEY, PkeyFree> public_key(const P256PublicKey& key) {
  std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
  if (!ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1) return nullptr;
  char group[] = "prime256v1";
  P256PublicKey point = key;
  const OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, group, 0),
      OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size()),
      OSSL_PARAM_construct_end(),
  };
  EVP_PKEY* raw = nullptr;
  if (EVP_PKEY_fromdata(ctx.get(), &raw, EVP_PKEY_PUBLIC_KEY, const_cast<OSSL_PARAM*>(params)) != 1) return nullptr;
  return std::unique_ptr<EVP_PKEY, PkeyFree>(raw);
}

}  // namespace

Result<bool> verify_p256_signature(const P256PublicKey& key, const Sha256Value& digest,
                                   const P256Signature& signature) {
  auto pkey = public_key(key);
  if (!pkey) return false;

  // Stored as r || s; libcrypto takes the DER sequence.
  std::unique_ptr<ECDSA_SIG, SigFree> sig(ECDSA_SIG_new());
  if (!sig) return fail("cannot allocate an ECDSA signature");
  BIGNUM* r = BN_bin2bn(signature.data(), 32, nullptr);
  BIGNUM* s = BN_bin2bn(signature.data() + 32, 32, nullptr);
  if (r == nullptr || s == nullptr || ECDSA_SIG_set0(sig.get(), r, s) != 1) {
    BN_free(r);
    BN_free(s);
    return fail("cannot allocate an ECDSA signature");
  }
  unsigned char* der = nullptr;
  const int der_size = i2d_ECDSA_SIG(sig.get(), &der);
  if (der_size <= 0) return fail("cannot encode an ECDSA signature");
  std::unique_ptr<unsigned char, void (*)(unsigned char*)> der_owner(der, [](unsigned char* p) { OPENSSL_free(p); });

  std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new(pkey.get(), nullptr));
  if (!ctx || EVP_PKEY_verify_init(ctx.get()) != 1 || EVP_PKEY_CTX_set_signature_md(ctx.get(), EVP_sha256()) != 1)
    return fail("cannot start an ECDSA verification");
  // 1 verified, 0 did not; below 0 only for malformed input, which r || s
  // values out of range are: not a signature either.
  return EVP_PKEY_verify(ctx.get(), der, static_cast<std::size_t>(der_size), digest.data(), digest.size()) == 1;
}

}  // namespace kelmora::platform
