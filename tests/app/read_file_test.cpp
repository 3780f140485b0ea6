// session.read_file through dispatch_request: the parameter checks on the
// server's thread and the reading task, against a session in the table and
// a directory of files.

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "app/dispatch_request.hpp"
#include "app/read_file.hpp"
#include "app/session_table.hpp"
#include "session/close_session.hpp"
#include "session/publish_patch.hpp"
#include "session/session_document.hpp"
#include "support/run_async.hpp"
#include "support/temporary_directory.hpp"

namespace tidewharf::read_file_test {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// Who asks and what the thread holds.
struct Reader {
  // A json value instead of a string, so that a case can also store null, an empty string or a
  // number as the working directory.
  json cwd;                 // the main thread's cwd in the document
  bool subscribed = true;   // whether the requesting connection subscribes
};

// Gives each test a root with two sibling directories: "work", which most cases use as the
// thread's working directory, and "outside", which can be reached from it only by leaving it.
class ReadFileTest : public testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(directory() / "sub");
    fs::create_directories(root_ / "outside");
  }
  void TearDown() override {
    // The table does not belong to the fixture, so a session left in it could be found by the next
    // test, which uses the same ID.
    session_table().clear();
  }

  fs::path directory() const { return root_ / "work"; }

  // The length comes from the view and the stream is binary, so zero bytes and line ends reach the
  // file unchanged. The parent directory must already exist.
  void write(const fs::path& path, std::string_view bytes) const {
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }

  // Dispatches one session.read_file frame for session codex/conv from a
  // connection and returns every text the connection received for it.
  std::vector<std::string> dispatch(const json& frame, const Reader& setup) const {
    // The lambda captures by reference. That holds because run_async hands back the finished
    // result, so frame and setup outlive the coroutine.
    return testing_support::run_async([&]() -> Task<std::vector<std::string>> {
      auto session = share_session(*create_session_document(Agent::Codex, "conv"));
      // Only the thread "conv" is given this directory; a request that names another thread does
      // not get it.
      session->document["threads"]["conv"]["cwd"] = setup.cwd;
      insert_session(session);
      auto [connection, outgoing] = open_client_connection();
      auto [other, other_outgoing] = open_client_connection();
      // The session gets one subscriber either way. With subscribed false it is the other
      // connection, so the case tests who subscribed and not merely whether anyone did.
      add_subscriber(*session, setup.subscribed ? connection : other);
      // Empties the queue of anything sent during setup, so that the texts collected below belong
      // to the frame alone.
      while (outgoing.try_receive()) {
      }

      dispatch_request(connection, frame.dump());
      std::vector<std::string> texts;
      // Only a request with an id is owed a reply. Waiting here after a notification could suspend
      // the test with nothing to wake it, so a notification just has its queue looked at once.
      if (frame.contains("id")) {
        auto reply = co_await outgoing.receive();
        if (reply) texts.push_back(**reply);
      }
      while (auto more = outgoing.try_receive()) texts.push_back(**more);
      // Lets one test dispatch many times: the next call inserts a new codex/conv with its own cwd
      // and subscriber.
      remove_session_entries(*session);
      co_return texts;
    });
  }

  json reply(const json& params, const Reader& setup) const {
    auto texts = dispatch({{"jsonrpc", "2.0"}, {"id", 1}, {"method", "session.read_file"}, {"params", params}},
                          setup);
    // Catches a second reply as well as a missing one. When there is none, the null returned below
    // has no "error" member, so error_of reports "no error: null" instead of crashing.
    EXPECT_EQ(texts.size(), 1u) << params.dump();
    return texts.empty() ? json() : json::parse(texts[0]);
  }

  // Everything but the path is valid here, so the outcome depends on the path and the file alone.
  json read(const std::string& path) const {
    return reply({{"session_id", "codex/conv"}, {"thread_id", "conv"}, {"path", path}},
                 Reader{directory().string()});
  }

  // Must stay declared before root_, which is initialized from its path; members are initialized
  // in order of declaration.
  testing_support::TemporaryDirectory scratch_{"tidewharf-read-file"};
  const fs::path root_ = scratch_.path;
};

