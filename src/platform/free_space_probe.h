#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "core/result.h"

namespace kelmora::platform {

// Bytes available to this user on the drive holding `existing` (a path that
// exists). Failures are the user-facing texts "Falha ao verificar espaco livre
// em disco: <os error>", "Falha ao consultar espaco livre em disco." and
// "Falha ao interpretar espaco livre em disco: <reason>".
Result<std::uint64_t> available_disk_space(const std::filesystem::path& existing);

// Reads the free-space query's standard output: trimmed, an optional "+" and
// decimal digits that fit in 64 bits.
Result<std::uint64_t> parse_free_space_output(std::string_view stdout_bytes);

}  // namespace kelmora::platform
