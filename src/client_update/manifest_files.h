#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "client_update/manifest_types.h"
#include "core/result.h"

namespace kelmora {

// Reads the downloaded release manifest; any number of leading U+FEFF is skipped.
Result<RemoteUpdateManifest> read_release_manifest(const std::filesystem::path& path);
// The same on text already in memory (after the byte-order marks).
Result<RemoteUpdateManifest> parse_release_manifest(std::string_view text);

// The install folder's record, or nothing for any problem at all.
std::optional<InstalledManifest> read_installed_manifest();
Result<InstalledManifest> parse_installed_manifest(std::string_view text);

// Replaces the install folder's record.
Result<void> write_installed_manifest(const InstalledManifest& manifest);
// Whether two records hold the same values in every field the record keeps
// (so writing one over the other would change nothing a reader sees).
bool same_installed_record(const InstalledManifest& a, const InstalledManifest& b);
// The record's exact bytes: two-space indent, no final newline.
Result<std::string> installed_manifest_text(const InstalledManifest& manifest);

}  // namespace kelmora
