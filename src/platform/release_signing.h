#pragma once

#include <string>

#include "core/result.h"
#include "platform/signature_check.h"

// Making release keys and signatures. Only the machine that publishes needs
// it: Linux, on OpenSSL; elsewhere every call answers an error.
namespace kelmora::platform {

struct P256KeyPair {
  // PKCS#8 PEM text of the private key.
  std::string private_pem;
  P256PublicKey public_key{};
};

Result<P256KeyPair> generate_p256_key();

// The key pair held by a PEM private key (any PEM form OpenSSL reads), after
// checking that it is a P-256 key.
Result<P256KeyPair> read_p256_private_key(const std::string& pem);

Result<P256Signature> sign_p256_digest(const std::string& private_pem, const Sha256Value& digest);

}  // namespace kelmora::platform
