#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent_messages/markdown_images.hpp"
#include "agent_messages/message_images.hpp"
#include "runtime/base64.hpp"
#include "runtime/limits.hpp"
#include "session/publish_patch.hpp"
#include "session/thread.hpp"
#include "support/eventually.hpp"
#include "support/run_async.hpp"
#include "support/same_text.hpp"
#include "temp_folder.hpp"
#include "translation_fixture.hpp"

namespace tidewharf::markdown_images_test {
namespace {

constexpr std::size_t kImageLimit = program_limit("markdown_image_bytes");
constexpr std::size_t kThreadLimit = program_limit("markdown_images_thread_bytes");

using testing_support::same_text;
using testing_support::TempFolder;
namespace fs = std::filesystem;

const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + std::string("\0\0\0\rIHDR", 8) + "pixels";
const std::string kSvg = "<svg xmlns=\"http://www.w3.org/2000/svg\"><script>alert(1)</script></svg>";

std::string png_url() { return "data:image/png;base64," + encode_base64(kPng); }
std::string svg_url() { return "data:image/svg+xml;base64," + encode_base64(kSvg); }

// The text as the embedding leaves it, with all of a thread's room.
std::string embed(const std::string& text, const fs::path& base) {
  auto embedded = embed_markdown_images(text, base, kThreadLimit);
  return embedded.text ? *embedded.text : text;
}

// Placeholders in a case: {png} and {svg} stand for the data URLs, {dir} for
// the working directory.
std::string expand(std::string text, const fs::path& base) {
  const std::vector<std::pair<std::string, std::string>> names{
      {"{png}", png_url()}, {"{svg}", svg_url()}, {"{dir}", base.string()}};
  for (const auto& [name, value] : names) {
    for (auto at = text.find(name); at != std::string::npos; at = text.find(name, at + value.size())) {
      text.replace(at, name.size(), value);
    }
  }
  return text;
}

class MarkdownImages : public ::testing::Test {
 protected:
  void SetUp() override {
    work = folder.root() / "work";
    folder.write("work/pic.png", kPng);
    folder.write("work/LOGO.SVG", kSvg);
    folder.write("work/logo.svg", kSvg);
    folder.write("work/my pic.png", kPng);
    folder.write("work/photo.jpg", kPng);
    folder.write("work/.png", kPng);
    folder.write("work/sub/keep.txt", "x");
    fs::create_directories(work / "folder.png");
  }

