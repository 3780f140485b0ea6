#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent_messages/markdown_images.hpp"
#include "agent_messages/message_images.hpp"
#include "runtime/base64.hpp"
#include "session/publish_patch.hpp"
#include "session/thread.hpp"
#include "support/run_async.hpp"
#include "temp_folder.hpp"
#include "translation_fixture.hpp"

namespace tidewharf {
namespace {

using testing_support::TempFolder;
namespace fs = std::filesystem;

const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + std::string("\0\0\0\rIHDR", 8) + "pixels";
const std::string kSvg = "<svg xmlns=\"http://www.w3.org/2000/svg\"><script>alert(1)</script></svg>";

std::string png_url() { return "data:image/png;base64," + encode_base64(kPng); }
std::string svg_url() { return "data:image/svg+xml;base64," + encode_base64(kSvg); }

std::string embed(const std::string& text, const fs::path& base) {
  return testing_support::run_async([&]() -> Task<std::string> { co_return co_await embed_markdown_images(text, base); });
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
  folder.write("work/at_limit.png", std::string(kMarkdownImageLimit, 'a'));
  folder.write("work/over_limit.png", std::string(kMarkdownImageLimit + 1, 'a'));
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
  EXPECT_EQ(at_limit, "![a](data:image/png;base64," + encode_base64(std::string(kMarkdownImageLimit, 'a')) + ")");

  // The extension decides the media type; the bytes are carried as they are
  // and only ever shown as an image.
  EXPECT_EQ(embed("![a](text.png)", work), "![a](data:image/png;base64," + encode_base64("not a picture at all") + ")");
  // A link is followed like any absolute path the agent could have written.
  EXPECT_EQ(embed("![a](far.png)", work), "![a](" + png_url() + ")");
}

TEST_F(MarkdownImages, OneTextInlinesAtMostTheTotalLimit) {
  // Each file within the limit of one image; together past the total.
  constexpr std::uint64_t kSize = kMarkdownImageLimit - 1'000'000;
  static_assert(2 * kSize <= kMarkdownImagesTotalLimit && 3 * kSize > kMarkdownImagesTotalLimit);
  const std::string bytes(kSize, 'b');
  folder.write("work/big.png", bytes);
  const std::string big_url = "data:image/png;base64," + encode_base64(bytes);

  // The same file named again and again: the references past the total stay
  // as written, wherever they stand; a small one still fits after them.
  EXPECT_EQ(embed("![1](big.png) ![2](big.png) ![3](big.png) ![4](big.png) ![5](pic.png)", work),
            "![1](" + big_url + ") ![2](" + big_url + ") ![3](big.png) ![4](big.png) ![5](" + png_url() + ")");
  // Each text has a total of its own.
  EXPECT_EQ(embed("![1](big.png)", work), "![1](" + big_url + ")");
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
class EmbeddedImagePublication : public testing_support::TranslationTest {};

TEST_F(EmbeddedImagePublication, BrowserReceivesTheInlinedTextAfterTheMessage) {
  TempFolder folder;
  folder.write("plot.png", kPng);
  open_session();
  ASSERT_TRUE(publish_patch(*session, {replace_op(thread() + "/cwd", folder.root().string())}).ok());
  browsers.at(0).patches();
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

TEST_F(EmbeddedImagePublication, WritesOnlyWhileTheMessageAndFolderAreUnchanged) {
  TempFolder folder;
  folder.write("plot.png", kPng);
  open_session();
  const std::string cwd = folder.root().string();
  const std::string text = "![p](plot.png)";
  const auto message = [&](const std::string& id, const std::string& words) {
    return nlohmann::json{{"id", id}, {"role", "assistant"}, {"type", "text"}, {"text", words}, {"images", nlohmann::json::array()}};
  };
  ASSERT_TRUE(publish_patch(*session, {replace_op(thread() + "/cwd", cwd),
                                       add_op(thread() + "/messages/-", message("kept", text)),
                                       add_op(thread() + "/messages/-", message("grown", text))})
                  .ok());
  struct Case {
    const char* name;
    std::string cwd;          // the folder the task was started with
    std::string grown_text;   // what the second message holds by the time it is rewritten
    bool kept_written;
  };
  const std::vector<Case> cases{
      {"folder with a trailing separator", cwd + "/", text + " more", true},
      {"another folder", cwd + "/elsewhere", text, false},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(publish_patch(*session, {replace_op(thread() + "/messages/0/text", text),
                                         replace_op(thread() + "/messages/1/text", c.grown_text)})
                    .ok());
    std::vector<std::pair<std::string, std::string>> pairs{{"kept", text}, {"grown", text}};
    testing_support::run_async([&]() -> Task<void> {
      auto publishing = publish_embedded_images(session, testing_support::kConversation, c.cwd, std::move(pairs));
      co_await std::move(publishing);
    });
    EXPECT_EQ(messages()[0]["text"], c.kept_written ? "![p](" + png_url() + ")" : text) << c.name;
    EXPECT_EQ(messages()[1]["text"], c.grown_text) << c.name;
  }
}

}  // namespace
}  // namespace tidewharf
