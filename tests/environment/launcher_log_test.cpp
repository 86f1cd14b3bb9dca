/*
 * Checks that append_log and log_failure add stamped lines to launcher.log in the parent of the
 * folder named by KELMORA_CLIENT_DIR, creating missing folders, and that lines from several
 * threads don't mix.
 */
#include "environment/launcher_log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

namespace kelmora {
namespace {

using test::ScopedEnv;
using test::TempDir;

TEST(LauncherLog, AppendsStampedLinesCreatingTheFolders) {
  TempDir tmp;
  ScopedEnv dir("KELMORA_CLIENT_DIR", (tmp / "a" / "b" / "client").string());
  append_log("first");
  // The line break inside the message is written as it is, so one entry can span two lines and its
  // second line has no stamp.
  log_failure("update failed", "two\nlines");
  const auto text = test::read_text(tmp / "a" / "b" / "launcher.log");
  EXPECT_TRUE(std::regex_match(text, std::regex(R"(\[[1-9][0-9]*\] first\n\[[1-9][0-9]*\] update failed: two\nlines\n)")))
      << text;
}

TEST(LauncherLog, WritesNothingWithoutADataFolder) {
  // The root has no folder above it to hold the log.
  ScopedEnv dir("KELMORA_CLIENT_DIR", "/");
  append_log("lost");  // must not throw or crash
  SUCCEED();
}

TEST(LauncherLog, LinesFromManyThreadsStayWhole) {
  TempDir tmp;
  ScopedEnv dir("KELMORA_CLIENT_DIR", (tmp / "client").string());
  // Long lines make it likelier that writes which aren't kept apart show up as a broken line.
  const std::string payload(2000, 'x');
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) append_log("t" + std::to_string(t) + " " + payload);
    });
  for (auto& th : threads) th.join();
  std::istringstream lines(test::read_text(tmp / "launcher.log"));
  std::string line;
  int count = 0;
  const std::regex whole(R"(\[\d+\] t\d x{2000})");
  while (std::getline(lines, line)) {
    EXPECT_TRUE(std::regex_match(line, whole));
    ++count;
  }
  // 8 threads with 50 lines each.
  EXPECT_EQ(count, 400);
}

}  // namespace
}  // namespace kelmora
