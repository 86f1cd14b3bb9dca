#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform/win32/win32.h"

// What a Windows test prints when something hangs: under ctest the test's
// output is lost when its timeout stops it, so these are printed before.
namespace kelmora::test {

struct ProcessRow {
  DWORD pid;
  DWORD parent;
  std::wstring name;
};

std::vector<ProcessRow> process_rows();

// Every process: pid, parent and name, one per line.
std::string process_listing();

// The end of each launcher.log under `folder`.
std::string launcher_log_tails(const std::filesystem::path& folder);

// Under wine, the stack of every thread of process `pid` (winedbg's "bt
// all"), which names the call a hang waits in; empty elsewhere. The process
// is paused while it is read and goes on afterwards.
std::string thread_backtraces(DWORD pid);

}  // namespace kelmora::test