  TempFolder folder;
  fs::path work;
};

TEST_F(MarkdownImages, RewritesOnlyTheImagesARendererWouldShow) {
  struct Case {
    const char* name;
    std::string text;
    std::string expected;  // empty: unchanged
  };
  const std::vector<Case> cases{
      {"inline png", "See ![plot](pic.png) here.", "See ![plot]({png}) here."},
      {"upper-case svg", "![l](LOGO.SVG)", "![l]({svg})"},
      {"angle brackets and title", "![a](<my pic.png> \"Title\")", "![a](<{png}> \"Title\")"},
      {"bare path with a space is no image", "![a](my pic.png)", ""},
      {"percent-escaped space", "![a](my%20pic.png)", "![a]({png})"},
      {"broken percent escape", "![a](pic%2.png)", ""},
      {"backslash escape in the path", "![a](pic\\.png)", "![a]({png})"},
      {"file url with an absolute path", "![a](file://{dir}/pic.png)", "![a]({png})"},
      {"absolute path", "![a]({dir}/pic.png)", "![a]({png})"},
      {"dot-dot inside the folder", "![a](sub/../pic.png)", "![a]({png})"},
      {"file url with a host", "![a](file://host/pic.png)", ""},
      {"remote", "![a](https://example.com/pic.png)", ""},
      {"protocol-relative", "![a](//example.com/pic.png)", ""},
      {"data url", "![a](data:image/png;base64,AAAA)", ""},
      {"jpeg", "![a](photo.jpg)", ""},
      {"name that is only an extension", "![a](.png)", ""},
      {"folder named like a png", "![a](folder.png)", ""},
      {"missing file", "![a](gone.png)", ""},
      {"empty angle destination", "![a](<>)", ""},
      {"backtick fence", "```\n![a](pic.png)\n```\n", ""},
      {"tilde fence closed by a longer run", "~~~\n![a](pic.png)\n~~~~\n![b](pic.png)", "~~~\n![a](pic.png)\n~~~~\n![b]({png})"},
      {"fence with a short closing run stays open", "````\n```\n![a](pic.png)", ""},
      {"indented code", "    ![a](pic.png)", ""},
      {"tab-started line", "\t![a](pic.png)", ""},
      {"code span", "Use `![a](pic.png)` literally, ![b](pic.png)", "Use `![a](pic.png)` literally, ![b]({png})"},
      {"escaped exclamation mark", "\\![a](pic.png)", ""},
      {"escaped bracket inside the alternative text", "![a\\]b](pic.png)", "![a\\]b]({png})"},
      {"inline tag shields its paragraph", "<b>bold</b>\n![a](pic.png)\n\n![b](pic.png)",
       "<b>bold</b>\n![a](pic.png)\n\n![b]({png})"},
      {"one-line comment shields its line only", "<!-- note --> ![a](pic.png)\n![b](pic.png)",
       "<!-- note --> ![a](pic.png)\n![b]({png})"},
      {"script block up to its closing tag in any case", "<SCRIPT>\n![a](pic.png)\n</Script>\n![b](pic.png)",
       "<SCRIPT>\n![a](pic.png)\n</Script>\n![b]({png})"},
      {"list item", "- ![a](pic.png)", "- ![a]({png})"},
      {"numbered list item", "12) ![a](pic.png)", "12) ![a]({png})"},
      {"block quote", "> ![a](pic.png)", "> ![a]({png})"},
      {"list item indented as code", "-     ![a](pic.png)", ""},
      {"references", "[logo]: logo.svg \"Logo\"\n[LOGO]: pic.png\n\n![one][logo] ![logo][] ![logo]",
       "[logo]: logo.svg \"Logo\"\n[LOGO]: pic.png\n\n![one]({svg} \"Logo\") ![logo]({svg} \"Logo\") ![logo]({svg} "
       "\"Logo\")"},
      {"reference key folds case and white space", "[My  Logo]: pic.png\n![x][my logo]", "[My  Logo]: pic.png\n![x]({png})"},
      {"undefined reference", "![x][nothing]", ""},
      {"definition with trailing junk", "[logo]: pic.png junk\n![logo]", ""},
      {"same file twice", "![a](pic.png) ![b](pic.png)", "![a]({png}) ![b]({png})"},
      {"one bad reference keeps the others", "![a](gone.png) ![b](pic.png)", "![a](gone.png) ![b]({png})"},
      {"unclosed brackets", "![a](pic.png) ![[[", "![a]({png}) ![[["},
  };
  for (const auto& c : cases) {
    const std::string text = expand(c.text, work);
    const std::string expected = c.expected.empty() ? text : expand(c.expected, work);
    EXPECT_EQ(embed(text, work), expected) << c.name;
  }
}

// Files that must never be read whole, or never read at all: a wrong guard
// shows up as a hang (FIFO), a huge allocation or an embedded text.
TEST_F(MarkdownImages, ReadsOnlyRegularFilesWithinTheLimit) {
  folder.write("work/at_limit.png", std::string(kImageLimit, 'a'));
  folder.write("work/over_limit.png", std::string(kImageLimit + 1, 'a'));
  {
    std::ofstream(work / "huge.png").close();
    fs::resize_file(work / "huge.png", std::uintmax_t{50} << 20);  // sparse 50 MB
  }
  folder.write("work/text.png", "not a picture at all");
  folder.write("outside/far.png", kPng);
  ASSERT_EQ(::mkfifo((work / "pipe.png").c_str(), 0600), 0);
  fs::create_symlink(work / "pipe.png", work / "to_pipe.png");
  fs::create_symlink(folder.root() / "outside" / "far.png", work / "far.png");

  const std::string refused = "![a](over_limit.png) ![b](huge.png) ![c](pipe.png) ![d](to_pipe.png)";
  EXPECT_EQ(embed(refused, work), refused);

  const std::string at_limit = embed("![a](at_limit.png)", work);
  EXPECT_TRUE(same_text(at_limit, "![a](data:image/png;base64," + encode_base64(std::string(kImageLimit, 'a')) + ")"));

  // The extension decides the media type; the bytes are carried as they are
  // and only ever shown as an image.
  EXPECT_EQ(embed("![a](text.png)", work), "![a](data:image/png;base64," + encode_base64("not a picture at all") + ")");
  // A link is followed like any absolute path the agent could have written.
  EXPECT_EQ(embed("![a](far.png)", work), "![a](" + png_url() + ")");
}

TEST_F(MarkdownImages, OneTextInlinesAtMostTheThreadLimit) {
  // Each file within the limit of one image; together past a thread's.
  constexpr std::uint64_t kSize = kImageLimit - 1'000'000;
  static_assert(2 * largest_data_url_size(kSize) <= kThreadLimit &&
                3 * largest_data_url_size(kSize) > kThreadLimit);
  const std::string bytes(kSize, 'b');
  folder.write("work/big.png", bytes);
  const std::string big_url = "data:image/png;base64," + encode_base64(bytes);

  // The same file named again and again: the references past the limit stay
  // as written, wherever they stand; a small one still fits after them.
  EXPECT_TRUE(same_text(embed("![1](big.png) ![2](big.png) ![3](big.png) ![4](big.png) ![5](pic.png)", work),
                        "![1](" + big_url + ") ![2](" + big_url + ") ![3](big.png) ![4](big.png) ![5](" + png_url() + ")"));
}

// The room is counted in the bytes put into the text: the data URL, and for
// a reference the alternative text and title written around it.
TEST_F(MarkdownImages, ATextTakesNoMoreThanTheRoomItIsGiven) {
  const std::uint64_t url = png_url().size();
  const std::string reference = "[r]: pic.png 'T'\n![alt][r]";
  const std::string wrapped = "![alt](" + png_url() + " 'T')";
  struct Case {
    const char* name;
    std::string text;
    std::uint64_t room;
    std::string expected;  // empty: unchanged
  };
  const std::vector<Case> cases{
      {"exactly the data URL", "![a](pic.png)", url, "![a](" + png_url() + ")"},
      {"a byte short", "![a](pic.png)", url - 1, ""},
      {"no room at all", "![a](pic.png)", 0, ""},
      {"a reference with its wrapping", reference, wrapped.size(), "[r]: pic.png 'T'\n" + wrapped},
      {"a reference a byte short", reference, wrapped.size() - 1, ""},
      {"the second of two a byte short", "![a](pic.png) ![b](pic.png)", 2 * url - 1,
       "![a](" + png_url() + ") ![b](pic.png)"},
  };
  for (const auto& c : cases) {
    const auto embedded = embed_markdown_images(c.text, work, c.room);
    EXPECT_EQ(embedded.text.value_or(""), c.expected) << c.name;
    const std::uint64_t grown = embedded.text ? embedded.text->size() - c.text.size() : 0;
    EXPECT_LE(embedded.added, c.room) << c.name;
    EXPECT_GE(embedded.added, grown) << c.name;
  }
}

TEST(MarkdownImageScanner, FindsTheRangesToReplace) {
  const std::string text = "[r]: <x.png> 'T'\n![alt](a.png \"t\") ![r] ![n](b.png)";
  const auto images = find_markdown_images(text);
  ASSERT_EQ(images.size(), 3u);
  EXPECT_EQ(text.substr(images[0].begin, images[0].end - images[0].begin), "a.png");
  EXPECT_FALSE(images[0].by_reference);
  EXPECT_EQ(text.substr(images[1].begin, images[1].end - images[1].begin), "![r]");
  EXPECT_EQ(text.substr(images[1].destination_begin, images[1].destination_end - images[1].destination_begin), "x.png");
  EXPECT_EQ(images[1].alternative_text, "r");
  EXPECT_EQ(images[1].title, "'T'");
  EXPECT_EQ(text.substr(images[2].begin, images[2].end - images[2].begin), "b.png");
  EXPECT_EQ(markdown_label_key("  Big\xC2\xA0 Logo\t"), "big logo");
  EXPECT_EQ(markdown_label_key("\xE3\x80\x80" "Big\xE2\x80\xA8\xE2\x80\x8B" "Logo"), "big \xE2\x80\x8B" "logo");
}

// Through the session: the browser first sees the text as the agent wrote
// it, then one replace of the message's text with the image inlined.
class EmbeddedImagePublication : public testing_support::TranslationTest {
 protected:
  void SetUp() override {
    open_session();
    folder.write("pic.png", kPng);
    ASSERT_TRUE(publish_patch(*session, {replace_op(thread() + "/cwd", folder.root().string())}).ok());
    browsers.at(0).patches();
  }

