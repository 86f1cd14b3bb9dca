#include <cstdio>
#include <exception>
#include <string>

#include "app/cli/cli_commands.h"
#include "app/cli/cli_progress.h"
#include "app/command_handler.h"
#include "client_update/repair_client.h"
#include "core/text.h"
#include "environment/launcher_log.h"

namespace kelmora::cli {
namespace {

// The repair body with the update commands' failure handling: logged, and
// answered with the log's location.
Result<ClientRepairResult> run_repair(const ProgressSink& progress) {
  Result<ClientRepairResult> outcome = Failure(std::string());
  try {
    outcome = repair_client(progress);
  } catch (const std::exception& e) {
    return Failure("Falha interna do reparo: " + std::string(e.what()));
  } catch (...) {
    return Failure(std::string("Falha interna do reparo: unknown panic"));
  }
  if (outcome) return outcome;
  log_failure("repair failed", outcome.error());
  return Failure(update_failure_text(outcome.error()));
}

void print_summary(const ClientRepairResult& r) {
  print_line(stdout, r.message);
  print_line(stdout, "Versao: " + r.client_version);
  print_line(stdout, "Pasta: " + r.install_dir);
  print_line(stdout, "Verificados: " + std::to_string(r.checked_files) + " arquivo(s)");
  print_line(stdout, "Restaurados: " + std::to_string(r.repaired_files.size()) + " arquivo(s), " +
                         std::to_string(r.repaired_bytes) + " bytes (" + megabytes_text(r.repaired_bytes) + " MB)");
  for (const auto& path : r.repaired_files) print_line(stdout, "  " + path);
}

}  // namespace

int repair_command(std::span<const std::string_view> args) {
  bool json = false;
  for (auto arg : args) {
    if (arg != "--json") {
      std::fprintf(stderr, "kelmora-cli repair: unknown argument '%.*s'\n", static_cast<int>(arg.size()), arg.data());
      return 2;
    }
    json = true;
  }

  ProgressPrinter printer(json);
  auto outcome = run_repair([&printer](const UpdateProgress& p) { printer(p); });
  printer.finish();

  if (json) {
    Json last = Json::object();
    if (outcome) last["ok"] = to_json(*outcome);
    else last["error"] = outcome.error();
    print_line(stdout, dump_json(last));
  } else if (outcome) {
    print_summary(*outcome);
  } else {
    print_line(stderr, outcome.error());
  }
  return outcome ? 0 : 1;
}

}  // namespace kelmora::cli
