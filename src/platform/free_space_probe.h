#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "core/result.h"
#include "platform/command_output.h"

namespace kelmora::platform {

// Bytes available to this user on the drive holding `existing` (a path that
// exists). Failures are the user-facing texts "Falha ao verificar espaco livre
// em disco: <os error>", "Falha ao consultar espaco livre em disco." and
// "Falha ao interpretar espaco livre em disco: <reason>".
Result<std::uint64_t> available_disk_space(const std::filesystem::path& existing);

// The outcome of the free-space query program (the PowerShell script): a
// non-zero exit is "Falha ao consultar espaco livre em disco." with no detail,
// otherwise its standard output is parsed.
Result<std::uint64_t> free_space_from_query(ExitStatus status, std::string_view stdout_bytes);

// Reads the free-space query's standard output: trimmed, an optional "+" and
// decimal digits that fit in 64 bits.
Result<std::uint64_t> parse_free_space_output(std::string_view stdout_bytes);

}  // namespace kelmora::platform