  void add_message(const std::string& id, const std::string& text) {
    const nlohmann::json message{
        {"id", id}, {"role", "assistant"}, {"type", "text"}, {"text", text}, {"images", nlohmann::json::array()}};
    ASSERT_TRUE(publish_patch(*session, {add_op(thread() + "/messages/-", message)}).ok());
  }

  std::size_t index_of(const std::string& id) {
    for (std::size_t i = 0; i < messages().size(); ++i) {
      if (messages()[i]["id"] == id) return i;
    }
    ADD_FAILURE() << "no message " << id;
    return 0;
  }

  std::string text_of(const std::string& id) { return messages()[index_of(id)]["text"].get<std::string>(); }

  // One pass over the thread, as the end of a turn makes it, until the
  // text of `last` is rewritten: a message after those under test whose
  // image is sure to be inlined, so that by then every message before it
  // has been dealt with.
  void pass_until(const std::string& last) {
    const std::string before = text_of(last);
    testing_support::run_async([&]() -> Task<void> {
      EXPECT_TRUE(load_message_images(*session, testing_support::kConversation, nullptr).ok());
      const bool rewritten = co_await testing_support::until([&] {
        while (browsers.at(0).inbox.try_receive()) {
        }
        return text_of(last) != before;
      });
      EXPECT_TRUE(rewritten) << "the text of " << last << " was never rewritten";
    });
  }

