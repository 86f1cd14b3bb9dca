// A test that overruns ctest's timeout is killed with its output unwritten
// (a pipe is buffered whole) and no picture of what it waited for. So the
// output is unbuffered, and a test still running well before that timeout
// prints the processes that are running, the launcher logs it can see and,
// under wine, where each of its threads waits.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>

#include "platform/win32/win32.h"
#include "support/test_os.h"
#include "support/win32/diagnostics.h"

namespace kelmora::test {
namespace {

// ctest stops a test at 300 s; KELMORA_TEST_WATCHDOG_SECONDS tries the
// report out sooner.
std::chrono::seconds report_after() {
  const auto seconds = get_env("KELMORA_TEST_WATCHDOG_SECONDS");
  const int value = seconds ? std::atoi(seconds->c_str()) : 0;
  return std::chrono::seconds(value > 0 ? value : 240);
}

class Watchdog final : public ::testing::EmptyTestEventListener {
 public:
  ~Watchdog() override { stop(); }

  void OnTestStart(const ::testing::TestInfo& info) override {
    stop();
    std::string name = std::string(info.test_suite_name()) + "." + info.name();
    running_ = true;
    thread_ = std::thread([this, name = std::move(name)] {
      std::unique_lock lock(mutex_);
      const auto after = report_after();
      if (ended_.wait_for(lock, after, [this] { return !running_; })) return;
      std::string report = "watchdog: " + name + " still running after " + std::to_string(after.count()) +
                           " s\n" + process_listing();
      // This process's temporary folders hold the logs of what it ran.
      const std::string own = "kelmora-test-" + std::to_string(GetCurrentProcessId()) + "-";
      std::error_code ignored;
      for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::temp_directory_path(ignored), ignored))
        if (entry.path().filename().string().starts_with(own)) report += launcher_log_tails(entry.path());
      std::fprintf(stderr, "%s", report.c_str());
      std::fflush(stderr);
      std::fprintf(stderr, "%s", thread_backtraces(GetCurrentProcessId()).c_str());
      std::fflush(stderr);
    });
  }
  void OnTestEnd(const ::testing::TestInfo&) override { stop(); }

 private:
  void stop() {
    {
      std::lock_guard lock(mutex_);
      running_ = false;
    }
    ended_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  std::mutex mutex_;
  std::condition_variable ended_;
  bool running_ = false;
  std::thread thread_;
};

const bool kInstalled = [] {
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  // wine-run shows wine's errors for this program only; what it starts
  // writes only its own output.
  SetEnvironmentVariableW(L"WINEDEBUG", L"-all");
  ::testing::UnitTest::GetInstance()->listeners().Append(new Watchdog);
  return true;
}();

}  // namespace
}  // namespace kelmora::test
