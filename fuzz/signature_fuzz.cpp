// libFuzzer target: the texts a signed release brings: the key file, the
// signature file (checked against a small fixed file) and the seal keys of
// a manifest. Errors are fine; an error without a text is not.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "trust/release_keys.h"
#include "trust/release_signature.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kelmora;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  auto keys = parse_release_keys(text);
  fuzz::expect_described(keys);
  if (keys) {
    fuzz::require(!keys->empty(), "key file accepted with no key");
    // Each key written as a line reads back as itself.
    for (const auto& key : *keys) {
      auto again = parse_release_keys(release_key_line(key));
      fuzz::require(again && again->size() == 1 && again->front() == key, "key line does not read back");
    }
  }

  static const auto signed_file = fuzz::write_scratch_file("signed.bin", "release bytes\n");
  // A point on P-256 (the generator), so that verification runs to the end.
  static const auto fixed_keys = parse_release_keys(
      "046b17d1f2e12c4247f8bce6e563a440f277037d812deb33a0f4a13945d898c296"
      "4fe342e2fe1a7f9b8ee7eb4a7c0f9e162bce33576b315ececbb6406837bf51f5\n");
  fuzz::require(fixed_keys.has_value(), "fixed key refused");
  fuzz::expect_described(check_file_signature(signed_file, text, *fixed_keys));
  if (keys) fuzz::expect_described(check_file_signature(signed_file, text, *keys));

  auto seal = read_release_seal(text);
  fuzz::expect_described(seal);
  return 0;
}
