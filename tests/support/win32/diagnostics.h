#pragma once

#include <filesystem>
#include <string>

// What a Windows test prints when something hangs: under ctest the test's
// output is lost when its timeout stops it, so these are printed before.
namespace kelmora::test {

// Every process: pid, parent and name, one per line.
std::string process_listing();

// The end of each launcher.log under `folder`.
std::string launcher_log_tails(const std::filesystem::path& folder);

}  // namespace kelmora::test
