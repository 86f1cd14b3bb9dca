// libFuzzer target: any text posted by the page: the bridge request (kind,
// name, arguments, window operations) and the message id WebView2 shells
// read. Errors are fine; an error without a text, a crash or an exception
// escaping are not.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_support.h"
#include "shell/bridge_message.h"
#include "shell/web_message.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kelmora;
  using namespace kelmora::shell;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  auto request = parse_bridge_request(text);
  fuzz::expect_described(request);
  if (request) {
    (void)required_permission(*request);
    if (request->kind == BridgeRequest::Kind::window)
      fuzz::expect_described(parse_window_operation(request->name, request->args));
    // Replies carry what the page sent back to it.
    (void)reply_text(Json(request->name));
    (void)event_delivery_script(request->name, request->args);
  }
  if (auto id = web_message_id(text)) (void)web_message_reply(*id, Json(nullptr));
  return 0;
}
