/*
 * Keeps what is needed to continue a package download as a small JSON object on disk. The writer
 * hands the whole text to one replace call, and the reader accepts only an object with three
 * strings and an unsigned size, so a caller gets a full record or none.
 */
#include "client_update/package_resume_record.h"

#include <nlohmann/json.hpp>

#include "platform/filesystem.h"

namespace kelmora {

Result<void> write_package_resume_record(const std::filesystem::path& path, const PackageResumeRecord& record) {
  const nlohmann::json json = {
      {"url", record.url}, {"validator", record.validator}, {"sha256", record.sha256}, {"size", record.size}};
  std::string text;
  try {
    // The replace handler turns invalid UTF-8 into U+FFFD where the default would throw, so a
    // stray byte in the validator does not cost the record.
    text = json.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
  } catch (const std::exception& error) {
    return fail("Failed to write download record", error.what());
  }
  if (auto written = platform::replace_file_contents(path, text); !written)
    return fail("Failed to write download record", written.error());
  return {};
}

std::optional<PackageResumeRecord> read_package_resume_record(const std::filesystem::path& path) {
  auto text = platform::read_own_file(path);
  if (!text) return std::nullopt;
  // With exceptions off, malformed text gives a discarded value, which is not an object and so
  // ends as nullopt.
  const auto json = nlohmann::json::parse(*text, nullptr, false);
  if (!json.is_object()) return std::nullopt;
  const auto text_of = [&](const char* key) -> const std::string* {
    const auto at = json.find(key);
    return at != json.end() && at->is_string() ? at->get_ptr<const std::string*>() : nullptr;
  };
  const auto url = text_of("url");
  const auto validator = text_of("validator");
  const auto sha256 = text_of("sha256");
  const auto size = json.find("size");
  if (url == nullptr || validator == nullptr || sha256 == nullptr || size == json.end() ||
      !size->is_number_unsigned())
    return std::nullopt;
  return PackageResumeRecord{*url, *validator, *sha256, size->get<std::uint64_t>()};
}

}  // namespace kelmora
