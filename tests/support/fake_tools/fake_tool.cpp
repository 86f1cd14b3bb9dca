// A stand-in for curl.exe, powershell.exe and any other program the launcher
// starts on Windows. Its name picks its environment variables
// (KELMORA_FAKE_CURL_*, KELMORA_FAKE_POWERSHELL_*, KELMORA_FAKE_PROGRAM_*):
//   LOG (shared, KELMORA_FAKE_LOG): file to which each call appends
//       "<name>\t<arg1>\t<arg2>...\n", the arguments as the C runtime read them
//   KELMORA_FAKE_RAW_LOG (shared): file to which each call appends its whole
//       command line as received (before the C runtime splits it)
//   KELMORA_FAKE_CWD_LOG (shared): file to which each call appends
//       "<current folder>\t<process id>\n"
//   KELMORA_FAKE_WHERE_LOG (shared): file to which each call appends its own
//       path as started (argv[0]), to check which copy was found
//   STDOUT, STDERR: texts to print; FLOOD: byte count printed to stderr, then
//       to stdout (more than a pipe holds)
//   DIGEST_LOG: file to which each call appends the SHA-256 of its own
//       executable file, to check which bytes ran
//   EXIT: exit code (decimal or 0x hexadecimal), 0 when unset
//   SLEEP: milliseconds to wait after printing, before anything else
//   BODY: on success, the file content to write to curl's "-o" destination or
//       PowerShell's -OutFile literal
//   KELMORA_FAKE_POWERSHELL_RUN_HANDOFF: when set, PowerShell does what the
//       launcher's installer hand-off script asks: waits 900 ms, hashes
//       $installer through a handle that shares reading only and, when it
//       matches $sha256, runs it with /S, waits for it and 2 s more, deletes
//       $cleanup; on a mismatch it deletes $cleanup at once and exits 1
//   KELMORA_FAKE_POWERSHELL_HANDOFF_GATE: with the above, the 900 ms wait
//       lasts instead until this file exists (at most 60 s), so a test acts
//       inside the pause whatever the machine's load
//   KELMORA_FAKE_HOLD (shared): a file to keep open, sharing reading only (so
//       no one may rename, replace or delete it), until the file named by
//       KELMORA_FAKE_HOLD_UNTIL exists (at most 5 minutes); the file named by
//       KELMORA_FAKE_HOLD_READY is created once it is held. Exit 3 when the
//       file cannot be opened
//   LINGER: a file name; starts a copy of this program that holds the
//       standard streams open while that file exists (at most 5 minutes)
// With neither BODY nor STDOUT set, each stands in for the real program: curl
// fetches its URL (over WinHTTP) like "curl -fL -o FILE URL", PowerShell
// does the same for Invoke-WebRequest.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/http_client.h"
#include "platform/sha256.h"
#include "platform/win32/wide_text.h"
#include "platform/win32/win32.h"

