#include <cstdio>
#include <filesystem>
#include <string>

#include "app/cli/cli_commands.h"
#include "transfer/package_extraction.h"

namespace kelmora::cli {

int extract_package(std::span<const std::string_view> args) {
  if (args.size() != 2) {
    std::fputs("usage: kelmora-cli extract PACKAGE DIR\n", stderr);
    return 2;
  }
  auto result = extract_client_package(std::filesystem::path(args[0]), std::filesystem::path(args[1]));
  if (!result) {
    std::fprintf(stderr, "%s\n", result.error().c_str());
    return 1;
  }
  return 0;
}

}  // namespace kelmora::cli