  TempFolder folder;
};

TEST_F(EmbeddedImagePublication, BrowserReceivesTheInlinedTextAfterTheMessage) {
  folder.write("plot.png", kPng);
  const std::string text = "Here: ![plot](plot.png) and ![far](https://example.com/x.png)";
  const std::string inlined = "Here: ![plot](" + png_url() + ") and ![far](https://example.com/x.png)";
  const nlohmann::json record{{"type", "assistant"},
                              {"uuid", "886313e1-3b8a-5372-9b90-0c9aee199e5d"},
                              {"session_id", testing_support::kConversation},
                              {"message", {{"role", "assistant"}, {"content", {{{"type", "text"}, {"text", text}}}}}}};
  testing_support::run_async([&]() -> Task<void> {
    auto answer = co_await handle_agent_message(session, record);
    EXPECT_FALSE(answer.is_error) << answer.value.dump();
    // Wait for the replace that carries the inlined text.
    for (;;) {
      auto received = co_await browsers.at(0).inbox.receive();
      if (!received) break;
      const auto patch = nlohmann::json::parse(**received)["params"]["patch"];
      if (patch.size() == 1 && patch[0]["op"] == "replace" && patch[0]["value"] == inlined) {
        EXPECT_EQ(patch[0]["path"], thread() + "/messages/" + std::to_string(messages().size() - 1) + "/text");
        break;
      }
      EXPECT_EQ(patch.dump().find("data:image"), std::string::npos) << "inlined before the message was shown";
    }
  });
  EXPECT_EQ(messages().back()["text"], inlined);
}

// Every turn's end looks at the whole thread again. Once a message has
// been through embedding, it is left alone until its text changes; and what
// the thread's texts gain is bounded over all passes, not each.
TEST_F(EmbeddedImagePublication, AThreadGainsAtMostItsLimitOverAllPasses) {
  constexpr std::uint64_t kSize = 9 * 1024 * 1024;
  const std::string bytes(kSize, 'b');
  folder.write("big.png", bytes);
  const std::string big_url = "data:image/png;base64," + encode_base64(bytes);
  const std::string named_thrice = "![1](big.png) ![2](big.png) ![3](big.png)";
  add_message("thrice", named_thrice);
  const std::string written_once = "![1](" + big_url + ") ![2](" + big_url + ") ![3](big.png)";
  pass_until("thrice");
  EXPECT_TRUE(same_text(text_of("thrice"), written_once));

  // Two more turns, each adding a message after it: its third reference
  // stays a link, and a new reference to the large picture does too, while
  // a small one still fits.
  for (const std::string id : {"second", "third"}) {
    add_message(id, "![b](big.png) ![p](pic.png)");
    pass_until(id);
    EXPECT_TRUE(same_text(text_of("thrice"), written_once)) << id;
    EXPECT_TRUE(same_text(text_of(id), "![b](big.png) ![p](" + png_url() + ")")) << id;
  }
}

TEST_F(EmbeddedImagePublication, ALaterPassLooksAgainAtAChangedTextOrForAMissingFile) {
  struct Case {
    const char* name;
    std::string first;                   // the text of the first pass
    std::function<void()> change;        // what happens before the second pass
    std::function<std::string()> after;  // the text after the second pass
  };
  const std::vector<Case> cases{
      {"a link whose file was written since is embedded at the next pass", "![l](late.png)",
       [&] { folder.write("late.png", kPng); }, [] { return "![l](" + png_url() + ")"; }},
      {"a link whose file is still missing stays a link", "![l](late.png)", [] {},
       [] { return std::string("![l](late.png)"); }},
      {"streamed text that goes on is embedded in its turn", "![a](pic.png)",
       [&] { ASSERT_TRUE(publish_patch(*session, {append_op(thread() + "/messages/0/text", " ![b](pic.png)")}).ok()); },
       [] { return "![a](" + png_url() + ") ![b](" + png_url() + ")"; }},
      {"a text replaced by the agent's own is embedded again", "![a](pic.png)",
       [&] { ASSERT_TRUE(publish_patch(*session, {replace_op(thread() + "/messages/0/text", "Now ![c](pic.png)")}).ok()); },
       [] { return "Now ![c](" + png_url() + ")"; }},
  };
  for (const auto& c : cases) {
    // Each case in a thread of its own making, under names of its own.
    fs::remove(folder.root() / "late.png");
    ASSERT_TRUE(publish_patch(*session, {replace_op(thread() + "/messages", nlohmann::json::array())}).ok());
    const std::string tested = std::string(c.name);
    add_message(tested, c.first);
    add_message(tested + " 1", "![p](pic.png)");
    pass_until(tested + " 1");
    c.change();
    add_message(tested + " 2", "![p](pic.png)");
    pass_until(tested + " 2");
    EXPECT_EQ(text_of(tested), c.after()) << c.name;
  }
}

// The text is taken when its embedding starts and written only if the
// message still holds it when the embedding ends, in the same folder.
TEST_F(EmbeddedImagePublication, WritesOnlyWhileTheMessageAndFolderAreUnchanged) {
  const std::string cwd = folder.root().string();
  const std::string text = "![p](pic.png)";
  const std::string inlined = "![p](" + png_url() + ")";
  struct Case {
    const char* name;
    std::function<void()> meanwhile;  // while the pool reads the files
    bool again;                       // and a pass comes meanwhile
    std::string expected;
  };
  const std::vector<Case> cases{
      {"the folder with a trailing separator", [&] { ASSERT_TRUE(publish_patch(*session, {replace_op(thread() + "/cwd", cwd + "/")}).ok()); },
       false, inlined},
      {"another folder", [&] { ASSERT_TRUE(publish_patch(*session, {replace_op(thread() + "/cwd", cwd + "/elsewhere")}).ok()); },
       false, text},
      {"more text streamed", [&] { ASSERT_TRUE(publish_patch(*session, {append_op(thread() + "/messages/0/text", " more")}).ok()); },
       false, text + " more"},
      {"more text streamed, and a turn's end", [&] { ASSERT_TRUE(publish_patch(*session, {append_op(thread() + "/messages/0/text", " more")}).ok()); },
       true, inlined + " more"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(publish_patch(*session, {replace_op(thread() + "/cwd", cwd), replace_op(thread() + "/messages", nlohmann::json::array())}).ok());
    const std::string id = c.name;
    add_message(id, text);
    testing_support::run_async([&]() -> Task<void> {
      EXPECT_TRUE(load_message_images(*session, testing_support::kConversation, nullptr).ok());
      co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
      c.meanwhile();
      if (c.again) {
        EXPECT_TRUE(load_message_images(*session, testing_support::kConversation, nullptr).ok());
      }
      EXPECT_TRUE(co_await testing_support::until([&] { return !session->embedded_images.running; }));
    });
    EXPECT_EQ(text_of(id), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace tidewharf::markdown_images_test
