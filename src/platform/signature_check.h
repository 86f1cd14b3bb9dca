#pragma once

#include <array>

#include "core/result.h"

// Release signatures: ECDSA over NIST P-256 with SHA-256, checked with the
// system's own library (OpenSSL's libcrypto on Linux, BCrypt on Windows).
namespace kelmora::platform {

// The uncompressed point 0x04 || X || Y, as public keys are stored.
using P256PublicKey = std::array<unsigned char, 65>;
// r || s, 32 bytes each, big-endian, as signatures are stored.
using P256Signature = std::array<unsigned char, 64>;
using Sha256Value = std::array<unsigned char, 32>;

// True when `signature` is `key`'s signature of the message whose SHA-256 is
// `digest`; false for a signature that does not verify, a key that is not a
// point of the curve included. An error only when the library cannot run.
Result<bool> verify_p256_signature(const P256PublicKey& key, const Sha256Value& digest,
                                   const P256Signature& signature);

}  // namespace kelmora::platform
