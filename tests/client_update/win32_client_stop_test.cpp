// Stopping a running client on Windows, natively: real processes started
// from copies of the fake tool, one in the install folder, one elsewhere.
#include <gmock/gmock.h>
#include "support/test_paths.h"
#include <gtest/gtest.h>

#include <string>

#include "client_update/client_stop.h"
#include "client_update/release_fixture.h"
#include "platform/filesystem.h"
#include "platform/running_processes.h"
#include "platform/win32/win32.h"
#include "support/temp_dir.h"

namespace kelmora {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A copy of the fake tool named otclient.exe waits 60 s once started.
class RunningCopy {
 public:
  explicit RunningCopy(const fs::path& program) {
    std::wstring line = L"\"" + program.native() + L"\"";
    // No console and no streams of ours: under wine a hidden console is a
    // conhost process holding the test's output open, and one whose client is
    // ended this soon may never go, so the test would never be seen to end.
    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    HANDLE null = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                              OPEN_EXISTING, 0, nullptr);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = startup.hStdOutput = startup.hStdError = null;
    const BOOL created = CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, DETACHED_PROCESS, nullptr,
                                       nullptr, &startup, &info_);
    if (null != INVALID_HANDLE_VALUE) CloseHandle(null);
    if (created) {
      CloseHandle(info_.hThread);
      // The snapshot shows its image once it runs: wait for that, not a while.
      for (int waited = 0; waited < 500 && !listed_with_image(); ++waited) Sleep(20);
    }
  }
  ~RunningCopy() {
    if (info_.hProcess == nullptr) return;
    TerminateProcess(info_.hProcess, 0);
    CloseHandle(info_.hProcess);
  }
  RunningCopy(const RunningCopy&) = delete;
  RunningCopy& operator=(const RunningCopy&) = delete;

  bool started() const { return info_.hProcess != nullptr; }
  // Ended within `ms`.
  bool ends_within(DWORD ms) const { return WaitForSingleObject(info_.hProcess, ms) == WAIT_OBJECT_0; }

 private:
  bool listed_with_image() const {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return false;
    bool listed = false;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more && !listed; more = Process32NextW(snapshot, &entry))
      listed = entry.th32ProcessID == info_.dwProcessId;
    CloseHandle(snapshot);
    wchar_t image[32768];
    DWORD size = 32768;
    return listed && QueryFullProcessImageNameW(info_.hProcess, 0, image, &size) && size > 0;
  }

  PROCESS_INFORMATION info_{};
};

TEST(Win32StopRunningClient, StopsOnlyTheInstalledExecutableThenPauses) {
  test::TempDir dir;
  test::ScopedEnv sleep("KELMORA_FAKE_PROGRAM_SLEEP", "60000");
  for (const char* folder : {"client", "elsewhere"}) {
    ASSERT_TRUE(platform::create_directories(dir / folder));
    ASSERT_TRUE(platform::copy_file(::kelmora::test::fake_tool_path(), dir / folder / "otclient.exe"));
  }
  RunningCopy installed(dir / "client" / "otclient.exe");
  RunningCopy other(dir / "elsewhere" / "otclient.exe");
  ASSERT_TRUE(installed.started());
  ASSERT_TRUE(other.started());

  test::Recorder recorder;
  test::ScopedPauses pauses{recorder};
  // Written with other letter case and a detour: the full paths still match.
  stop_running_client(dir / "CLIENT" / ".." / "Client" / "OTCLIENT.EXE");
  EXPECT_TRUE(installed.ends_within(5000));
  EXPECT_FALSE(other.ends_within(0));
  EXPECT_THAT(recorder.pauses_ms, ElementsAre(900));

  // Nothing left to stop: no pause.
  recorder.pauses_ms.clear();
  stop_running_client(dir / "client" / "otclient.exe");
  EXPECT_THAT(recorder.pauses_ms, IsEmpty());
  EXPECT_FALSE(other.ends_within(0));
  const auto none = platform::stop_processes_running(dir / "missing" / "otclient.exe");
  ASSERT_TRUE(none) << none.error();
  EXPECT_EQ(*none, 0u);
}

}  // namespace
}  // namespace kelmora
