/*
 * Exercises CommandHandler inside the test process, with stub bodies standing in for the real
 * updates, and checks the answers, the log file and how long the workers live. Tests that need a
 * stub put it into the fixture's bodies first and then build the handler from them. The call()
 * helper starts a command, blocks until its answer arrives and then waits for the worker to
 * finish, so what the worker wrote can be read afterwards without locks. The client folder is set
 * to a temporary one, and launcher.log appears beside it.
 */
#include "app/command_handler.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <thread>

#include "support/temp_dir.h"

namespace kelmora {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using test::ScopedEnv;
using test::TempDir;

// Turns the callback interface into a plain call. The name has to be one the handler accepts,
// because get() waits without a timeout for the callback to run.
Answer call(CommandHandler& handler, std::string_view name, const CallContext& context = {}) {
  std::promise<Answer> promise;
  auto future = promise.get_future();
  EXPECT_TRUE(handler.handle(name, context, [&](Answer a) { promise.set_value(std::move(a)); }));
  auto answer = future.get();
  // get() can return while the worker is still inside set_value(). Waiting here keeps the promise,
  // which the callback holds by reference, alive until the worker is done with it.
  handler.wait_idle();
  return answer;
}

class CommandHandlerTest : public ::testing::Test {
 protected:
  // Declared first because the next member builds its value from it; members are destroyed in
  // reverse, so the folder goes last.
  TempDir tmp;
  ScopedEnv dir{"KELMORA_CLIENT_DIR", (tmp / "client").string()};
  CommandBodies bodies = default_command_bodies();
};

TEST_F(CommandHandlerTest, ConfigAnswerKeepsKeyOrder) {
  CommandHandler handler(bodies);
  auto answer = call(handler, "get_launcher_config");
  ASSERT_TRUE(answer) << answer.error();
  std::vector<std::string> keys;
  // The keys are collected in the order the object yields them, so moving a key fails the test
  // even when every value is right.
  for (auto it = answer->begin(); it != answer->end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"environment", "siteUrl", "loginEndpoint", "serverHost", "loginPort",
                                            "gamePort", "protocol", "updateManifestUrl", "updatePackageUrl",
                                            "clientInstallDir", "clientExecutable"}));
  EXPECT_TRUE((*answer)["loginPort"].is_number_unsigned());
}

TEST_F(CommandHandlerTest, UnknownNamesAreLeftToTheShell) {
  CommandHandler handler(bodies);
  bool answered = false;
  // A false return means the callback is not run at all; the caller has to deal with the name
  // itself.
  EXPECT_FALSE(handler.handle("set_position", {}, [&](Answer) { answered = true; }));
  EXPECT_FALSE(answered);
  // Names are matched with their exact letter case.
  EXPECT_FALSE(CommandHandler::is_command("Update_Client"));
}

TEST_F(CommandHandlerTest, UpdateFailureIsLoggedAndPointsAtTheLog) {
  bodies.update_client = [](const ProgressSink&) -> Result<ClientUpdateResult> { return fail("boom: X"); };
  bodies.update_launcher = [](const ProgressSink&) -> Result<LauncherUpdateResult> { return fail("L"); };
  CommandHandler handler(bodies);
  // The log lies in the folder that contains the client folder, not inside the client folder.
  const std::string log = (tmp / "launcher.log").string();

  auto client = call(handler, "update_client");
  ASSERT_FALSE(client);
  // The answer is the error, ". Log: " and the path. The log line carries the bare error behind a
  // prefix of its own, without the path.
  EXPECT_EQ(client.error(), "boom: X. Log: " + log);
  auto launcher = call(handler, "update_launcher");
  ASSERT_FALSE(launcher);
  EXPECT_EQ(launcher.error(), "L. Log: " + log);

  const auto text = test::read_text(log);
  // The stamp before "]" varies, so the match starts at its end and runs to the newline, which
  // shows that nothing was added to the error.
  EXPECT_THAT(text, HasSubstr("] update failed: boom: X\n"));
  EXPECT_THAT(text, HasSubstr("] launcher update failed: L\n"));
}

TEST_F(CommandHandlerTest, FailureWithoutDataFolderNamesWhy) {
  // Replaces the fixture's value for this test. The root has no folder above it, so there is no
  // place for the log, and the reason takes the place of the path in the answer.
  ScopedEnv root("KELMORA_CLIENT_DIR", "/");
  bodies.update_client = [](const ProgressSink&) -> Result<ClientUpdateResult> { return fail("E"); };
  CommandHandler handler(bodies);
  auto answer = call(handler, "update_client");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "E. Log: Launcher data directory not found");
}