// A reply without an error yields a text that matches no expected message, so the caller's
// comparison fails and shows the whole reply. A wrong code is reported without stopping the test.
std::string error_of(const json& reply, int code) {
  if (!reply.contains("error")) return "no error: " + reply.dump();
  EXPECT_EQ(reply["error"]["code"], code) << reply.dump();
  return reply["error"]["message"];
}

TEST_F(ReadFileTest, ParametersAreCheckedInOrderBeforeTheSessionIsUsed) {
  const Reader subscribed{directory().string()};
  struct Case {
    json params;
    Reader setup;
    std::string failure;
  };
  // The cases follow the order of the checks: session_id, thread_id, path, the form of the ID, its
  // agent, the open session, the subscription. Where several things are wrong, the earliest check
  // must answer: with session_id 5, thread_id 5 and an empty path, only session_id is named.
  const std::vector<Case> cases = {
      {json::object(), subscribed, "Supply session_id as a string."},
      {{{"session_id", 5}, {"thread_id", 5}, {"path", ""}}, subscribed, "Supply session_id as a string."},
      {{{"session_id", "codex/conv"}, {"path", "a"}}, subscribed, "Supply thread_id as a string."},
      {{{"session_id", "codex/conv"}, {"thread_id", nullptr}, {"path", "a"}}, subscribed,
       "Supply thread_id as a string."},
      {{{"session_id", "codex/conv"}, {"thread_id", "conv"}}, subscribed, "Supply a nonempty path."},
      {{{"session_id", "codex/conv"}, {"thread_id", "conv"}, {"path", 1}}, subscribed, "Supply a nonempty path."},
      // The empty path is refused before the id is even parsed.
      {{{"session_id", "nonsense"}, {"thread_id", "conv"}, {"path", ""}}, subscribed, "Supply a nonempty path."},
      {{{"session_id", "nonsense"}, {"thread_id", "conv"}, {"path", "a"}}, subscribed,
       "The session ID must contain an agent ID and a conversation ID."},
      {{{"session_id", "copilot/conv"}, {"thread_id", "conv"}, {"path", "a"}}, subscribed,
       "Only Codex and Claude Code are supported."},
      {{{"session_id", "codex/other"}, {"thread_id", "conv"}, {"path", "a"}}, subscribed,
       "The session is not open."},
      {{{"session_id", "codex/conv"}, {"thread_id", "conv"}, {"path", "a"}}, Reader{directory().string(), false},
       "Subscribe to the session before reading its files."},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of(reply(c.params, c.setup), -32602), c.failure) << c.params.dump();

  // No params at all reads like an empty object.
  auto texts = dispatch({{"jsonrpc", "2.0"}, {"id", 1}, {"method", "session.read_file"}}, subscribed);
  ASSERT_EQ(texts.size(), 1u);
  // Compares the raw text, so the order of the members and the absence of others are checked too.
  EXPECT_EQ(texts[0],
            R"({"error":{"code":-32602,"message":"Supply session_id as a string."},"id":1,"jsonrpc":"2.0"})");
}

TEST_F(ReadFileTest, ThreadsWithoutAUsableWorkingDirectoryAreRefusedByTheRead) {
  const json good = {{"session_id", "codex/conv"}, {"thread_id", "conv"}, {"path", "a.txt"}};
  json other_thread = good;
  other_thread["thread_id"] = "missing";
  // The code -32000, unlike the -32602 of the parameter checks, shows that these requests passed
  // those checks. In the last case "conv" has a good directory, so the main thread's must not
  // stand in for that of an unknown thread. The file a.txt is never created; accepting a directory
  // would give a different message.
  const std::pair<json, Reader> cases[] = {
      {good, Reader{nullptr}},
      {good, Reader{""}},
      {good, Reader{42}},
      {other_thread, Reader{directory().string()}},
  };
  for (const auto& [params, setup] : cases) {
    EXPECT_EQ(error_of(reply(params, setup), -32000), "The thread's working directory is unavailable.")
        << params.dump() << " " << setup.cwd.dump();
  }
}

