/*
 * Keeps a serial and a manifest digest in a two-line text file. The reader accepts just the form
 * that floor_text writes, so the two must change together. Neither function compares serials:
 * refusing or raising is up to the caller.
 */
#include "trust/serial_floor.h"

#include <charconv>

#include "core/hex_text.h"
#include "platform/filesystem.h"

namespace kelmora {

namespace {

constexpr std::uint64_t kFloorFileLimit = 1024;

std::string floor_text(const SerialFloor& floor) {
  return "serial " + std::to_string(floor.serial) + "\nsha256 " + floor.manifest_sha256 + "\n";
}

}  // namespace

Result<std::optional<SerialFloor>> read_serial_floor(const std::filesystem::path& file) {
  auto status = platform::link_status(file);
  // A failed status query alone does not prove absence. Unless path_exists also finds nothing, the
  // error is passed on.
  if (!status) {
    if (!platform::path_exists(file)) return std::optional<SerialFloor>();
    return Failure(std::move(status.error()));
  }
  if (status->kind != platform::FileKind::Regular) return fail("not a regular file");
  if (status->size > kFloorFileLimit) return fail("file too large");
  auto text = platform::read_file(file);
  if (!text) return Failure(std::move(text.error()));

  SerialFloor floor;
  std::string_view rest = *text;
  if (!rest.starts_with("serial ")) return fail("malformed file");
  rest.remove_prefix(7);
  // For an unsigned target, from_chars takes no sign or leading space and reports overflow, so
  // "serial -1" is malformed.
  const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), floor.serial);
  if (error != std::errc() || end == rest.data()) return fail("malformed file");
  rest.remove_prefix(static_cast<std::size_t>(end - rest.data()));
  if (!rest.starts_with("\nsha256 ")) return fail("malformed file");
  rest.remove_prefix(8);
  // 64 hex digits and the final newline make 65; text after them fails too.
  if (rest.size() != 65 || rest.back() != '\n') return fail("malformed file");
  floor.manifest_sha256 = std::string(rest.substr(0, 64));
  const auto bytes = bytes_from_hex(floor.manifest_sha256);
  // The round trip also refuses digits that parse but are not written the way hex_text writes
  // them, such as uppercase ones.
  if (!bytes || hex_text(*bytes) != floor.manifest_sha256) return fail("malformed file");
  return floor;
}

Result<void> write_serial_floor(const std::filesystem::path& file, const SerialFloor& floor) {
  std::filesystem::path partial = file;
  partial += ".kelmora-update";
  (void)platform::remove_file(partial);
  auto written = [&]() -> Result<void> {
    auto out = platform::File::create(partial);
    if (!out) return Failure(std::move(out.error()));
    KELMORA_TRY_STATUS(out->write_all(floor_text(floor)));
    // Flushed before the rename, so the final name does not point at contents still missing from
    // disk.
    KELMORA_TRY_STATUS(out->flush_to_disk());
    out->close();
    return platform::rename_path(partial, file);
  }();
  if (!written) (void)platform::remove_file(partial);
  return written;
}

}  // namespace kelmora
