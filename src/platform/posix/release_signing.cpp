#include "platform/release_signing.h"

#include <cstring>
#include <memory>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include "platform/posix/openssl_handles.h"

namespace kelmora::platform {
namespace {

using namespace openssl;

// The library's own reason for the last failure.
std::string library_error() {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "unknown OpenSSL error";
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

Result<P256PublicKey> public_point(EVP_PKEY* key) {
  char group[64] = {};
  std::size_t group_size = 0;
  if (EVP_PKEY_is_a(key, "EC") != 1 ||
      EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group, &group_size) != 1 ||
      std::strcmp(group, "prime256v1") != 0)
    return fail("not an ECDSA P-256 key");
  P256PublicKey point{};
  std::size_t size = 0;
  if (EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size(), &size) != 1 ||
      size != point.size() || point[0] != 0x04)
    return fail("cannot read the public key: " + library_error());
  return point;
}

Result<Pkey> private_key(const std::string& pem) {
  std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) return fail("cannot read the private key: " + library_error());
  Pkey key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
  if (!key) return fail("not a PEM private key: " + library_error());
  return key;
}

}  // namespace

Result<P256KeyPair> generate_p256_key() {
  Pkey key(EVP_EC_gen("P-256"));
  if (!key) return fail("cannot generate a key: " + library_error());
  std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
    return fail("cannot write the private key: " + library_error());
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio.get(), &data);
  P256KeyPair pair;
  pair.private_pem.assign(data, static_cast<std::size_t>(size));
  auto point = public_point(key.get());
  if (!point) return Failure(std::move(point.error()));
  pair.public_key = *point;
  return pair;
}

Result<P256KeyPair> read_p256_private_key(const std::string& pem) {
  auto key = private_key(pem);
  if (!key) return Failure(std::move(key.error()));
  auto point = public_point(key->get());
  if (!point) return Failure(std::move(point.error()));
  return P256KeyPair{pem, *point};
}

Result<P256Signature> sign_p256_digest(const std::string& private_pem, const Sha256Value& digest) {
  auto key = private_key(private_pem);
  if (!key) return Failure(std::move(key.error()));
  if (auto point = public_point(key->get()); !point) return Failure(std::move(point.error()));
  std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new(key->get(), nullptr));
  std::size_t der_size = 0;
  if (!ctx || EVP_PKEY_sign_init(ctx.get()) != 1 || EVP_PKEY_CTX_set_signature_md(ctx.get(), EVP_sha256()) != 1 ||
      EVP_PKEY_sign(ctx.get(), nullptr, &der_size, digest.data(), digest.size()) != 1)
    return fail("cannot sign: " + library_error());
  std::string der(der_size, '\0');
  auto* out = reinterpret_cast<unsigned char*>(der.data());
  if (EVP_PKEY_sign(ctx.get(), out, &der_size, digest.data(), digest.size()) != 1)
    return fail("cannot sign: " + library_error());

  // libcrypto answers DER; signatures are stored as r || s.
  const unsigned char* in = out;
  std::unique_ptr<ECDSA_SIG, SigFree> sig(d2i_ECDSA_SIG(nullptr, &in, static_cast<long>(der_size)));
  if (!sig) return fail("cannot sign: " + library_error());
  P256Signature raw{};
  const BIGNUM* r = ECDSA_SIG_get0_r(sig.get());
  const BIGNUM* s = ECDSA_SIG_get0_s(sig.get());
  if (BN_bn2binpad(r, raw.data(), 32) != 32 || BN_bn2binpad(s, raw.data() + 32, 32) != 32)
    return fail("cannot sign: " + library_error());
  return raw;
}

}  // namespace kelmora::platform
