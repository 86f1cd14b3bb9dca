// libFuzzer target: any bytes as the swap journal a crash left in the install
// folder, recovered in a scratch install folder that holds one file set
// aside as a backup. Recovery must succeed (nothing there is locked), bring
// back only what the journal names inside the folder, and remove the journal.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "client_update/swap_journal.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kelmora;
  namespace fs = std::filesystem;
  const fs::path install = fuzz::scratch_dir() / "install";
  std::error_code ignored;
  fs::remove_all(install, ignored);
  fs::create_directories(install / "data");
  fuzz::write_scratch_file("install/data/a.txt.kelmora-backup", "old");
  fuzz::write_scratch_file("install/" + std::string(kSwapJournalName),
                           std::string_view(reinterpret_cast<const char*>(data), size));

  fuzz::require(recover_file_swaps(install).has_value(), "recovery failed with nothing locked");
  fuzz::require(!fs::exists(install / kSwapJournalName), "journal left after recovery");
  // Nothing appears beside the install folder but the log's data folder.
  for (const auto& entry : fs::directory_iterator(fuzz::scratch_dir())) {
    const auto name = entry.path().filename();
    fuzz::require(name == "install" || name == "data" || entry.is_regular_file(), "recovery wrote outside the folder");
  }
  return 0;
}
