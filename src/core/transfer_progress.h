#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "core/progress.h"
#include "core/transfer_speed.h"

namespace kelmora {

// The events of one transfer. Each carries the transfer's figures; while no
// event comes (a stall, a pause between attempts) the last one is sent again
// every second with a fresh speed, so the figure falls instead of freezing.
// Events go out under one lock, so they keep their order whichever thread
// sends them; none is sent once stop() returned or the object is gone.
class TransferProgress {
 public:
  static constexpr std::chrono::seconds kRefreshEvery{1};

  explicit TransferProgress(const ProgressSink& sink);
  ~TransferProgress();
  TransferProgress(const TransferProgress&) = delete;
  TransferProgress& operator=(const TransferProgress&) = delete;

  // `bytes` came over the wire: the speed and downloaded() count them,
  // whatever becomes of them later. `done` is the count the events report
  // from now on.
  void received(std::uint64_t bytes, std::uint64_t done);
  std::uint64_t downloaded() const;

  // An event with the figures: `done` of `total` (none when unknown). A last
  // one (the transfer ended) is not sent again.
  enum class Repeat { WhileIdle, Never };
  void emit(std::string_view phase, std::uint8_t percent, std::string_view message, std::uint64_t done,
            std::optional<std::uint64_t> total, Repeat repeat = Repeat::WhileIdle);
  // An event without figures (no bytes move); it ends the refreshes.
  void emit_plain(std::string_view phase, std::uint8_t percent, std::string_view message);
  // No event after this.
  void stop();

 private:
  struct Last {
    std::string phase;
    std::uint8_t percent = 0;
    std::string message;
    std::optional<std::uint64_t> total;
  };
  void send_locked(TransferSpeed::Clock::time_point now);
  void refresh();

  const ProgressSink& sink_;
  mutable std::mutex mutex_;
  // A plain condition variable and flag: MinGW's std::stop_token can lose
  // the wake-up that ends a wait tied to it, and the join then never returns.
  std::condition_variable wake_;
  TransferSpeed speed_;
  std::uint64_t downloaded_ = 0;
  std::uint64_t done_ = 0;
  std::optional<Last> last_;  // the event to send again, none before the first or after a plain one
  TransferSpeed::Clock::time_point last_sent_;
  bool stopped_ = false;
  std::thread refresher_;  // joined by stop(), which the destructor calls
};

}  // namespace kelmora
