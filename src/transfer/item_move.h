#pragma once

#include <chrono>
#include <filesystem>
#include <functional>

#include "core/result.h"

namespace kelmora {

// What the move does to clear a locked destination and how it waits between
// tries; tests replace both to keep the eight tries fast and to make a
// removal fail on demand.
struct DestinationRemoval {
  std::function<Result<void>(const std::filesystem::path&)> remove;
  std::function<void(std::chrono::milliseconds)> pause;
};

DestinationRemoval system_destination_removal();

// move_extracted_item with the given removal and pauses.
Result<void> move_extracted_item(const std::filesystem::path& source, const std::filesystem::path& destination,
                                 const DestinationRemoval& removal);

}  // namespace kelmora
