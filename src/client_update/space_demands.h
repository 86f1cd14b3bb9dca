#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "client_update/manifest_types.h"
#include "core/text.h"

namespace kelmora {

inline constexpr const char* kInstallAction = "baixar e instalar o cliente";
inline constexpr const char* kUpdateAction = "baixar a atualizacao";
inline constexpr std::uint64_t kUpdateMargin = 512 * kMiB;

// Sum of the entries' sizes, saturating at the largest 64-bit value.
std::uint64_t total_size(std::span<const ManifestFileEntry> files);

// Unpacked files, plus the package, plus 1 GiB.
std::uint64_t whole_package_demand(std::span<const ManifestFileEntry> files, std::optional<std::uint64_t> package_size);

// What a batch of single files needs: their bytes (at least 1 when asked) plus 512 MiB.
std::uint64_t file_batch_demand(std::uint64_t bytes);

}  // namespace kelmora
