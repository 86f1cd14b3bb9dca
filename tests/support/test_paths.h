#pragma once

// Where the built programs and the source tree's fixtures are. The paths are
// compiled into test_paths.cpp alone, so every other test object is the same
// in any checkout and a shared compiler cache can reuse it.
namespace kelmora::test {

const char* cli_path();           // the built kelmora-cli
const char* support_dir();        // tests/support in the source tree
const char* locale_dir();         // the comma-decimal locale built for tests
const char* page_fixture_dir();   // tests/shell/page_fixture
const char* fake_tool_path();     // the Windows fake program (empty elsewhere)

}  // namespace kelmora::test
