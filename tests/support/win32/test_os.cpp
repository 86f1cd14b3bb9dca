#include "support/test_os.h"
#include "support/win32/diagnostics.h"

#include <atomic>
#include <clocale>
#include <cstdio>
#include <vector>
#include <chrono>
#include <thread>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/windows_command_line.h"
#include "platform/win32/wide_text.h"
#include "platform/win32/win32.h"

namespace kelmora::test {
namespace {

using platform::win32::narrow_lossy;
using platform::win32::widen;

std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

HANDLE inheritable_file(const std::filesystem::path& path) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  return CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &sa,
                     CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// wine's own export that names a path on the Linux side; absent on Windows.
using UnixFileName = char*(__cdecl*)(const wchar_t*);
UnixFileName wine_unix_file_name() {
  const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  return kernel ? reinterpret_cast<UnixFileName>(reinterpret_cast<void*>(GetProcAddress(kernel, "wine_get_unix_file_name")))
                : nullptr;
}

// Under wine, a Linux program started by CreateProcess is not a Windows
// process: its handle and streams tell nothing. So the server writes its port
// to a file, drops the inherited streams and ends by /__quit or its lifetime.
class WineHostServer final : public HostServer {
 public:
  WineHostServer(const std::string& script, const std::vector<std::string>& args) {
    const auto folder = make_unique_temp_dir();
    const auto port_file = folder / "port";
    std::vector<std::string> all{script};
    all.insert(all.end(), args.begin(), args.end());
    for (const char* extra : {"--port-file", "", "--null-stdio", "--ignore-stdin"})
      all.emplace_back(*extra ? std::string(extra) : host_path(port_file));
    const std::string python = wine_unix_file_name() ? "Z:\\usr\\bin\\python3" : "python3";
    std::wstring line = widen(platform::windows_command_line(python, all));
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &startup,
                        &info))
      return;
    CloseHandle(info.hProcess);
    CloseHandle(info.hThread);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      if (const std::string text = read_all(port_file); text.find('\n') != std::string::npos) {
        port_ = std::atoi(text.c_str());
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
  int port() const override { return port_; }

 private:
  int port_ = 0;
};

constexpr DWORD kProgramDeadlineMs = 150000;

// Every process whose parent chain leads to `root`, deepest first.
std::vector<DWORD> descendants(DWORD root) {
  const auto rows = process_rows();
  std::vector<DWORD> found{root};
  for (std::size_t i = 0; i < found.size(); ++i)
    for (const auto& row : rows)
      if (row.parent == found[i] && row.pid != root) found.push_back(row.pid);
  found.erase(found.begin());
  return {found.rbegin(), found.rend()};
}

void stop_tree(DWORD root) {
  for (const DWORD pid : descendants(root)) {
    if (HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, pid)) {
      TerminateProcess(process, 1);
      CloseHandle(process);
    }
  }
}

// What was running, and the launcher's log lines, when a program hung.
std::string hang_report(const std::filesystem::path& program, DWORD pid, const std::filesystem::path& cwd) {
  return "run_program: " + narrow_lossy(program.filename().native()) + " (pid " + std::to_string(pid) +
         ") still running after " + std::to_string(kProgramDeadlineMs / 1000) + " s; stopped\n" + process_listing() +
         launcher_log_tails(cwd.parent_path()) + thread_backtraces(pid);
}

}  // namespace

std::unique_ptr<HostServer> start_host_server(const std::string& script, const std::vector<std::string>& args) {
  return std::make_unique<WineHostServer>(script, args);
}

std::string host_path(const std::filesystem::path& path) {
  const auto full = std::filesystem::absolute(path);
  const auto to_unix = wine_unix_file_name();
  if (!to_unix) return narrow_lossy(full.native());
  char* name = to_unix(full.c_str());
  if (!name) return narrow_lossy(full.native());
  std::string text(name);
  HeapFree(GetProcessHeap(), 0, name);
  return text;
}

std::filesystem::path make_unique_temp_dir() {
  static std::atomic<unsigned> counter{0};
  const auto base = std::filesystem::temp_directory_path();
  for (;;) {
    const auto name = "kelmora-test-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(counter++) + "-" +
                      std::to_string(GetTickCount64());
    const auto path = base / name;
    if (CreateDirectoryW(path.c_str(), nullptr)) return path;
    if (GetLastError() != ERROR_ALREADY_EXISTS) throw std::runtime_error("cannot create a temp folder");
  }
}

std::optional<std::string> get_env(const std::string& name) {
  const std::wstring wide = widen(name);
  SetLastError(ERROR_SUCCESS);
  const DWORD size = GetEnvironmentVariableW(wide.c_str(), nullptr, 0);
  if (size == 0) {
    if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::string();
  }
  std::wstring value(size, L'\0');
  const DWORD length = GetEnvironmentVariableW(wide.c_str(), value.data(), size);
  value.resize(length);
  return narrow_lossy(value);
}

void set_env(const std::string& name, const std::optional<std::string>& value) {
  const std::wstring wide = widen(name);
  if (value) SetEnvironmentVariableW(wide.c_str(), widen(*value).c_str());
  else SetEnvironmentVariableW(wide.c_str(), nullptr);
}

