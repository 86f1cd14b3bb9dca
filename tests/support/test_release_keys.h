#pragma once

#include <filesystem>
#include <string>

// Fixed P-256 key pairs for signed-release tests, and a signer that works on
// both OSes (the product signs on Linux only; under wine the tests sign with
// BCrypt from the raw key).
namespace kelmora::test {

struct TestReleaseKey {
  const char* private_pem;
  const char* private_hex;  // d
  const char* public_hex;   // 04 || X || Y, as release-key.pub holds it
};

extern const TestReleaseKey kReleaseKeyA;
extern const TestReleaseKey kReleaseKeyB;

// The signature file text of `file`'s exact bytes by `key`.
std::string sign_for_test(const std::filesystem::path& file, const TestReleaseKey& key);

}  // namespace kelmora::test
