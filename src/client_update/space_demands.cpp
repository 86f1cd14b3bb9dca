/*
 * Computes the free bytes an install or update asks for, with sums that stop at the 64-bit
 * maximum.
 */
#include "client_update/space_demands.h"

namespace kelmora {

std::uint64_t total_size(std::span<const ManifestFileEntry> files) {
  std::uint64_t sum = 0;
  // Saturating: a sum that wrapped could pass any free-space test.
  for (const auto& entry : files) sum = saturating_add(sum, entry.size);
  return sum;
}

std::uint64_t whole_package_demand(std::span<const ManifestFileEntry> files,
                                   std::optional<std::uint64_t> package_size) {
  std::uint64_t demand = total_size(files);
  // An unknown package size adds nothing, leaving the unpacked files and the 1 GiB as the demand.
  if (package_size) demand = saturating_add(demand, *package_size);
  return saturating_add(demand, kGiB);
}

std::uint64_t file_batch_demand(std::uint64_t bytes) { return saturating_add(bytes, kUpdateMargin); }

}  // namespace kelmora
