#pragma once

#include <string_view>

#include "shell/page_table.h"
#include "shell/webview2/webview2_com.h"

namespace kelmora::shell::webview2 {

// Answers one request of the page's origin from the page table. Every such
// request gets an answer (404 for a path not in the table, 500 when the
// request cannot be read or the body not made): one left unanswered would go
// on to the network.
void answer_page_request(ICoreWebView2Environment& environment, ICoreWebView2WebResourceRequestedEventArgs& args,
                         const PageTable& table, std::string_view origin);

}  // namespace kelmora::shell::webview2