TEST_F(CommandHandlerTest, InternalFailureIsNotLogged) {
  bodies.update_client = [](const ProgressSink&) -> Result<ClientUpdateResult> {
    // A thrown exception becomes an answer with its own prefix and is not logged, unlike an error
    // that the body returns. Left to escape a std::thread, it would end the process.
    throw std::runtime_error("index out of range");
  };
  // An int has no what() text, so only the prefix of the answer is checked below.
  bodies.update_launcher = [](const ProgressSink&) -> Result<LauncherUpdateResult> { throw 42; };
  CommandHandler handler(bodies);
  auto client = call(handler, "update_client");
  ASSERT_FALSE(client);
  EXPECT_EQ(client.error(), "Falha interna do atualizador: index out of range");
  auto launcher = call(handler, "update_launcher");
  ASSERT_FALSE(launcher);
  EXPECT_THAT(launcher.error(), ::testing::StartsWith("Falha interna do atualizador do launcher: "));
  EXPECT_FALSE(std::filesystem::exists(tmp / "launcher.log"));
}

TEST_F(CommandHandlerTest, UpdateAnswerAndProgressAsJson) {
  bodies.update_client = [](const ProgressSink& progress) -> Result<ClientUpdateResult> {
    emit_progress(progress, "checking", 5, "Verificando atualizacoes...");
    return ClientUpdateResult{true, "1.0", "/c", "Cliente baixado e instalado."};
  };
  CommandHandler handler(bodies);
  std::vector<std::string> events;
  CallContext context;
  // Runs while the command is being carried out. Reading events after call() returns is free of a
  // race because call() has waited for the worker.
  context.progress = [&](const UpdateProgress& p) { events.push_back(dump_json(to_json(p))); };
  auto answer = call(handler, "update_client", context);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(dump_json(*answer),
            R"({"changed":true,"clientVersion":"1.0","installDir":"/c","message":"Cliente baixado e instalado."})");
  EXPECT_EQ(events, (std::vector<std::string>{
                        R"({"phase":"checking","percent":5,"message":"Verificando atualizacoes..."})"}));
}

TEST_F(CommandHandlerTest, CloseLauncher) {
  CommandHandler handler(bodies);
  // A context without a close_window callback is not an error: there is nothing to close and the
  // answer is null.
  auto no_window = call(handler, "close_launcher");
  ASSERT_TRUE(no_window);
  EXPECT_TRUE(no_window->is_null());

  CallContext refusing;
  refusing.close_window = []() -> Result<void> { return fail("window is gone"); };
  auto refused = call(handler, "close_launcher", refusing);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Failed to close launcher: window is gone");
}

// Libraries free their per-thread state (OpenSSL's error queue, say) as the
// thread ends; the CLI ends the process right after wait_idle(), so that end
// must be over by then, or the state is left behind as a leak.
TEST_F(CommandHandlerTest, WaitIdleOutlastsTheWorkersOwnEnd) {
  // Static because a local struct's member functions cannot use automatic variables of the
  // enclosing function, and atomic because worker threads raise it while the test reads it.
  static std::atomic<int> ended{0};
  struct SlowThreadState {
    ~SlowThreadState() {
      // The delay widens the gap between answer and thread end. If wait_idle() returned as soon as
      // the answer was out, the count would still be 0 at the first check.
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      ++ended;
    }
  };
  bodies.update_client = [](const ProgressSink&) -> Result<ClientUpdateResult> {
    // Constructed when the body runs on the worker, hence destroyed when that thread ends, after
    // the answer has been produced.
    thread_local SlowThreadState state;
    (void)state;
    return ClientUpdateResult{};
  };
  CommandHandler handler(bodies);
  ASSERT_TRUE(call(handler, "update_client"));
  EXPECT_EQ(ended, 1);
  // The second call finds the first worker answered and reaps it.
  ASSERT_TRUE(call(handler, "update_client"));
  // Reaching 2 also shows that the second call ran on a thread of its own.
  EXPECT_EQ(ended, 2);
}

// The launcher's handler can go while an update runs (its window failed);
// the worker still answers.
TEST_F(CommandHandlerTest, WorkerOutlivesItsHandler) {
  std::promise<void> go;
  // A shared_future keeps the lambda copyable; a plain std::future can only be moved.
  bodies.update_client = [gate = go.get_future().share()](const ProgressSink&) -> Result<ClientUpdateResult> {
    gate.wait();
    return ClientUpdateResult{true, "2.0", "/c", "ok"};
  };
  // The callback shares ownership of the promise, so it stays valid for as long as the worker may
  // still use it.
  auto answered = std::make_shared<std::promise<Answer>>();
  auto answer = answered->get_future();
  {
    // The handler is destroyed at the end of this block while the worker is held at the gate. Its
    // destructor must not wait for the worker, since the gate opens only afterwards and the test
    // would hang.
    CommandHandler handler(bodies);
    ASSERT_TRUE(handler.handle("update_client", {}, [answered](Answer a) { answered->set_value(std::move(a)); }));
  }
  go.set_value();
  auto result = answer.get();
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ((*result)["clientVersion"], "2.0");
}

TEST(EmitProgress, NeverFailsItsCaller) {
  // Covers both ways a sink can go wrong: a listener that throws, and an empty sink, which must be
  // skipped because calling an empty std::function throws.
  ProgressSink throwing = [](const UpdateProgress&) { throw std::runtime_error("listener gone"); };
  emit_progress(throwing, "ready", 100, "Cliente atualizado.");
  emit_progress(ProgressSink{}, "ready", 100, "x");
  SUCCEED();
}

}  // namespace
}  // namespace kelmora
