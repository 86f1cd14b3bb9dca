// kelmora-cli: the six launcher commands, client repair, release publishing and operator tools.
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "app/cli/cli_commands.h"
#include "platform/standard_streams.h"
#include "trust/builtin_release_keys.h"

namespace {

constexpr const char* kUsage =
    "usage: kelmora-cli run COMMAND [--json]\n"
    "  COMMAND: get_launcher_config | update_client | update_launcher |\n"
    "           launch_client | open_site | close_launcher\n"
    "       kelmora-cli repair [--json]\n"
    "       kelmora-cli publish CLIENT_DIR OUT_DIR --version V [--package-url URL] [--file-base-url URL]\n"
    "                           [--previous PREV_OUT_DIR] [--sign KEY_FILE [--serial N] [--expires-in DAYS]]\n"
    "       kelmora-cli sha256 FILE...\n"
    "       kelmora-cli extract PACKAGE DIR [--replace]\n"
    "       kelmora-cli publish-launcher INSTALLER OUT_DIR --version V [--required] [--sign KEY_FILE]\n"
    "       kelmora-cli keygen KEY_DIR\n";

}  // namespace

int main(int argc, char** argv) {
  kelmora::install_builtin_release_keys();
  kelmora::platform::use_binary_standard_streams();
  const std::vector<std::string> utf8 = kelmora::platform::utf8_arguments(argc, argv);
  const std::vector<std::string_view> args(utf8.begin(), utf8.end());
  if (args.empty()) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  const std::string_view sub = args.front();
  const std::span<const std::string_view> rest(args.data() + 1, args.size() - 1);
  if (sub == "run") return kelmora::cli::run_command(rest);
  if (sub == "repair") return kelmora::cli::repair_command(rest);
  if (sub == "publish") return kelmora::cli::publish_command(rest);
  if (sub == "sha256") return kelmora::cli::sha256_command(rest);
  if (sub == "extract") return kelmora::cli::extract_package(rest);
  if (sub == "publish-launcher") return kelmora::cli::publish_launcher(rest);
  if (sub == "keygen") return kelmora::cli::keygen_command(rest);
  if (sub == "--help" || sub == "-h" || sub == "help") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  std::fprintf(stderr, "kelmora-cli: unknown subcommand '%.*s'\n%s", static_cast<int>(sub.size()), sub.data(), kUsage);
  return 2;
}
