/*
 * Resolves program names and starts child processes that inherit only a chosen set of handles.
 * Both launchers first call find_program, then open NUL handles and build an InheritList, which
 * must outlive the CreateProcessW call. run_captured adds pipes and polls them on the calling
 * thread until the child has ended and its output is drained, or a limit is reached.
 * spawn_detached_command_line sends the output to NUL instead and returns the process id without
 * waiting.
 */
#include "platform/win32/process_runner.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "platform/command_watch.h"
#include "platform/environment_variables.h"
#include "platform/filesystem.h"
#include "platform/os_error.h"
#include "platform/win32/program_search.h"
#include "platform/windows_command_line.h"
#include "platform/win32/wide_text.h"
#include "platform/win32/win32.h"

namespace kelmora::platform::win32 {
namespace {

class Handle {
 public:
  Handle() = default;
  // CreateFileW reports failure as INVALID_HANDLE_VALUE, other calls as null; folding both into
  // null lets one test cover them.
  explicit Handle(HANDLE h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { reset(); }
  HANDLE get() const { return h_; }
  // For calls that write a handle through a pointer. Use it only while empty, as a handle already
  // held would be overwritten without being closed.
  HANDLE* out() { return &h_; }
  void reset() {
    if (h_ != nullptr) CloseHandle(h_);
    h_ = nullptr;
  }

 private:
  HANDLE h_ = nullptr;
};

std::string folder_text(UINT (*query)(LPWSTR, UINT)) {
  wchar_t buffer[MAX_PATH + 1];
  const UINT length = query(buffer, MAX_PATH + 1);
  // On success the query returns the length without the terminator; a result above MAX_PATH is the
  // size it would have needed, so the buffer holds no usable text.
  if (length == 0 || length > MAX_PATH) return {};
  return narrow_lossy(std::wstring_view(buffer, length));
}

UINT system_folder(LPWSTR buffer, UINT size) { return GetSystemDirectoryW(buffer, size); }
UINT windows_folder(LPWSTR buffer, UINT size) { return GetWindowsDirectoryW(buffer, size); }

bool is_file(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// A program the child started may hold its output open after the child ends;
// that output is read this long at most, then left.
constexpr ULONGLONG kOutputTailMs = 2000;
// Room in each pipe, so a child printing between two reads rarely waits.
constexpr DWORD kPipeBufferSize = 64 * 1024;

// Reads what is waiting in the pipe without blocking. False once the pipe
// has ended (every writer gone) or cannot be read.
bool read_waiting(HANDLE pipe, std::string& sink) {
  char buffer[16384];
  for (;;) {
    DWORD available = 0;
    if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) return false;
    if (available == 0) return true;
    DWORD got = 0;
    // Asking for no more than the peek reported keeps ReadFile from waiting. With 40000 bytes
    // waiting, the 16384-byte buffer needs at least three rounds.
    if (!ReadFile(pipe, buffer, std::min<DWORD>(available, sizeof buffer), &got, nullptr) || got == 0) return false;
    keep_output(sink, std::string_view(buffer, got));
  }
}

Handle null_device(DWORD access) {
  // The handle must be inheritable itself: being named in an InheritList does not make it so.
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  return Handle(CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable, OPEN_EXISTING, 0, nullptr));
}

// Limits what a child inherits to exactly the given handles.
class InheritList {
 public:
  explicit InheritList(std::vector<HANDLE> handles) : handles_(std::move(handles)) {
    SIZE_T size = 0;
    // This first call is expected to fail; it only reports how many bytes the list needs.
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_.resize(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
    if (InitializeProcThreadAttributeList(list, 1, 0, &size)) {
      ready_ = UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                         handles_.size() * sizeof(HANDLE), nullptr, nullptr) != FALSE;
      // The destructor deletes the list only when ready_ is set, so a half-built one is cleaned up
      // here.
      if (!ready_) DeleteProcThreadAttributeList(list);
    }
  }
  InheritList(const InheritList&) = delete;
  InheritList& operator=(const InheritList&) = delete;
  ~InheritList() {
    if (ready_) DeleteProcThreadAttributeList(get());
  }
  bool ready() const { return ready_; }
  LPPROC_THREAD_ATTRIBUTE_LIST get() { return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data()); }

