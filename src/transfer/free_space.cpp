/*
 * Answers whether a disk has room for a path that may not exist yet, by asking at the nearest
 * existing ancestor. ensure_free_space compares the free bytes with a required amount through
 * check_space_amounts, which touches no disk and words the error; spare_space gives what is left
 * above a margin.
 */
#include "transfer/free_space.h"

#include <optional>
#include <string>

#include "core/paths.h"
#include "core/text.h"
#include "platform/filesystem.h"
#include "platform/free_space_probe.h"

namespace kelmora {
namespace {

// The path itself when its attributes can be read, else the nearest ancestor
// that can. A relative path's walk ends in the current folder.
std::optional<std::filesystem::path> nearest_existing(const std::filesystem::path& path) {
  std::filesystem::path candidate = path;
  while (!platform::file_status(candidate)) {
    auto parent = parent_folder(candidate);
    // An empty parent is turned into "." below, so once "." itself cannot be read the walk must
    // stop here, or it would try "." forever.
    if (!parent || (parent->empty() && candidate == ".")) return std::nullopt;
    candidate = parent->empty() ? std::filesystem::path(".") : std::move(*parent);
  }
  return candidate;
}

}  // namespace

Result<void> check_space_amounts(std::uint64_t available, std::uint64_t required, std::string_view action) {
  // An exact fit is enough.
  if (available >= required) return {};
  std::string text = "Espaco insuficiente para ";
  text.append(action);
  text += ". Livre: " + size_text(available) + ". Necessario: " + size_text(required) +
          ". Libere espaco no disco onde o launcher instala o cliente e abra novamente.";
  return fail(std::move(text));
}

Result<std::uint64_t> spare_space(const std::filesystem::path& path, std::uint64_t margin) {
  const auto probed = nearest_existing(path);
  if (!probed)
    return fail("Nao foi possivel encontrar pasta existente para verificar espaco", platform::display_text(path));
  auto available = platform::available_disk_space(*probed);
  if (!available) return Failure(std::move(available.error()));
  // The sizes are unsigned, so a plain subtraction would wrap to a huge number when less than the
  // margin is free. With a margin of 200, 500 free gives 300 and 100 free gives 0.
  return *available > margin ? *available - margin : 0;
}

Result<void> ensure_free_space(const std::filesystem::path& path, std::uint64_t required, std::string_view action) {
  const auto probed = nearest_existing(path);
  if (!probed)
    return fail("Nao foi possivel encontrar pasta existente para verificar espaco", platform::display_text(path));
  auto available = platform::available_disk_space(*probed);
  if (!available) return Failure(std::move(available.error()));
  return check_space_amounts(*available, required, action);
}

}  // namespace kelmora