TEST_F(ReadFileTest, NotificationsAreDroppedWithoutReadingOrReplying) {
  // The empty path would earn an error if the frame had an id; without one, even that must not be
  // sent.
  auto texts = dispatch({{"jsonrpc", "2.0"},
                         {"method", "session.read_file"},
                         {"params", {{"session_id", "codex/conv"}, {"thread_id", "conv"}, {"path", ""}}}},
                        Reader{directory().string()});
  EXPECT_TRUE(texts.empty());
}

TEST_F(ReadFileTest, ReplyHoldsTheBytesInBase64AndTheirMediaType) {
  write(directory() / "hello.txt", "hello");
  auto texts = dispatch({{"jsonrpc", "2.0"},
                         {"id", "r1"},
                         {"method", "session.read_file"},
                         {"params", {{"session_id", "codex/conv"}, {"thread_id", "conv"}, {"path", "hello.txt"}}}},
                        Reader{directory().string()});
  ASSERT_EQ(texts.size(), 1u);
  // The string id comes back as a string. The five bytes of "hello" fill one group of three and
  // leave two, hence eight characters with one "=".
  EXPECT_EQ(texts[0],
            R"({"id":"r1","jsonrpc":"2.0","result":{"data_base64":"aGVsbG8=","mime_type":"text/plain;charset=utf-8"}})");
}

TEST_F(ReadFileTest, MediaTypeComesFromTheExtensionForImagesAndFromTheContentOtherwise) {
  // The explicit length keeps the two zero bytes; built from the literal alone, the string would
  // end after eight bytes.
  const std::string png("\x89PNG\r\n\x1a\n\0\0", 10);
  struct Case {
    std::string name;
    std::string bytes;
    std::string mime_type;
    std::string base64;
  };
  // Image extensions decide regardless of case and content, so "hello" in a.jpg is image/jpeg. For
  // other names, valid UTF-8 without a zero byte is text, and an empty file counts as text. The
  // lone byte e9 in latin1.md is not valid UTF-8, and nul.txt is valid but holds a zero byte, so
  // both are application/octet-stream.
  const std::vector<Case> cases = {
      {"Picture.PNG", png, "image/png", "iVBORw0KGgoAAA=="},
      {"picture.txt", png, "application/octet-stream", "iVBORw0KGgoAAA=="},
      {"a.jpg", "hello", "image/jpeg", "aGVsbG8="},
      {"a.JPEG", "x", "image/jpeg", "eA=="},
      {"a.gif", "x", "image/gif", "eA=="},
      {"a.webp", "x", "image/webp", "eA=="},
      {"a.Svg", "x", "image/svg+xml", "eA=="},
      {"a.avif", "x", "image/avif", "eA=="},
      {"a.png.txt", "x", "text/plain;charset=utf-8", "eA=="},
      {"empty", "", "text/plain;charset=utf-8", ""},
      {"utf8.md", "h\xc3\xa9llo\n", "text/plain;charset=utf-8", "aMOpbGxvCg=="},
      {"latin1.md", "caf\xe9", "application/octet-stream", "Y2Fm6Q=="},
      {"nul.txt", std::string("a\0b", 3), "application/octet-stream", "YQBi"},
      // A leading dot does not start an extension.
      {".gitignore", "build/\n", "text/plain;charset=utf-8", "YnVpbGQvCg=="},
      {".png", "x", "text/plain;charset=utf-8", "eA=="},
      {"trailing.", std::string("\0", 1), "application/octet-stream", "AA=="},
  };
  for (const Case& c : cases) write(directory() / c.name, c.bytes);
  for (const Case& c : cases) {
    auto answer = read(c.name);
    ASSERT_TRUE(answer.contains("result")) << c.name << " " << answer.dump();
    EXPECT_EQ(answer["result"], (json{{"data_base64", c.base64}, {"mime_type", c.mime_type}})) << c.name;
  }

  // A link is typed by the name of the file it leads to.
  fs::create_symlink("utf8.md", directory() / "link.png");
  // The link's own extension would have given image/png.
  EXPECT_EQ(read("link.png")["result"]["mime_type"], "text/plain;charset=utf-8");
}

