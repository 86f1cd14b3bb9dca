/*
 * Sends a transfer's events and repeats the last one from a thread of its own while no new one
 * comes. emit() stores the event in last_ for refresh() to send again. mutex_ stays held while the
 * sink runs, so the sink must not call back into the object. The sink is kept by reference and
 * must outlive it.
 */
#include "core/transfer_progress.h"

#include <system_error>

namespace kelmora {

TransferProgress::TransferProgress(const ProgressSink& sink)
    : sink_(sink), speed_(TransferSpeed::Clock::now()), last_sent_(TransferSpeed::Clock::now()) {
  if (!sink_) return;
  try {
    refresher_ = std::thread([this] { refresh(); });
  } catch (const std::system_error&) {
    // No thread to be had: the figures then move with the events only.
  }
}

TransferProgress::~TransferProgress() { stop(); }

void TransferProgress::received(std::uint64_t bytes, std::uint64_t done) {
  std::lock_guard lock(mutex_);
  downloaded_ += bytes;
  // Set, not added: done_ may go back, while downloaded_ only grows.
  done_ = done;
  speed_.add(bytes, TransferSpeed::Clock::now());
}

std::uint64_t TransferProgress::downloaded() const {
  std::lock_guard lock(mutex_);
  return downloaded_;
}

void TransferProgress::emit(std::string_view phase, std::uint8_t percent, std::string_view message,
                            std::uint64_t done, std::optional<std::uint64_t> total, Repeat repeat) {
  std::lock_guard lock(mutex_);
  if (stopped_) return;
  done_ = done;
  last_ = Last{std::string(phase), percent, std::string(message), total};
  send_locked(TransferSpeed::Clock::now());
  if (repeat == Repeat::Never) last_.reset();
}

void TransferProgress::emit_plain(std::string_view phase, std::uint8_t percent, std::string_view message) {
  std::lock_guard lock(mutex_);
  if (stopped_) return;
  last_.reset();
  emit_progress(sink_, phase, percent, message);
}

void TransferProgress::stop() {
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
  }
  wake_.notify_all();
  // Joined after the lock is released, because refresh() needs it to wake up and leave.
  if (refresher_.joinable()) refresher_.join();
}

// The caller holds mutex_ and has made sure that last_ is set.
void TransferProgress::send_locked(TransferSpeed::Clock::time_point now) {
  TransferFigures figures;
  figures.done = done_;
  figures.total = last_->total;
  figures.per_second = speed_.bytes_per_second(now);
  figures.seconds_left = speed_.seconds_left(done_, last_->total, now);
  last_sent_ = now;
  emit_progress(sink_, last_->phase, last_->percent, last_->message, figures);
}

void TransferProgress::refresh() {
  std::unique_lock lock(mutex_);
  while (!stopped_) {
    const auto due = last_ ? last_sent_ + kRefreshEvery : TransferSpeed::Clock::now() + kRefreshEvery;
    // Woken only by the stop; otherwise at the time due.
    if (wake_.wait_until(lock, due, [this] { return stopped_; })) break;
    const auto now = TransferSpeed::Clock::now();
    // An event sent during the wait moves last_sent_: with events at 0 s and 0.6 s, the wake at 1
    // s sends nothing and the next is due at 1.6 s.
    if (last_ && now >= last_sent_ + kRefreshEvery) send_locked(now);
  }
}

}  // namespace kelmora
