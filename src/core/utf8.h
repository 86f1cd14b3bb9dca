#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kelmora {

bool is_valid_utf8(std::string_view bytes);

// The check of is_valid_utf8 over bytes that arrive in pieces, such as a
// file read through a buffer: a sequence may be split between two pieces.
class Utf8Checker {
 public:
  // False once the bytes so far cannot be the start of valid UTF-8.
  bool add(std::string_view piece);
  // Valid, with no sequence left unfinished.
  bool valid_at_end() const { return valid_ && pending_size_ == 0; }

 private:
  char pending_[4] = {};
  std::size_t pending_size_ = 0;
  bool valid_ = true;
};

// Invalid sequences become U+FFFD, as display texts and tool output need.
std::string utf8_lossy(std::string_view bytes);

}  // namespace kelmora
