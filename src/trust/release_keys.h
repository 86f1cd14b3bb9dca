#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "platform/signature_check.h"

namespace kelmora {

inline constexpr const char* kReleaseKeyFileName = "release-key.pub";

// One public key a line, as hex of the uncompressed point (130 digits);
// blank lines and lines starting with "#" are skipped. At least one key.
Result<std::vector<platform::P256PublicKey>> parse_release_keys(std::string_view text);
std::string release_key_line(const platform::P256PublicKey& key);

// Keys compiled into the program (its main hands them over before anything
// else runs); the text is parsed like release-key.pub.
void use_builtin_release_keys(std::string_view text);

// The keys releases must be signed with: the compiled-in ones and those of
// release-key.pub beside the executable. Nothing when neither exists: then
// releases are not checked. When neither exists, the file named by
// KELMORA_TEST_RELEASE_KEYS is read instead (tests only; it can only add a
// check, never lift one). A key file that exists but cannot be read or holds
// no valid key is an error, so a broken anchor never means "no checking".
// So is an executable path that cannot be found when no key is compiled in:
// the anchor cannot be looked up, and nothing runs unchecked for it.
Result<std::optional<std::vector<platform::P256PublicKey>>> trusted_release_keys();
// The same for a given answer to "where is this executable".
Result<std::optional<std::vector<platform::P256PublicKey>>> trusted_release_keys(
    const Result<std::filesystem::path>& executable);

}  // namespace kelmora
