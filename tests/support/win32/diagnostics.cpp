#include "support/win32/diagnostics.h"

#include <chrono>
#include <fstream>
#include <sstream>

#include "platform/win32/wide_text.h"
#include "support/test_os.h"

namespace kelmora::test {
namespace {

using platform::win32::narrow_lossy;

constexpr std::size_t kLogTailBytes = 4000;
constexpr DWORD kBacktraceDeadlineMs = 90000;

std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool under_wine() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// winedbg prints every process's threads; only `pid`'s sections are kept
// ("Backtracing for thread 0024 in process 0020 (...)").
std::string sections_of(const std::string& all, DWORD pid) {
  std::string kept;
  bool keeping = false;
  std::istringstream lines(all);
  for (std::string line; std::getline(lines, line);) {
    if (const auto at = line.find(" in process "); line.starts_with("Backtracing for thread") && at != std::string::npos)
      keeping = std::strtoul(line.c_str() + at + 12, nullptr, 16) == pid;
    // winedbg's complaints about the processes it may not attach to.
    if (line.starts_with("Can't attach") || line.starts_with("warning: could not attach") || line.empty()) continue;
    if (keeping) kept += line + "\n";
  }
  return kept;
}

}  // namespace

std::vector<ProcessRow> process_rows() {
  std::vector<ProcessRow> rows;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return rows;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry))
    rows.push_back({entry.th32ProcessID, entry.th32ParentProcessID, entry.szExeFile});
  CloseHandle(snapshot);
  return rows;
}

std::string process_listing() {
  std::string text = "processes (pid parent name):\n";
  for (const auto& row : process_rows())
    text += "  " + std::to_string(row.pid) + " " + std::to_string(row.parent) + " " + narrow_lossy(row.name) + "\n";
  return text;
}

std::string launcher_log_tails(const std::filesystem::path& folder) {
  std::string text;
  std::error_code ignored;
  for (auto it = std::filesystem::recursive_directory_iterator(folder, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    if (it->path().filename() != L"launcher.log") continue;
    std::string log = read_all(it->path());
    if (log.size() > kLogTailBytes) log = log.substr(log.size() - kLogTailBytes);
    text += "== " + narrow_lossy(it->path().native()) + " (end)\n" + log;
  }
  return text;
}

std::string thread_backtraces(DWORD pid) {
  if (!under_wine()) return {};
  const auto folder = make_unique_temp_dir();
  const auto out_path = folder / "backtraces.txt";
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE out = CreateFileW(out_path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &sa, CREATE_ALWAYS, 0, nullptr);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = out;
  startup.hStdError = out;
  std::wstring line = L"winedbg.exe --command \"bt all\" " + std::to_wstring(pid);
  PROCESS_INFORMATION info{};
  std::string text;
  if (CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &startup, &info)) {
    if (WaitForSingleObject(info.hProcess, kBacktraceDeadlineMs) == WAIT_TIMEOUT) TerminateProcess(info.hProcess, 1);
    CloseHandle(info.hProcess);
    CloseHandle(info.hThread);
    CloseHandle(out);
    text = "threads of process " + std::to_string(pid) + ":\n" + sections_of(read_all(out_path), pid);
  } else {
    CloseHandle(out);
    text = "winedbg could not start: error " + std::to_string(GetLastError()) + "\n";
  }
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  return text;
}

}  // namespace kelmora::test
