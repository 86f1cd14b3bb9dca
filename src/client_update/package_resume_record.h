#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/result.h"

namespace kelmora {

// Written beside a package before its first byte lands, so that a run that
// ends mid-download (a closed launcher, a crash, a power cut) lets the next
// one continue the same package.
struct PackageResumeRecord {
  std::string url;
  std::string validator;  // what If-Range names: the ETag, else Last-Modified
  std::string sha256;     // the digest the manifest expects of the package
  std::uint64_t size = 0; // the whole package's length
};

// Crash-safe: the old record or the new one, never a torn one.
Result<void> write_package_resume_record(const std::filesystem::path& path, const PackageResumeRecord& record);
// None when missing, unreadable, or missing a field.
std::optional<PackageResumeRecord> read_package_resume_record(const std::filesystem::path& path);

}  // namespace kelmora
