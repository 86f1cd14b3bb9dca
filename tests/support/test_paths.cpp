#include "support/test_paths.h"

#include "support/keyed_cli_path.h"

#ifndef KELMORA_FAKE_TOOL_PATH
#define KELMORA_FAKE_TOOL_PATH ""
#endif

namespace kelmora::test {

const char* cli_path() { return KELMORA_CLI_PATH; }
const char* keyed_cli_path() { return KELMORA_KEYED_CLI_PATH; }
const char* support_dir() { return KELMORA_TEST_SUPPORT_DIR; }
const char* locale_dir() { return KELMORA_TEST_LOCALE_DIR; }
const char* page_fixture_dir() { return KELMORA_PAGE_FIXTURE_DIR; }
const char* fake_tool_path() { return KELMORA_FAKE_TOOL_PATH; }

}  // namespace kelmora::test