std::filesystem::path canonical_form(const std::filesystem::path& path) {
  return std::filesystem::path(L"\\\\?\\" + std::filesystem::canonical(path).native());
}

std::filesystem::path this_executable() {
  wchar_t buffer[32768];
  const DWORD length = GetModuleFileNameW(nullptr, buffer, 32768);
  return std::filesystem::path(std::wstring(buffer, length));
}

ProgramResult run_program(const std::filesystem::path& program, const std::vector<std::string>& args,
                          const std::filesystem::path& cwd, const std::vector<std::pair<std::string, std::string>>& env) {
  // Names never reused: wine removes a deleted file when its last handle
  // closes, which can come after the next call made one of the same name.
  static std::atomic<unsigned> calls{0};
  const std::string suffix = std::to_string(GetCurrentProcessId()) + "-" + std::to_string(calls++);
  const auto out_path = cwd / (".kelmora-test-stdout-" + suffix);
  const auto err_path = cwd / (".kelmora-test-stderr-" + suffix);
  ProgramResult result;
  // The child inherits this process's environment plus the extra variables.
  std::vector<std::pair<std::string, std::optional<std::string>>> saved;
  for (const auto& [name, value] : env) {
    saved.emplace_back(name, get_env(name));
    set_env(name, value);
  }
  HANDLE out = inheritable_file(out_path);
  HANDLE err = inheritable_file(err_path);
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE in = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0, nullptr);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in;
  startup.hStdOutput = out;
  startup.hStdError = err;
  std::wstring line = widen(platform::windows_command_line(narrow_lossy(program.native()), args));
  PROCESS_INFORMATION info{};
  // No console at all: its streams are files, and under wine a hidden console
  // means one more process (conhost) started and ended with every run.
  // A start that failed ran nothing (wine fails one now and then, see
  // cmake/toolchains/wine-run): it is made once more, and said.
  BOOL created = FALSE;
  DWORD create_error = 0;
  for (int attempt = 1; attempt <= 2 && !created; ++attempt) {
    if (attempt == 2)
      std::fprintf(stderr, "run_program: could not start %s: error %lu; starting it once more\n",
                   narrow_lossy(program.native()).c_str(), static_cast<unsigned long>(create_error));
    created = CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, DETACHED_PROCESS, nullptr,
                             cwd.c_str(), &startup, &info);
    create_error = created ? 0 : GetLastError();
  }
  CloseHandle(in);
  CloseHandle(out);
  CloseHandle(err);
  for (const auto& [name, value] : saved) set_env(name, value);
  if (created) {
    // No program a test runs takes minutes: one that does is stopped with a
    // picture of what ran, where the test's own timeout would leave none.
    if (WaitForSingleObject(info.hProcess, kProgramDeadlineMs) == WAIT_TIMEOUT) {
      result.err = read_all(err_path) + "\n" + hang_report(program, info.dwProcessId, cwd);
      stop_tree(info.dwProcessId);
      TerminateProcess(info.hProcess, 1);
      WaitForSingleObject(info.hProcess, 10000);
      CloseHandle(info.hProcess);
      CloseHandle(info.hThread);
      std::fprintf(stderr, "%s\n", result.err.c_str());
      result.out = read_all(out_path);
      result.status = -1;
      return result;
    }
    DWORD code = 0;
    GetExitCodeProcess(info.hProcess, &code);
    result.status = static_cast<int>(code);
    CloseHandle(info.hProcess);
    CloseHandle(info.hThread);
  }
  result.out = read_all(out_path);
  result.err = read_all(err_path);
  // Neither should happen; when one does, the failure says what is known.
  if (!created)
    result.err += "run_program: could not start " + narrow_lossy(program.native()) + ": error " +
                  std::to_string(create_error) + "\n";
  else if (result.status == -1)
    result.err += "run_program: " + narrow_lossy(program.filename().native()) +
                  " ended with 0xffffffff (under wine: its process died without an exit)\n" + launcher_log_tails(cwd.parent_path());
  std::filesystem::remove(out_path);
  std::filesystem::remove(err_path);
  return result;
}

CommaDecimalLocale::CommaDecimalLocale() {
  for (const char* name : {"Portuguese_Brazil.1252", "pt-BR", "German_Germany.1252"}) {
    if (std::setlocale(LC_ALL, name) == nullptr) continue;
    const lconv* numbers = std::localeconv();
    if (numbers != nullptr && std::string(numbers->decimal_point) == ",") return;
  }
  std::setlocale(LC_ALL, "C");
  error_ = "no comma-decimal locale in this C runtime";
}

CommaDecimalLocale::~CommaDecimalLocale() { std::setlocale(LC_ALL, "C"); }

bool is_link(const std::filesystem::path& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

bool make_file_link(const std::filesystem::path& target, const std::filesystem::path& link) {
  // wine 8 answers success and makes nothing: only a link that is there counts.
  return CreateSymbolicLinkW(link.c_str(), target.c_str(), SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) != 0 &&
         is_link(link);
}

HeldFile::HeldFile(const std::filesystem::path& path) {
  const HANDLE handle =
      CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle != INVALID_HANDLE_VALUE) handle_ = reinterpret_cast<std::intptr_t>(handle);
}
HeldFile::~HeldFile() {
  if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

}  // namespace kelmora::test
