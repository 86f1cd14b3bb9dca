#pragma once

#include <cstddef>

#include "core/json_stream.h"

namespace kelmora::json {

// How far the quick reader got: the whole document, every event handed on;
// or a stop after `events` events, at anything it leaves to the library.
struct QuickRead {
  bool finished = false;
  std::size_t events = 0;
};

// Reads the common form of a document (objects, arrays, strings with the
// short escapes, integers of up to 18 digits, literals) at the speed of a
// scan. The events it hands on are always the first ones the library would
// hand on for the same bytes, at the same positions, so that the library
// can take over from the document's start after a stop.
QuickRead read_quickly(TextSource& source, StreamHandler& handler);

}  // namespace kelmora::json