TEST_F(ReadFileTest, PathsResolveAgainstTheWorkingDirectoryWithoutConfinement) {
  write(root_ / "outside" / "far.txt", "hello");
  // An absolute path replaces the working directory. The last path needs the "sub" made in SetUp:
  // it goes from work/sub up two levels to the root, then into "outside".
  for (const std::string& path :
       {(root_ / "outside" / "far.txt").string(), std::string("../outside/far.txt"), std::string("sub/../../outside/far.txt")}) {
    EXPECT_EQ(read(path)["result"]["data_base64"], "aGVsbG8=") << path;
  }
}

TEST_F(ReadFileTest, FilesThatCannotBeReadGiveTheirFailure) {
  ASSERT_EQ(::mkfifo((directory() / "pipe").c_str(), 0600), 0);
  write(directory() / "a.txt", "x");
  struct Case {
    std::string path;
    std::string failure;
  };
  // Failures reported by the system carry its message after the fixed text; the refusal of
  // anything but a regular file has none. The name with the zero byte is ten bytes long, and cut
  // at that byte it would be a.txt, which exists.
  const std::vector<Case> cases = {
      {"missing.txt", "Could not find the file.: No such file or directory"},
      {"a.txt/b", "Could not find the file.: Not a directory"},
      // The system would stop reading the name at the zero byte.
      {std::string("a.txt\0.png", 10), "Could not find the file.: Invalid argument"},
      {"sub", "The path does not identify a regular file."},
      {".", "The path does not identify a regular file."},
      // Reading a pipe could wait forever.
      {"pipe", "The path does not identify a regular file."},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of(read(c.path), -32000), c.failure) << c.path;

  // Root may read a file whatever its permission bits, so the case would not fail for it. For
  // others the file is still found, and only opening it is denied.
  if (::geteuid() != 0) {
    write(directory() / "secret.txt", "x");
    fs::permissions(directory() / "secret.txt", fs::perms::none);
    EXPECT_EQ(error_of(read("secret.txt"), -32000), "Could not open the file.: Permission denied");
  }
}

TEST_F(ReadFileTest, TheLimitIsTenMillionBytes) {
  // Sparse files: the size is what counts, not the blocks on disk.
  const std::pair<const char*, std::uintmax_t> files[] = {{"exact.bin", 10'000'000}, {"over.bin", 10'000'001}};
  for (const auto& [name, size] : files) {
    // Creates the file first, because resize_file works only on one that exists.
    write(directory() / name, "");
    fs::resize_file(directory() / name, size);
  }

  auto exact = read("exact.bin");
  // Cuts the message short, as a full dump would print over 13 million characters.
  ASSERT_TRUE(exact.contains("result")) << exact.dump().substr(0, 200);
  const auto& data = exact["result"]["data_base64"].get_ref<const std::string&>();
  // 10,000,000 bytes are 3,333,333 groups of three and one byte over, so 3,333,334 groups of four
  // characters: 13,333,336.
  ASSERT_EQ(data.size(), 13'333'336u);
  // Zero bytes encode as "A", so the first other character must be the padding, two from the end.
  EXPECT_EQ(data.find_first_not_of('A'), data.size() - 2);
  EXPECT_EQ(data.substr(data.size() - 4), "AA==");
  EXPECT_EQ(exact["result"]["mime_type"], "application/octet-stream");

  // One byte past the limit is refused, while exactly the limit was accepted above.
  EXPECT_EQ(error_of(read("over.bin"), -32000), "The file exceeds the 10 MB limit.");
}

}  // namespace
}  // namespace tidewharf::read_file_test
