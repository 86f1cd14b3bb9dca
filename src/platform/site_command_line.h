#pragma once

#include <string>
#include <string_view>

namespace kelmora::platform {

// The cmd.exe command line that opens `url` with the default handler:
//   cmd.exe /C start "" ^"<url>^"
// Every character cmd would act on (^ & | < > ( ) % !) carries a caret, so
// the interpreter runs nothing but "start"; the escaped quotes reach "start"
// as the quotes around one address. A '"' or a control character inside
// the address cannot live between those quotes and is percent-encoded, as a
// browser would send it anyway.
std::string open_site_command_line(std::string_view url);

}  // namespace kelmora::platform
