#include "shell/bridge_message.h"

#include <gtest/gtest.h>

namespace kelmora::shell {
namespace {

TEST(BridgeMessage, ParsesEachKind) {
  auto command = parse_bridge_request(R"({"kind":"command","name":"get_launcher_config"})");
  ASSERT_TRUE(command) << command.error();
  EXPECT_EQ(command->kind, BridgeRequest::Kind::command);
  EXPECT_EQ(command->name, "get_launcher_config");
  EXPECT_EQ(command->args, Json::object());
  EXPECT_EQ(required_permission(*command), "command:get_launcher_config");

  auto window = parse_bridge_request(R"({"kind":"window","name":"set_size","args":{"width":1440,"height":900}})");
  ASSERT_TRUE(window);
  EXPECT_EQ(window->args["width"], 1440);
  EXPECT_EQ(required_permission(*window), "window:set_size");

  auto listen = parse_bridge_request(R"({"kind":"listen","name":"client-update-progress","args":null})");
  ASSERT_TRUE(listen);
  EXPECT_EQ(required_permission(*listen), "event:listen");
  auto unlisten = parse_bridge_request(R"({"kind":"unlisten","name":"client-update-progress"})");
  ASSERT_TRUE(unlisten);
  EXPECT_EQ(required_permission(*unlisten), "event:unlisten");
}

TEST(BridgeMessage, MalformedMessagesAreRejected) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "not a JSON object"},
      {"[1,2]", "not a JSON object"},
      {"{\"kind\":\"command\"", "not a JSON object"},
      {R"({"name":"x"})", "kind must be a string"},
      {R"({"kind":3,"name":"x"})", "kind must be a string"},
      {R"({"kind":"command"})", "name must be a non-empty string"},
      {R"({"kind":"command","name":""})", "name must be a non-empty string"},
      {R"({"kind":"command","name":["x"]})", "name must be a non-empty string"},
      {R"({"kind":"eval","name":"x"})", "unknown kind eval"},
      {R"({"kind":"command","name":"x","args":[1]})", "args must be an object"},
  };
  for (const auto& [json, cause] : cases) {
    auto parsed = parse_bridge_request(json);
    ASSERT_FALSE(parsed) << json;
    EXPECT_EQ(parsed.error(), std::string("Invalid bridge message: ") + cause) << json;
  }
}

TEST(BridgeMessage, WindowOperationsCheckTheirArguments) {
  auto size = parse_window_operation("set_size", Json{{"width", 1439.6}, {"height", 900}});
  ASSERT_TRUE(size);
  ASSERT_TRUE(std::holds_alternative<SetSize>(*size));
  EXPECT_EQ(std::get<SetSize>(*size).width, 1440);
  EXPECT_EQ(std::get<SetSize>(*size).height, 900);

  for (const Json& args : {Json::object(), Json{{"width", 300}}, Json{{"width", "300"}, {"height", 300}},
                           Json{{"width", 0}, {"height", 300}}, Json{{"width", -5}, {"height", 300}},
                           Json{{"width", 300}, {"height", 1e9}}})
    EXPECT_FALSE(parse_window_operation("set_size", args)) << args.dump();

  EXPECT_TRUE(std::holds_alternative<Center>(*parse_window_operation("center", Json::object())));
  EXPECT_TRUE(std::holds_alternative<Minimize>(*parse_window_operation("minimize", Json::object())));
  EXPECT_TRUE(std::holds_alternative<ToggleMaximize>(*parse_window_operation("toggle_maximize", Json::object())));
  EXPECT_TRUE(std::holds_alternative<StartDragging>(*parse_window_operation("start_dragging", Json::object())));
  EXPECT_TRUE(std::holds_alternative<CloseWindow>(*parse_window_operation("close", Json::object())));
  auto unknown = parse_window_operation("set_position", Json::object());
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "Unknown window operation: set_position");
}

TEST(BridgeMessage, RepliesAndEventsAreJson) {
  EXPECT_EQ(reply_text(Json{{"environment", "production"}}), R"({"ok":{"environment":"production"}})");
  EXPECT_EQ(reply_text(Json(nullptr)), R"({"ok":null})");
  EXPECT_EQ(reply_text(fail("Failed to open site", "quote \" and \\")),
            R"({"error":"Failed to open site: quote \" and \\"})");

  UpdateProgress progress{"checking", 5, "Verificando atualizacoes...\");alert(1);//", {}};
  EXPECT_EQ(event_delivery_script("client-update-progress", to_json(progress)),
            "window.__kelmoraShellDeliver__ && window.__kelmoraShellDeliver__(\"client-update-progress\", "
            "{\"phase\":\"checking\",\"percent\":5,\"message\":\"Verificando atualizacoes...\\\");alert(1);//\"});");

  // While bytes move: the figures after the three fields, the unknown ones left out.
  UpdateProgress moving{"downloading", 42, "Baixando cliente... 42%", TransferFigures{420, 1000, 300, 2}};
  EXPECT_EQ(to_json(moving).dump(), R"({"phase":"downloading","percent":42,"message":"Baixando cliente... 42%",)"
                                    R"("bytesDone":420,"bytesTotal":1000,"bytesPerSecond":300,"secondsLeft":2})");
  moving.transfer = TransferFigures{420, std::nullopt, 0, std::nullopt};
  EXPECT_EQ(to_json(moving).dump(), R"({"phase":"downloading","percent":42,"message":"Baixando cliente... 42%",)"
                                    R"("bytesDone":420,"bytesPerSecond":0})");
}

}  // namespace
}  // namespace kelmora::shell
