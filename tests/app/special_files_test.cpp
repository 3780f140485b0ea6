// Special files (FIFOs) where the real program expects regular ones: in
// Claude Code's store, a transcript or a title that is a FIFO is passed
// over, and no request waits for a writer that never comes.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "support/server_process.hpp"
#include "session_browser.hpp"

namespace tidewharf::special_files_test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing_support::Browser;
using testing_support::FakeAgents;
using testing_support::read_until_loaded;
using testing_support::result_of;
using testing_support::ServerProcess;
using testing_support::whole_document;

void make_fifo(const fs::path& path) {
  fs::create_directories(path.parent_path());
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << path;
}

TEST(SpecialFiles, FifosInClaudeCodesStoreAreNeverWaitedFor) {
  FakeAgents fakes;
  fakes.environment.set("TIDEWHARF_CODEX", (fakes.scratch.path / "no-such-codex").string());
  const fs::path project = fakes.scratch.path / "claude" / "projects" / "p";
  const fs::path work = fakes.scratch.path / "work";
  fs::create_directories(work);
  // A transcript that is a FIFO, and a saved conversation whose title file
  // is one.
  const std::string piped = "1b4e28ba-2fa1-4d3b-8c9e-0a1b2c3d4e5f";
  const std::string titled = "6fa459ea-ee8a-4ca4-894e-db77e160355e";
  make_fifo(project / (piped + ".jsonl"));
  std::ofstream(project / (titled + ".jsonl"))
      << json{{"type", "user"}, {"uuid", "u1"}, {"sessionId", titled}, {"cwd", work.string()},
              {"message", {{"role", "user"}, {"content", "hello"}}}}.dump()
      << "\n";
  make_fifo(project / titled / "custom-title.json");

  ServerProcess server({"--port", "0"});
  const std::uint16_t port = server.port();
  ASSERT_NE(port, 0) << server.log();
  Browser browser(port);
  // More listings than the blocking pool has threads: each would hold one.
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    json listing = result_of(browser.call("get_sessions", json::object()));
    ASSERT_TRUE(listing.is_object()) << server.log();
    EXPECT_EQ(listing["errors"], json::array());
    ASSERT_EQ(listing["sessions"].size(), 1u) << listing.dump();
    EXPECT_EQ(listing["sessions"][0]["session_id"], "claude-code/" + titled);
    EXPECT_EQ(listing["sessions"][0]["title"], "hello");
  }
  EXPECT_EQ(result_of(browser.call("get_agents", json::object())), json::array({"claude-code"}));

  // Opening the conversation reads the same title file.
  const std::string session_id = "claude-code/" + titled;
  EXPECT_EQ(browser.call("session.subscribe", {{"session_id", session_id}})["result"], json({{"success", true}}));
  json document = whole_document(browser.next(), session_id);
  read_until_loaded(browser, document);
  EXPECT_EQ(document["threads"][titled]["error"], nullptr) << document.dump();
  EXPECT_EQ(document["threads"][titled]["messages"].size(), 1u) << document.dump();

  // A file read for the browser that is a FIFO is refused, not waited for.
  const fs::path fifo = work / "pipe.txt";
  make_fifo(fifo);
  json read = browser.call_past_patches(
      "session.read_file", {{"session_id", session_id}, {"thread_id", titled}, {"path", fifo.string()}});
  EXPECT_EQ(read.value("error", json()).value("message", ""), "The path does not identify a regular file.")
      << read.dump();
}

}  // namespace
}  // namespace tidewharf::special_files_test
