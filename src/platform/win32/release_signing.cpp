#include "platform/release_signing.h"

namespace kelmora::platform {
namespace {
// Releases are published from Linux; this build only checks signatures.
constexpr const char* kNotHere = "release signing is available in the Linux build only";
}  // namespace

Result<P256KeyPair> generate_p256_key() { return fail(kNotHere); }
Result<P256KeyPair> read_p256_private_key(const std::string&) { return fail(kNotHere); }
Result<P256Signature> sign_p256_digest(const std::string&, const Sha256Value&) { return fail(kNotHere); }

}  // namespace kelmora::platform
