#include "core/worker_threads.h"

#include <algorithm>
#include <system_error>
#include <thread>
#include <vector>

namespace kelmora {

void run_on_threads(std::size_t threads, const std::function<void()>& work) {
  std::vector<std::jthread> helpers;
  try {
    for (std::size_t i = 1; i < threads; ++i) helpers.emplace_back(work);
  } catch (const std::system_error&) {
    // No more threads to be had: the ones started and this one share it.
  }
  work();
}

std::size_t core_count() { return std::max(1u, std::thread::hardware_concurrency()); }

}  // namespace kelmora