 private:
  // The attribute list stores a pointer to this array, not a copy, so the array has to live as
  // long as the list.
  std::vector<HANDLE> handles_;
  std::vector<unsigned char> storage_;
  bool ready_ = false;
};

// Start-up information that gives the child these three standard handles.
STARTUPINFOEXW startup_with(HANDLE in, HANDLE out, HANDLE err, InheritList& inherit) {
  STARTUPINFOEXW startup{};
  // The size of the whole extended structure, as EXTENDED_STARTUPINFO_PRESENT requires; the plain
  // STARTUPINFOW size would not cover lpAttributeList.
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = in;
  startup.StartupInfo.hStdOutput = out;
  startup.StartupInfo.hStdError = err;
  startup.lpAttributeList = inherit.get();
  return startup;
}

Result<void> make_pipe(Handle& read_end, Handle& write_end) {
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  if (!CreatePipe(read_end.out(), write_end.out(), &inheritable, kPipeBufferSize)) return fail(last_os_error_text());
  // Only the child's end is inherited.
  SetHandleInformation(read_end.get(), HANDLE_FLAG_INHERIT, 0);
  return {};
}

}  // namespace

Result<std::wstring> find_program(std::string_view program) {
  std::wstring name = widen(program);
  // Returned as given, without an added extension or an existence check, so a wrong path only
  // shows when CreateProcessW fails.
  if (has_folder_part(program)) return name;
  // CreateProcess's own rule: a name without an extension gets ".exe".
  const auto dot = program.rfind('.');
  // "tool" becomes "tool.exe", while "tool.v2" already has a dot and stays as it is.
  if (dot == std::string_view::npos) name += L".exe";

  std::string launcher_folder;
  if (auto exe = executable_path()) launcher_folder = display_text(exe->parent_path());
  const auto path_variable = environment_variable("PATH").value_or("");
  for (const auto& folder :
       program_search_folders(launcher_folder, folder_text(system_folder), folder_text(windows_folder), path_variable)) {
    std::wstring candidate = widen(folder);
    if (candidate.back() != L'\\' && candidate.back() != L'/') candidate += L'\\';
    candidate += name;
    // The first match wins, so the order of the folders decides between programs of the same name.
    if (is_file(candidate)) return candidate;
  }
  return fail(os_error_text(ERROR_FILE_NOT_FOUND));
}