namespace {

using kelmora::platform::win32::narrow_lossy;
using kelmora::platform::win32::widen;

std::string env(const std::string& name) {
  const std::wstring wide = widen(name);
  wchar_t buffer[32768];
  const DWORD length = GetEnvironmentVariableW(wide.c_str(), buffer, 32768);
  return narrow_lossy(std::wstring_view(buffer, length));
}

std::string tool_name(const std::string& argv0) {
  std::string name = argv0.substr(argv0.find_last_of("\\/") + 1);
  if (const auto dot = name.rfind('.'); dot != std::string::npos) name.resize(dot);
  for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return name == "curl" || name == "powershell" ? name : "program";
}

std::string upper(std::string text) {
  for (auto& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

void write_stream(FILE* stream, const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

// The text of the PowerShell literal that follows `marker` in the script.
std::string literal_after(const std::string& script, const std::string& marker) {
  auto at = script.find(marker);
  if (at == std::string::npos) return {};
  at += marker.size();
  std::string text;
  for (std::size_t i = at + 1; i < script.size(); ++i) {
    if (script[i] == '\'') {
      if (i + 1 < script.size() && script[i + 1] == '\'') {
        text.push_back('\'');
        ++i;
        continue;
      }
      break;
    }
    text.push_back(script[i]);
  }
  return text;
}

// SHA-256 of what `file` reads, lowercase; empty when it cannot be read.
std::string sha256_of(HANDLE file) {
  auto hash = kelmora::platform::Sha256::create();
  if (!hash) return {};
  char buffer[65536];
  DWORD got = 0;
  while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) hash->update(buffer, got);
  const auto digest = hash->finish();
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  for (const unsigned char byte : digest) {
    text.push_back(kHex[byte >> 4]);
    text.push_back(kHex[byte & 15]);
  }
  return text;
}

// Waits until `path` exists (or, with `gone`, no longer exists), at most `limit_ms`.
void wait_for_file(const std::string& path, DWORD limit_ms, bool gone = false) {
  const std::filesystem::path until(widen(path));
  std::error_code ignored;
  for (DWORD waited = 0; waited < limit_ms && std::filesystem::exists(until, ignored) == gone; waited += 100)
    Sleep(100);
}

// Starts a copy of this program that inherits its standard streams and keeps
// them open while `until` exists, as a program a tool starts may do.
void start_lingering_copy(const std::string& until) {
  wchar_t own[32768];
  const DWORD length = GetModuleFileNameW(nullptr, own, 32768);
  SetEnvironmentVariableW(L"KELMORA_FAKE_LINGER_UNTIL", widen(until).c_str());
  std::wstring line = L"lingering-copy";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION process{};
  if (CreateProcessW(std::wstring(own, length).c_str(), line.data(), nullptr, nullptr, TRUE, DETACHED_PROCESS,
                     nullptr, nullptr, &startup, &process)) {
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  }
}

unsigned hold_file(const std::string& path) {
  const HANDLE held = CreateFileW(widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (held == INVALID_HANDLE_VALUE) return 3;
  if (const auto ready = env("KELMORA_FAKE_HOLD_READY"); !ready.empty())
    std::ofstream(std::filesystem::path(widen(ready)), std::ios::binary) << "held\n";
  wait_for_file(env("KELMORA_FAKE_HOLD_UNTIL"), 300000);
  CloseHandle(held);
  return 0;
}

// The installer hand-off script's steps (a real PowerShell's work).
unsigned run_installer_handoff(const std::string& script) {
  const std::wstring installer = widen(literal_after(script, "$installer = "));
  std::string expected = literal_after(script, "$sha256 = ");
  for (auto& c : expected) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const std::wstring cleanup = widen(literal_after(script, "$cleanup = "));
  if (const auto gate = env("KELMORA_FAKE_POWERSHELL_HANDOFF_GATE"); !gate.empty()) wait_for_file(gate, 60000);
  else Sleep(900);
  std::error_code ignored;
  const HANDLE hold = CreateFileW(installer.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  const std::string actual = hold == INVALID_HANDLE_VALUE ? std::string() : sha256_of(hold);
  if (expected.size() != 64 || actual != expected) {
    if (hold != INVALID_HANDLE_VALUE) CloseHandle(hold);
    std::filesystem::remove_all(std::filesystem::path(cleanup), ignored);
    return 1;
  }
  std::wstring command = L"\"" + installer + L"\" /S";
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  const BOOL started = CreateProcessW(installer.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                      &startup, &process);
  CloseHandle(hold);
  if (!started) return 1;
  WaitForSingleObject(process.hProcess, INFINITE);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  Sleep(2000);
  std::filesystem::remove_all(std::filesystem::path(cleanup), ignored);
  return 0;
}

// What "curl -fL -o destination url" does: the body to the file; exit 22 on
// an HTTP error status, 7 when the server cannot be reached, and no file.
// (The PowerShell stand-in gives curl's message too: only its status counts.)
unsigned fetch(const std::string& url, const std::string& destination) {
  auto client = kelmora::platform::HttpClient::create();
  if (!client) return 2;
  std::ofstream out(std::filesystem::path(widen(destination)), std::ios::binary | std::ios::trunc);
  long status = 0;
  kelmora::platform::HttpBodyReceiver receiver;
  receiver.on_head = [&](const kelmora::platform::HttpResponseHead& head) -> kelmora::Result<void> {
    status = head.status;
    if (status >= 400) return std::unexpected("HTTP error");
    return {};
  };
  receiver.on_chunk = [&](std::span<const char> chunk) -> kelmora::Result<void> {
    out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    return {};
  };
  const auto got = client->get(url, receiver);
  out.close();
  if (got) return 0;
  std::error_code ignored;
  std::filesystem::remove(std::filesystem::path(widen(destination)), ignored);
  if (status >= 400) {
    std::fprintf(stderr, "curl: (22) The requested URL returned error: %ld\n", status);
    return 22;
  }
  std::fprintf(stderr, "curl: (7) Failed to connect\n");
  return 7;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  // A lingering copy (see LINGER) only waits.
  if (const auto until = env("KELMORA_FAKE_LINGER_UNTIL"); !until.empty()) {
    wait_for_file(until, 300000, true);
    ExitProcess(0);
  }
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) args.push_back(narrow_lossy(argv[i]));
  const std::string self = argc > 0 ? narrow_lossy(argv[0]) : std::string("program");
  const std::string name = tool_name(self);
  const std::string prefix = "KELMORA_FAKE_" + upper(name) + "_";

  if (const auto log = env("KELMORA_FAKE_LOG"); !log.empty()) {
    std::string line = name;
    for (std::size_t i = 1; i < args.size(); ++i) line += "\t" + args[i];
    std::ofstream(std::filesystem::path(widen(log)), std::ios::app | std::ios::binary) << line << "\n";
  }

  if (const auto raw = env("KELMORA_FAKE_RAW_LOG"); !raw.empty())
    std::ofstream(std::filesystem::path(widen(raw)), std::ios::app | std::ios::binary)
        << narrow_lossy(GetCommandLineW()) << "\n";

  if (const auto cwd = env("KELMORA_FAKE_CWD_LOG"); !cwd.empty())
    std::ofstream(std::filesystem::path(widen(cwd)), std::ios::app | std::ios::binary)
        << narrow_lossy(std::filesystem::current_path().native()) << "\t" << GetCurrentProcessId() << "\n";

  if (const auto where = env("KELMORA_FAKE_WHERE_LOG"); !where.empty())
    std::ofstream(std::filesystem::path(widen(where)), std::ios::app | std::ios::binary) << self << "\n";

  if (const auto digests = env(prefix + "DIGEST_LOG"); !digests.empty()) {
    wchar_t own[32768];
    const DWORD length = GetModuleFileNameW(nullptr, own, 32768);
    const HANDLE image = CreateFileW(std::wstring(own, length).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    const std::string digest = image == INVALID_HANDLE_VALUE ? std::string("unreadable") : sha256_of(image);
    if (image != INVALID_HANDLE_VALUE) CloseHandle(image);
    std::ofstream(std::filesystem::path(widen(digests)), std::ios::app | std::ios::binary) << digest << "\n";
  }

  if (const auto held = env("KELMORA_FAKE_HOLD"); !held.empty()) ExitProcess(hold_file(held));
  if (const auto linger = env(prefix + "LINGER"); !linger.empty()) start_lingering_copy(linger);

  if (const auto flood = env(prefix + "FLOOD"); !flood.empty()) {
    const std::string block(std::strtoull(flood.c_str(), nullptr, 10), 'x');
    write_stream(stderr, block);
    write_stream(stdout, block);
  }
  write_stream(stdout, env(prefix + "STDOUT"));
  write_stream(stderr, env(prefix + "STDERR"));
  if (const auto sleep = env(prefix + "SLEEP"); !sleep.empty())
    Sleep(static_cast<DWORD>(std::strtoul(sleep.c_str(), nullptr, 10)));

  const auto exit_text = env(prefix + "EXIT");
  auto code = static_cast<unsigned>(std::strtoul(exit_text.c_str(), nullptr, 0));
  const bool scripted = !env(prefix + "BODY").empty() || !env(prefix + "STDOUT").empty() || !exit_text.empty();
  if (!scripted && name == "curl" && args.size() >= 3 && args[args.size() - 3] == "-o") {
    ExitProcess(fetch(args.back(), args[args.size() - 2]));
  }
  if (!scripted && name == "powershell" && !args.empty() && args.back().find("Invoke-WebRequest") != std::string::npos)
    ExitProcess(fetch(literal_after(args.back(), "-Uri "), literal_after(args.back(), "-OutFile ")) == 0 ? 0 : 1);

  if (name == "powershell" && !env("KELMORA_FAKE_POWERSHELL_RUN_HANDOFF").empty() && !args.empty() &&
      args.back().find("-ArgumentList '/S'") != std::string::npos)
    ExitProcess(run_installer_handoff(args.back()));
  if (code == 0) {
    std::string destination;
    if (name == "curl") {
      for (std::size_t i = 1; i + 1 < args.size(); ++i)
        if (args[i] == "-o") destination = args[i + 1];
    } else if (name == "powershell" && !args.empty()) {
      destination = literal_after(args.back(), "-OutFile ");
    }
    if (const auto body = env(prefix + "BODY"); !destination.empty() && !body.empty())
      std::ofstream(std::filesystem::path(widen(destination)), std::ios::binary | std::ios::trunc) << body;
  }
  ExitProcess(code);
}
