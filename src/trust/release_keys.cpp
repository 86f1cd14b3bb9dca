/*
 * Gathers the public keys for checking releases from up to two anchors, the built-in text and a
 * file beside the executable, and falls back to a file named in the environment only when neither
 * is present. All sources go through parse_release_keys, and a source that is present but fails to
 * parse ends the lookup with an error. The built-in text is shared state that must be set before
 * the first lookup.
 */
#include "trust/release_keys.h"

#include <algorithm>

#include "core/hex_text.h"
#include "core/text.h"
#include "platform/environment_variables.h"
#include "platform/filesystem.h"
#include "platform/path_text.h"

namespace kelmora {
namespace {

namespace fs = std::filesystem;

// Only a view: the text handed to use_builtin_release_keys must outlive every lookup.
std::string_view g_builtin_keys;

// Appends to keys, so those from an earlier source stay; on failure keys is left unchanged.
Result<void> add_keys_from_file(const fs::path& file, std::vector<platform::P256PublicKey>& keys) {
  auto text = platform::read_file(file);
  if (!text) return fail("Failed to read release key file " + platform::display_text(file), text.error());
  auto parsed = parse_release_keys(*text);
  if (!parsed) return fail("Invalid release key file " + platform::display_text(file), parsed.error());
  keys.insert(keys.end(), parsed->begin(), parsed->end());
  return {};
}

}  // namespace

Result<std::vector<platform::P256PublicKey>> parse_release_keys(std::string_view text) {
  std::vector<platform::P256PublicKey> keys;
  std::size_t line_number = 0;
  while (!text.empty()) {
    const auto end = text.find('\n');
    const std::string_view line = trim_whitespace(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    ++line_number;
    if (line.empty() || line.starts_with('#')) continue;
    const auto bytes = bytes_from_hex(line);
    platform::P256PublicKey key{};
    // The size test must come before [0], which needs at least one byte. 0x04 marks an
    // uncompressed point: one prefix byte and two 32-byte coordinates.
    if (!bytes || bytes->size() != key.size() || (*bytes)[0] != 0x04)
      return fail("line " + std::to_string(line_number) + " is not a P-256 public key");
    std::copy(bytes->begin(), bytes->end(), key.begin());
    keys.push_back(key);
  }
  if (keys.empty()) return fail("no public key");
  return keys;
}

std::string release_key_line(const platform::P256PublicKey& key) { return hex_text(key); }

void use_builtin_release_keys(std::string_view text) { g_builtin_keys = text; }

Result<std::optional<std::vector<platform::P256PublicKey>>> trusted_release_keys() {
  return trusted_release_keys(platform::executable_path());
}

Result<std::optional<std::vector<platform::P256PublicKey>>> trusted_release_keys(const Result<fs::path>& executable) {
  std::vector<platform::P256PublicKey> keys;
  bool anchored = false;
  if (!g_builtin_keys.empty()) {
    auto builtin = parse_release_keys(g_builtin_keys);
    if (!builtin) return fail("Invalid built-in release key", builtin.error());
    keys = std::move(*builtin);
    anchored = true;
  }
  // A failed executable path is passed over here, because built-in keys alone are enough; it is
  // looked at again below if nothing is anchored.
  if (executable) {
    const fs::path beside = executable->parent_path() / kReleaseKeyFileName;
    if (platform::path_exists(beside)) {
      KELMORA_TRY_STATUS(add_keys_from_file(beside, keys));
      anchored = true;
    }
  }
  // Once a real anchor is found the test variable isn't even read, so it can't add keys to it.
  if (!anchored) {
    const auto test_file = platform::environment_variable("KELMORA_TEST_RELEASE_KEYS");
    if (!test_file || test_file->empty()) {
      // Not knowing where the anchor would lie is not knowing there is none.
      if (!executable) return fail("Failed to locate release keys: executable path not found", executable.error());
      return std::nullopt;
    }
    KELMORA_TRY_STATUS(add_keys_from_file(platform::path_from_utf8(*test_file), keys));
  }
  return keys;
}

}  // namespace kelmora
