#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "core/result.h"

namespace kelmora {

// Fails with the Portuguese shortage message when the drive holding `path`
// (or its nearest existing ancestor) has less than `required` bytes free.
Result<void> ensure_free_space(const std::filesystem::path& path, std::uint64_t required, std::string_view action);

// What the drive holding `path` can take while keeping `margin` free; 0 when
// it has less than that.
Result<std::uint64_t> spare_space(const std::filesystem::path& path, std::uint64_t margin);

// The comparison step on its own: the shortage message naming both amounts
// when `available` < `required`; equal is enough.
Result<void> check_space_amounts(std::uint64_t available, std::uint64_t required, std::string_view action);

}  // namespace kelmora
