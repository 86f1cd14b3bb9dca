#pragma once

#include <functional>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

namespace kelmora {

// Work started at once on a thread of its own and taken when it is needed,
// so that it overlaps what the caller does meanwhile (a download). With no
// thread to be had it runs in take(). The destructor waits for it.
//
// A plain thread joined once: no stop token or semaphore, whose wake-ups
// MinGW's C++ library can lose.
template <typename T>
class SideTask {
 public:
  explicit SideTask(std::function<T()> work) : work_(std::move(work)) {
    try {
      thread_ = std::thread([this] { value_.emplace(work_()); });
    } catch (const std::system_error&) {
      // Runs in take() instead.
    }
  }
  SideTask(const SideTask&) = delete;
  SideTask& operator=(const SideTask&) = delete;
  ~SideTask() {
    if (thread_.joinable()) thread_.join();
  }

  T& take() {
    if (thread_.joinable()) thread_.join();
    if (!value_) value_.emplace(work_());
    return *value_;
  }

 private:
  std::function<T()> work_;
  std::optional<T> value_;
  std::thread thread_;
};

}  // namespace kelmora