// Fails only when the program cannot be set up or started. A non-zero exit code, or a stop by the
// bounds, comes back inside CapturedRun for the caller to judge.
Result<CapturedRun> run_captured(std::string_view program, std::span<const std::string> args, ErrorStream err,
                                 const CommandBounds& bounds) {
  auto resolved = find_program(program);
  if (!resolved) return Failure(std::move(resolved.error()));

  Handle null_in = null_device(GENERIC_READ);
  Handle null_out = null_device(GENERIC_WRITE);
  if (null_in.get() == nullptr || null_out.get() == nullptr) return fail(last_os_error_text());
  Handle out_read, out_write, err_read, err_write;
  KELMORA_TRY_STATUS(make_pipe(out_read, out_write));
  if (err == ErrorStream::Capture) KELMORA_TRY_STATUS(make_pipe(err_read, err_write));
  // Without capture the child's errors go to NUL and run.err stays empty.
  HANDLE child_err = err == ErrorStream::Capture ? err_write.get() : null_out.get();

  // The child inherits exactly its three standard handles, nothing else of ours.
  InheritList inherit({null_in.get(), out_write.get(), child_err});
  if (!inherit.ready()) return fail(last_os_error_text());

  STARTUPINFOEXW startup = startup_with(null_in.get(), out_write.get(), child_err, inherit);

  // CreateProcessW may write into the command line, so it needs a mutable buffer of its own.
  std::wstring command_line = widen(windows_command_line(narrow_lossy(*resolved), args));
  PROCESS_INFORMATION info{};
  const BOOL created =
      CreateProcessW(resolved->c_str(), command_line.data(), nullptr, nullptr, TRUE,
                     CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr, &startup.StartupInfo, &info);
  if (!created) return fail(last_os_error_text());
  Handle process(info.hProcess);
  Handle thread(info.hThread);
  // Our copies of the child's ends go, so the pipes end when the child does.
  out_write.reset();
  // Does nothing when errors are not captured, as no pipe was made.
  err_write.reset();

  // One thread reads both pipes between short waits on the program, so no
  // read can block past the program's end or its bounds.
  CapturedRun run;
  const CommandWatch watch(bounds);
  const auto interval = static_cast<DWORD>(CommandWatch::kInterval.count());
  bool out_open = true;
  bool err_open = err == ErrorStream::Capture;
  // Empty while the program runs; once set, the loop only drains what is left in the pipes.
  std::optional<ULONGLONG> ended_at;
  for (;;) {
    // Emptying the pipes before each wait frees a child that is blocked on a full one.
    if (out_open) out_open = read_waiting(out_read.get(), run.out);
    if (err_open) err_open = read_waiting(err_read.get(), run.err);
    if (!ended_at) {
      if (watch.bounded()) {
        if (auto reason = watch.stop_reason()) {
          // Output read so far is kept. The exit code 1 set below looks like an ordinary failure,
          // so this field is what tells a stop apart.
          run.stopped = std::move(reason);
          TerminateProcess(process.get(), 1);
          break;
        }
      }
      // The wait also paces the loop. Any result but a timeout, a failed wait included, counts as
      // the end, and the next round still reads what was printed just before it.
      if (WaitForSingleObject(process.get(), interval) != WAIT_TIMEOUT) ended_at = GetTickCount64();
    } else {
      if (!out_open && !err_open) break;
      // If the program ended at tick 10000 and another process still holds a pipe, reading stops
      // once the tick count passes 12000.
      if (GetTickCount64() - *ended_at > kOutputTailMs) break;
      Sleep(interval);
    }
  }

  // A terminated program ends at once; the wait still has a limit.
  WaitForSingleObject(process.get(), ended_at ? 0 : 10000);
  DWORD code = 0;
  GetExitCodeProcess(process.get(), &code);
  run.exit_code = code;
  return run;
}

}  // namespace kelmora::platform::win32

namespace kelmora::platform::win32 {

// The command line is passed on whole, so the caller must already have quoted it and put the
// program name first; `program` only selects the executable.
Result<std::uint64_t> spawn_detached_command_line(std::string_view program, const std::string& command_line,
                                                  const std::optional<std::filesystem::path>& working_dir,
                                                  bool hide_console) {
  auto resolved = find_program(program);
  if (!resolved) return Failure(std::move(resolved.error()));
  Handle null_in = null_device(GENERIC_READ);
  Handle null_out = null_device(GENERIC_WRITE);
  if (null_in.get() == nullptr || null_out.get() == nullptr) return fail(last_os_error_text());
  // NUL for writing serves both output and error, so it is listed once.
  InheritList inherit({null_in.get(), null_out.get()});
  if (!inherit.ready()) return fail(last_os_error_text());

  STARTUPINFOEXW startup = startup_with(null_in.get(), null_out.get(), null_out.get(), inherit);

  std::wstring line = widen(command_line);
  // In its own process group the child does not receive a Ctrl+C meant for ours.
  const DWORD flags = EXTENDED_STARTUPINFO_PRESENT | CREATE_NEW_PROCESS_GROUP | (hide_console ? CREATE_NO_WINDOW : 0);
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(resolved->c_str(), line.data(), nullptr, nullptr, TRUE, flags, nullptr,
                      working_dir ? working_dir->c_str() : nullptr, &startup.StartupInfo, &info))
    return fail(last_os_error_text());
  // Closing these handles does not end the child. Nothing holds the process afterwards, so Windows
  // may reuse the returned id once it has exited.
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  return std::uint64_t{info.dwProcessId};
}

}  // namespace kelmora::platform::win32
