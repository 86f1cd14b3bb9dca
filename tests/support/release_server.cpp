/*
 * Runs the Python release server as a child process and steers it over HTTP. Requests to targets
 * starting with "/__" go through control, which returns the reply as text for the other methods to
 * parse. A port of 0 means the server did not start.
 */
#include "support/release_server.h"
#include "support/test_paths.h"

#include "platform/http_client.h"
#include "support/platform_skip.h"

namespace kelmora::test {
ReleaseServer::ReleaseServer(const std::filesystem::path& root)
    : process_(start_host_server(std::string(::kelmora::test::support_dir()) + "/release_server.py",
                                 {host_path(root), "--lifetime", "600"})),
      port_(process_ ? process_->port() : 0) {}

ReleaseServer::~ReleaseServer() {
  // Under wine the server is not this process's child: ask it to go.
  if (port_ != 0 && kOnWindows) control("/__quit");
}

std::string ReleaseServer::url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

// The result of the request is dropped, so a failed call gives an empty body, or whatever part had
// arrived.
std::string ReleaseServer::control(std::string_view target) const {
  auto client = platform::HttpClient::create();
  std::string body;
  if (!client) return body;
  platform::HttpBodyReceiver receiver;
  receiver.on_head = [](const platform::HttpResponseHead&) -> Result<void> { return {}; };
  receiver.on_chunk = [&](std::span<const char> chunk) -> Result<void> {
    body.append(chunk.data(), chunk.size());
    return {};
  };
  (void)client->get(url(target), receiver);
  return body;
}

void ReleaseServer::arm_fault(std::string_view path, std::string_view kind, int times) const {
  std::string encoded;
  // A bare '+' in a query is commonly decoded as a space, so it is sent as %2B. Other characters
  // go unescaped, and path and kind must already suit a URL.
  for (const char c : kind) encoded += c == '+' ? std::string("%2B") : std::string(1, c);
  std::string target = "/__fault?path=" + std::string(path) + "&kind=" + encoded;
  if (times >= 0) target += "&times=" + std::to_string(times);
  control(target);
}

std::vector<std::string> ReleaseServer::requests() const {
  std::vector<std::string> lines;
  const std::string body = control("/__requests");
  std::size_t start = 0;
  // Only text ended by a newline counts as a line: "a\nb\n" gives "a" and "b".
  for (std::size_t nl; (nl = body.find('\n', start)) != std::string::npos; start = nl + 1)
    lines.push_back(body.substr(start, nl - start));
  return lines;
}

std::uint64_t ReleaseServer::bytes_served(std::string_view path) const {
  // The leading zero turns an empty reply into 0 instead of an exception from stoull, and leaves
  // numbers alone: "0123" reads as 123.
  return std::stoull("0" + control(path.empty() ? std::string("/__bytes") : "/__bytes?path=" + std::string(path)));
}

void ReleaseServer::clear() const { control("/__clear"); }

}  // namespace kelmora::test
