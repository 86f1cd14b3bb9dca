#include "core/transfer_speed.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "core/transfer_progress.h"

namespace kelmora {
namespace {

using std::chrono::milliseconds;
using Clock = TransferSpeed::Clock;

// A transfer as a list of spans: for `lasting`, `rate` bytes/s reported in
// chunks every `every` (rate 0: nothing reported).
struct Span {
  milliseconds lasting;
  std::uint64_t rate;
  milliseconds every;
};

struct Probe {
  milliseconds at;                          // since the start
  double speed_min, speed_max;              // bytes/s
  std::optional<std::uint64_t> left_min, left_max;  // none: no time left told
};

TEST(TransferSpeed, SmoothsTheRateAndTellsTheTimeLeftOnlyWhenItMeansSomething) {
  const struct {
    const char* name;
    std::vector<Span> spans;
    std::optional<std::uint64_t> total;
    std::vector<Probe> probes;
  } cases[] = {
      {"steady 400 KB/s in 100 ms chunks, 8 MB to fetch",
       {{milliseconds(10000), 409600, milliseconds(100)}},
       8 * 1024 * 1024,
       {
           // The first seconds: the plain average so far, no time left yet.
           {milliseconds(2000), 409600 * 0.97, 409600 * 1.03, {}, {}},
           // From then on the rate, and the rest over it.
           {milliseconds(3000), 409600 * 0.97, 409600 * 1.03, 17, 19},
           {milliseconds(10000), 409600 * 0.99, 409600 * 1.01, 10, 11},
       }},
      {"the same rate in 16 ms chunks reads the same",
       {{milliseconds(10000), 409600, milliseconds(16)}},
       8 * 1024 * 1024,
       {{milliseconds(10000), 409600 * 0.99, 409600 * 1.01, 10, 11}}},
      {"the same rate in 1 s bursts reads nearly the same",
       {{milliseconds(10000), 409600, milliseconds(1000)}},
       8 * 1024 * 1024,
       {{milliseconds(10000), 409600 * 0.95, 409600 * 1.05, 10, 11}}},
      {"a first chunk counts over a whole second, not as a huge figure",
       {{milliseconds(10), 1024 * 1024 * 100, milliseconds(10)}},
       std::nullopt,
       {{milliseconds(10), 1024 * 1024 * 0.9, 1024 * 1024 * 1.25, {}, {}}}},
      {"a burst, then a stall: the figure falls, then reads 0",
       {{milliseconds(5000), 1000000, milliseconds(100)}, {milliseconds(20000), 0, milliseconds(0)}},
       100000000,
       {
           {milliseconds(5000), 1000000 * 0.97, 1000000 * 1.03, 94, 96},
           {milliseconds(6000), 650000, 780000, 120, 140},
           {milliseconds(8000), 380000, 480000, 200, 240},
           // No byte for the stall limit: 0, and no time left.
           {milliseconds(10000), 0, 0, {}, {}},
           {milliseconds(25000), 0, 0, {}, {}},
       }},
      {"unknown total: a speed, never a time left",
       {{milliseconds(10000), 409600, milliseconds(100)}},
       std::nullopt,
       {{milliseconds(10000), 409600 * 0.99, 409600 * 1.01, {}, {}}}},
      {"all bytes in: nothing left to tell",
       {{milliseconds(5000), 100000, milliseconds(100)}},
       500000,
       {{milliseconds(5000), 100000 * 0.97, 100000 * 1.03, {}, {}}}},
      {"a drip whose time left would pass 99 h",
       {{milliseconds(10000), 2, milliseconds(500)}},
       1000000000,
       {{milliseconds(10000), 1, 3, {}, {}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto t0 = Clock::now();
    TransferSpeed speed(t0);
    std::uint64_t done = 0;
    milliseconds now{0};
    std::size_t next_probe = 0;
    const auto check_probes = [&](milliseconds until) {
      while (next_probe < c.probes.size() && c.probes[next_probe].at <= until) {
        const auto& p = c.probes[next_probe++];
        SCOPED_TRACE(p.at.count());
        const auto at = t0 + p.at;
        const double got = static_cast<double>(speed.bytes_per_second(at));
        EXPECT_GE(got, p.speed_min);
        EXPECT_LE(got, p.speed_max);
        const auto left = speed.seconds_left(done, c.total, at);
        if (!p.left_min) {
          EXPECT_FALSE(left) << *left;
        } else {
          ASSERT_TRUE(left);
          EXPECT_GE(*left, *p.left_min);
          EXPECT_LE(*left, *p.left_max);
        }
      }
    };
    for (const auto& span : c.spans) {
      const milliseconds end = now + span.lasting;
      if (span.rate == 0) {
        check_probes(end);
        now = end;
        continue;
      }
      while (now < end) {
        now += span.every;
        const auto bytes = span.rate * static_cast<std::uint64_t>(span.every.count()) / 1000;
        check_probes(now - milliseconds(1));
        speed.add(bytes, t0 + now);
        done += bytes;
      }
      check_probes(now);
    }
    EXPECT_EQ(next_probe, c.probes.size());
  }
}

TEST(TransferSpeed, TextsAsThePageShowsThem) {
  const struct {
    std::uint64_t bytes_per_second;
    const char* text;
  } speeds[] = {
      {0, "0 KB/s"},          {511, "0 KB/s"},          {850 * 1024, "850 KB/s"},
      {999 * 1024, "999 KB/s"}, {1000 * 1024, "1,0 MB/s"}, {2516582, "2,4 MB/s"},
      {150 * 1024 * 1024, "150 MB/s"},
  };
  for (const auto& s : speeds) EXPECT_EQ(speed_text(s.bytes_per_second), s.text) << s.bytes_per_second;
  const struct {
    std::uint64_t seconds;
    const char* text;
  } times[] = {{0, "~ 1 s"}, {40, "~ 40 s"}, {59, "~ 59 s"}, {60, "~ 1 min"}, {150, "~ 3 min"}, {3599, "~ 60 min"},
               {3600, "~ 1 h"}, {9000, "~ 3 h"}};
  for (const auto& t : times) EXPECT_EQ(time_left_text(t.seconds), t.text) << t.seconds;
}

}  // namespace
}  // namespace kelmora

namespace kelmora {
namespace {

// While no byte comes, the last event goes out again with the speed
// falling.
TEST(TransferProgress, AStallSendsTheLastEventAgainWithAFallingSpeed) {
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<UpdateProgress> events;
  const ProgressSink sink = [&](const UpdateProgress& p) {
    std::lock_guard lock(mutex);
    events.push_back(p);
    arrived.notify_all();
  };
  {
    TransferProgress progress(sink);
    progress.received(1 << 20, 1 << 20);
    progress.emit("downloading", 10, "Baixando cliente... 10%", 1 << 20, 10 << 20);
    std::unique_lock lock(mutex);
    ASSERT_TRUE(arrived.wait_for(lock, std::chrono::seconds(20), [&] { return events.size() >= 3; }));
    for (std::size_t i = 1; i < 3; ++i) {
      EXPECT_EQ(events[i].message, "Baixando cliente... 10%");
      ASSERT_TRUE(events[i].transfer);
      EXPECT_EQ(events[i].transfer->done, 1u << 20);
      EXPECT_EQ(events[i].transfer->total, 10u << 20);
      EXPECT_LT(events[i].transfer->per_second, events[i - 1].transfer->per_second);
    }
  }
}

// A stop ends the refresher at once however it meets the refresher's wait:
// many short transfers, each stopped just as its refresher starts waiting.
TEST(TransferProgress, EveryStopEndsTheRefresher) {
  std::atomic<int> sent{0};
  const ProgressSink sink = [&](const UpdateProgress&) { ++sent; };
  for (int i = 0; i < 2000; ++i) {
    TransferProgress progress(sink);
    progress.emit("downloading", 10, "Baixando cliente... 10%", 0, 100);
    progress.stop();
  }
  EXPECT_GE(sent.load(), 2000);
}

}  // namespace
}  // namespace kelmora
