#pragma once

#include <webkit2/webkit2.h>

#include "shell/page_table.h"

namespace kelmora::shell::gtk {

// The page's origin: every page file is served as kelmora://app/<path>.
inline constexpr const char* kPageScheme = "kelmora";
inline constexpr const char* kPageOrigin = "kelmora://app";

// Serves `table` under the page scheme of `context`, from memory only.
void register_page_scheme(WebKitWebContext* context, const PageTable& table);

}  // namespace kelmora::shell::gtk
