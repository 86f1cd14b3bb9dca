/*
 * Signs a file with a test key and throws on failure, so callers get signature text or an
 * exception.
 */
#include <stdexcept>

#include "support/test_release_keys.h"
#include "trust/release_signature.h"

namespace kelmora::test {

std::string sign_for_test(const std::filesystem::path& file, const TestReleaseKey& key) {
  auto text = signature_file_text(file, key.private_pem);
  if (!text) throw std::runtime_error(text.error());
  return *text;
}

}  // namespace kelmora::test
