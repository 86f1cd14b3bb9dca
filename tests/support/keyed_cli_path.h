#pragma once

// Apart from test_paths.h, so that the many tests including that one do not
// depend on this program.
namespace kelmora::test {

// kelmora-cli built with a test key compiled in (tests/trust).
const char* keyed_cli_path();

}  // namespace kelmora::test
