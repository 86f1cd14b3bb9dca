#pragma once

#include <cstdio>
#include <mutex>
#include <string>

#include "core/progress.h"

namespace kelmora::cli {

// One line and a flush.
void print_line(std::FILE* out, const std::string& line);

// Progress of the update commands: with --json one stdout line per event;
// otherwise for people, a redrawn bar on a terminal, plain lines on stderr.
class ProgressPrinter {
 public:
  explicit ProgressPrinter(bool json);

  void operator()(const UpdateProgress& p);
  // Ends a bar's line.
  void finish();

 private:
  bool json_;
  bool terminal_;
  bool dirty_ = false;
  std::mutex mutex_;
};

}  // namespace kelmora::cli
