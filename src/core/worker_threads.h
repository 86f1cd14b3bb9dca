#pragma once

#include <cstddef>
#include <functional>

namespace kelmora {

// Runs `work` on this thread and on up to `threads - 1` more, and returns
// once every run has returned. Where the system gives no more threads, fewer
// run, so `work` must take its share from a queue common to all runs: any
// number of runs then finishes it.
void run_on_threads(std::size_t threads, const std::function<void()>& work);

// One thread per core, at least one.
std::size_t core_count();

}  // namespace kelmora
