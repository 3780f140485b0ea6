/*
 * Finds the image references of a Markdown text by scanning its bytes, without building a syntax
 * tree. Scanner first flags the bytes of blocks and code spans, then pairs the brackets outside
 * them, collects the reference definitions and at last looks for images. Each pass relies on what
 * the earlier ones left in the shared members, so their order is fixed. Offsets count bytes of the
 * text passed in, which Scanner only views and which must outlive it.
 */
#include "agent_messages/markdown_images.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "json_process/unicode_space.hpp"

namespace tidewharf {

namespace {

// Stands for "no closing bracket": the largest size_t, which no index into a text reaches.
constexpr std::size_t kNone = static_cast<std::size_t>(-1);

bool is_markdown_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }
// Takes the vertical tab as well, which is_markdown_blank does not.
bool is_space_like(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == '\v'; }

bool only_white_space(std::string_view text) {
  for (char c : text) {
    if (!is_space_like(c)) return false;
  }
  return true;
}

// Changes ASCII letters only, so the bytes of multi-byte UTF-8 characters and the length stay as
// they are.
std::string ascii_lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// The destination without its angle brackets, and where reading goes on after it. "<a b>" read at
// 0 gives begin 1, end 4, after 5; without angle brackets, `after` equals `end`.
struct Destination {
  std::size_t begin = 0;
  std::size_t end = 0;
  std::size_t after = 0;
};

// A bare destination ends at a blank or at a ')' that closes no '(' of its own, so "a(1).png)"
// read at 0 ends at 8. It must not be empty, and its parentheses must balance. The form in angle
// brackets may hold spaces or be empty.
std::optional<Destination> read_destination(std::string_view text, std::size_t at) {
  const std::size_t n = text.size();
  if (at < n && text[at] == '<') {
    for (std::size_t k = at + 1; k < n; ++k) {
      const char c = text[k];
      if (c == '\n' || c == '\r' || c == '<') return std::nullopt;
      if (c == '\\') {
        ++k;
        continue;
      }
      if (c == '>') return Destination{at + 1, k, k + 1};
    }
    return std::nullopt;
  }
  std::size_t depth = 0;
  std::size_t k = at;
  while (k < n) {
    const char c = text[k];
    if (is_markdown_blank(c)) break;
    if (c == '\\') {
      k += 2;
      continue;
    }
    if (c == '(') ++depth;
    if (c == ')') {
      if (depth == 0) break;
      --depth;
    }
    ++k;
  }
  // A backslash as the last byte steps k one past the end.
  if (k > n) k = n;
  if (k == at || depth != 0) return std::nullopt;
  return Destination{at, k, k};
}

// The offsets count from the start of the whole text, not of the definition's line. The title
// keeps its delimiters and is empty when there is none.
struct Definition {
  std::size_t destination_begin = 0;
  std::size_t destination_end = 0;
  std::string title;
};

// Good for a single run: nothing empties closing_ or definitions_ between runs.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text), flagged_(text.size(), 0) {}

  std::vector<MarkdownImage> run() {
    mask_blocks();
    mask_code_spans();
    match_brackets();
    read_definitions();
    return find_images();
  }

 private:
  std::size_t line_end(std::size_t start) const {
    const auto end = text_.find('\n', start);
    return end == std::string_view::npos ? text_.size() : end;
  }

  // The first `c` at or after `from` that is neither flagged nor escaped by
  // a backslash; the text's size when there is none. Both scans of the text
  // step over code, blocks and escapes alike.
  std::size_t next_unescaped(std::size_t from, char c) const {
    const std::size_t n = text_.size();
    std::size_t i = from;
    while (i < n) {
      if (flagged_[i]) {
        ++i;
      } else if (text_[i] == '\\') {
        // May step past the end after a final backslash; the loop then stops and n is returned.
        i += 2;
      } else if (text_[i] == c) {
        return i;
      } else {
        ++i;
      }
    }
    return n;
  }

  void flag(std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) flagged_[i] = 1;
  }

  // Takes the text line by line: strips quote markers and a list marker, then decides from what is
  // left whether the line belongs to a fence, an HTML block or indented code. Fence and HTML state
  // carry over from line to line, and a line is flagged whole, with its newline.
  void mask_blocks() {
    const std::size_t n = text_.size();
    bool fence_open = false;
    char fence_char = 0;
    std::size_t fence_run = 0;
    bool html_open = false;
    std::string html_end;
    std::size_t start = 0;
    while (start < n) {
      const std::size_t content_end = line_end(start);
      const std::size_t next = content_end < n ? content_end + 1 : n;
      std::size_t p = start;
      // Each round strips one '>' with up to three spaces before it and one after, so "> > x"
      // leaves "x". Spaces that no '>' follows stay in front of p and count as indentation below.
      for (;;) {
        std::size_t q = p;
        while (q < content_end && q - p < 3 && text_[q] == ' ') ++q;
        if (q >= content_end || text_[q] != '>') break;
        p = q + 1;
        if (p < content_end && text_[p] == ' ') ++p;
      }
      std::size_t indentation = 0;
      while (p < content_end && text_[p] == ' ') ++p, ++indentation;
      if (p < content_end) {
        std::size_t marker = 0;
        const char c = text_[p];
        if ((c == '-' || c == '*' || c == '+') && p + 1 < content_end && text_[p + 1] == ' ') {
          marker = 2;
        } else if (c >= '0' && c <= '9') {
          std::size_t q = p;
          while (q < content_end && text_[q] >= '0' && text_[q] <= '9') ++q;
          // The marker's length includes the one space after it: "12. x" gives 4.
          if (q + 1 < content_end && (text_[q] == '.' || text_[q] == ')') && text_[q + 1] == ' ') marker = q + 2 - p;
        }
        if (marker != 0) {
          p += marker;
          while (p < content_end && text_[p] == ' ') ++p, ++indentation;
        }
      }
      // An empty line gives '\0' and a run of 0, so it neither opens nor closes a fence.
      const char c = p < content_end ? text_[p] : '\0';
      std::size_t run = 0;
      while (p + run < content_end && text_[p + run] == c) ++run;
      const std::string_view rest = text_.substr(p + run, content_end - p - run);
      // Kept from before the state changes, so that the line that closes a fence is still flagged
      // with it.
      const bool was_open = fence_open;
      bool opened = false;
      if (fence_open) {
        // A closing fence needs the same character, at least the opening length and nothing but
        // white space after it: three backticks inside a fence of four are content.
        if (indentation <= 3 && c == fence_char && run >= fence_run && only_white_space(rest)) fence_open = false;
      } else if (indentation <= 3 && (c == '`' || c == '~') && run >= 3 &&
                 (c != '`' || rest.find('`') == std::string_view::npos)) {
        // A backtick run with another backtick later on its line does not get here: "```a```" is
        // left to mask_code_spans.
        fence_open = opened = true;
        fence_char = c;
        fence_run = run;
      }
      const std::string_view content = text_.substr(p, content_end - p);
      std::string lower;
      // A block without an end mark of its own runs to the next blank line. Closing it before the
      // flagging below keeps that blank line out of the block; a block with an end mark goes on
      // across blank lines.
      if (html_open && html_end.empty() && only_white_space(content)) html_open = false;
      if (!html_open && c == '<') {
        lower = ascii_lower(content);
        // Prefixes and end marks are in lower case because both are compared with the lower-cased
        // line.
        static constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kBlocks{{
            {"<!--", "-->"},
            {"<![cdata[", "]]>"},
            {"<?", "?>"},
            {"<script", "</script>"},
            {"<style", "</style>"},
            {"<pre", "</pre>"},
            {"<textarea", "</textarea>"},
        }};
        html_open = true;
        // Stays empty when no prefix below matches, as for "<div>", which makes a blank line the
        // end.
        html_end.clear();
        for (const auto& [prefix, end] : kBlocks) {
          if (starts_with(lower, prefix)) {
            html_end = end;
            break;
          }
        }
      }
      if (was_open || opened || indentation > 3 || c == '\t' || html_open) flag(start, next);
      // Looked for only after the flagging, so the line with the end mark is flagged too. A block
      // may open and close on one line, as "<pre>x</pre>" does.
      if (html_open && !html_end.empty()) {
        if (lower.empty()) lower = ascii_lower(content);
        if (lower.find(html_end) != std::string::npos) html_open = false;
      }
      start = next;
    }
  }

  // Pairs a run of backticks with the next run of the same length and flags both with all between
  // them. In "``a`b``" the single backtick at 3 is stepped over and bytes 0 to 6 are flagged.
  void mask_code_spans() {
    const std::size_t n = text_.size();
    // For a run length, the position where a search for its closing run last
    // failed: an unclosed run never needs the same stretch read again.
    std::unordered_map<std::size_t, std::size_t> failed_until;
    for (std::size_t i = next_unescaped(0, '`'); i < n; i = next_unescaped(i, '`')) {
      std::size_t run = 0;
      while (i + run < n && text_[i + run] == '`') ++run;
      const std::size_t after = i + run;
      if (after >= n) return;
      const auto known = failed_until.find(run);
      if (known != failed_until.end() && after <= known->second) {
        i = after;
        continue;
      }
      std::size_t k = after;
      bool closed = false;
      // A flagged byte ends the search, so a code span never reaches across a masked block.
      while (k < n && !flagged_[k]) {
        if (text_[k] != '`') {
          ++k;
          continue;
        }
        std::size_t other = 0;
        while (k + other < n && text_[k + other] == '`' && !flagged_[k + other]) ++other;
        if (other == run) {
          flag(i, k + other);
          i = k + other;
          closed = true;
          break;
        }
        k += other;
      }
      if (!closed) {
        failed_until[run] = k;
        // An unclosed run is stepped over whole; starting again inside it would read it as a
        // shorter run.
        i = after;
      }
    }
  }

  // The closing bracket of every opening bracket, the way a search from it
  // would find it: escapes skip a byte, brackets nest, a flagged byte ends
  // every open search. One pass instead of one search per bracket, kept as
  // pairs for the brackets that close: a long text has few of them, and a
  // place per byte would cost eight times the text.
  void match_brackets() {
    const std::size_t n = text_.size();
    std::vector<std::size_t> open;
    for (std::size_t k = 0; k < n; ++k) {
      if (flagged_[k]) {
        // Brackets opened before code cannot close after it: "[a `b` c]" gets no pair.
        open.clear();
        continue;
      }
      const char c = text_[k];
      if (c == '\\') {
        ++k;
      } else if (c == '[') {
        open.push_back(k);
      } else if (c == ']' && !open.empty()) {
        closing_.emplace_back(open.back(), k);
        open.pop_back();
      }
    }
    // Pairs were added as they closed, inner before outer: "[a[b]]" gives (2,4), then (0,5). The
    // binary search in closing_bracket needs them by opening.
    std::sort(closing_.begin(), closing_.end());
  }

  std::size_t closing_bracket(std::size_t at) const {
    if (at >= text_.size() || text_[at] != '[' || flagged_[at]) return kNone;
    // A closing bracket lies after its opening one, so (at, 0) sorts just before the pair that
    // opens at `at`, if there is one.
    const auto found = std::lower_bound(closing_.begin(), closing_.end(), std::pair(at, std::size_t{0}));
    return found != closing_.end() && found->first == at ? found->second : kNone;
  }

  // Reads the whole text before any image is resolved, so a definition may stand below the images
  // that use it.
  void read_definitions() {
    const std::size_t n = text_.size();
    std::size_t start = 0;
    while (start < n) {
      const std::size_t end_of_line = line_end(start);
      read_definition(start, end_of_line);
      start = end_of_line + 1;
    }
  }

  void read_definition(std::size_t start, std::size_t end_of_line) {
    const std::size_t n = text_.size();
    std::size_t p = start;
    while (p < end_of_line && text_[p] == ' ') ++p;
    // On an empty line p stands on the newline or at the text's end, and the answer is kNone.
    const std::size_t close = closing_bracket(p);
    if (close == kNone) return;
    std::size_t q = close + 1;
    if (q >= n || text_[q] != ':') return;
    ++q;
    while (q < n && is_markdown_blank(text_[q])) ++q;
    const auto destination = read_destination(text_, q);
    // The label, or the blanks after the colon, may have led onto a later line; a definition
    // counts only when it ends on the line where it starts.
    if (!destination || destination->after > end_of_line) return;
    std::string_view rest = text_.substr(destination->after, end_of_line - destination->after);
    while (!rest.empty() && is_space_like(rest.front())) rest.remove_prefix(1);
    while (!rest.empty() && is_space_like(rest.back())) rest.remove_suffix(1);
    if (!rest.empty()) {
      const char first = rest.front();
      const char last = rest.back();
      // The length check keeps a lone quote from serving as both delimiters. Other text after the
      // destination voids the whole definition: "[a]: b.png c" defines nothing.
      const bool quoted = rest.size() >= 2 && ((first == '"' && last == '"') || (first == '\'' && last == '\'') ||
                                               (first == '(' && last == ')'));
      if (!quoted) return;
    }
    // try_emplace leaves an existing entry alone, so the first definition of a label wins.
    definitions_.try_emplace(markdown_label_key(text_.substr(p + 1, close - p - 1)),
                             Definition{destination->begin, destination->end, std::string(rest)});
  }

  std::vector<MarkdownImage> find_images() const {
    const std::size_t n = text_.size();
    std::vector<MarkdownImage> images;
    for (std::size_t i = next_unescaped(0, '!'); i < n; i = next_unescaped(i, '!')) {
      if (i + 1 >= n || text_[i + 1] != '[') {
        ++i;
        continue;
      }
      const std::size_t close = closing_bracket(i + 1);
      if (close == kNone) {
        ++i;
        continue;
      }
      // The text between the brackets: for "![ab]" at 0, close is 4, which gives 2 bytes from 2.
      const std::string_view alternative = text_.substr(i + 2, close - i - 2);
      const std::size_t q = close + 1;
      if (q < n && text_[q] == '(') {
        auto image = inline_image(i, q);
        if (!image) {
          i = close + 1;
          continue;
        }
        i = image->end_of_image;
        images.push_back(std::move(image->image));
        continue;
      }
      // "![a][b]" looks up b, while "![a][]" and "![a]" look up a.
      std::string_view label = alternative;
      std::size_t end = close + 1;
      if (q < n && text_[q] == '[') {
        const std::size_t label_close = closing_bracket(q);
        if (label_close == kNone) {
          i = close + 1;
          continue;
        }
        if (label_close > q + 1) label = text_.substr(q + 1, label_close - q - 1);
        end = label_close + 1;
      }
      const auto found = definitions_.find(markdown_label_key(label));
      if (found == definitions_.end()) {
        i = end;
        continue;
      }
      images.push_back(MarkdownImage{i, end, found->second.destination_begin, found->second.destination_end, true,
                                     std::string(alternative), found->second.title});
      i = end;
    }
    return images;
  }

  // The image's own `end` stops at the destination, so the place after the closing parenthesis,
  // where the search goes on, is carried beside it.
  struct InlineImage {
    MarkdownImage image;
    std::size_t end_of_image = 0;
  };

  std::optional<InlineImage> inline_image(std::size_t bang, std::size_t open) const {
    const std::size_t n = text_.size();
    std::size_t k = open + 1;
    while (k < n && is_markdown_blank(text_[k])) ++k;
    const auto destination = read_destination(text_, k);
    if (!destination) return std::nullopt;
    k = destination->after;
    if (k < n && is_markdown_blank(text_[k])) {
      while (k < n && is_markdown_blank(text_[k])) ++k;
      // A title is only stepped over, not stored: a rewrite replaces the destination alone and
      // leaves the title standing in the text. One that is never closed voids the image.
      if (k < n && (text_[k] == '"' || text_[k] == '\'' || text_[k] == '(')) {
        const char closer = text_[k] == '(' ? ')' : text_[k];
        std::size_t m = k + 1;
        while (m < n && text_[m] != closer) m += text_[m] == '\\' ? 2 : 1;
        if (m >= n) return std::nullopt;
        k = m + 1;
        while (k < n && is_markdown_blank(text_[k])) ++k;
      }
    }
    if (k >= n || text_[k] != ')') return std::nullopt;
    // The destination and the title were read without regard to flags, so the whole image is
    // checked here for bytes that belong to code or a block.
    for (std::size_t b = bang; b <= k; ++b) {
      if (flagged_[b]) return std::nullopt;
    }
    MarkdownImage image;
    // For a destination in angle brackets these offsets lie inside them, so the brackets remain
    // around whatever is put in.
    image.begin = destination->begin;
    image.end = destination->end;
    image.destination_begin = destination->begin;
    image.destination_end = destination->end;
    return InlineImage{std::move(image), k + 1};
  }

  std::string_view text_;
  // One entry per byte of the text; 1 means code or a masked block.
  std::vector<char> flagged_;
  std::vector<std::pair<std::size_t, std::size_t>> closing_;  // (opening, closing), by opening
  // Keyed by markdown_label_key, so lookups must pass their label through it too.
  std::unordered_map<std::string, Definition> definitions_;
};

}  // namespace

// A space is written only once another word follows, which drops white space at both ends: "  Foo
// \n BAR " becomes "foo bar". Only ASCII letters are lower-cased.
std::string markdown_label_key(std::string_view label) {
  std::string key;
  std::size_t i = 0;
  bool pending_space = false;
  while (i < label.size()) {
    if (const std::size_t space = unicode_space_at(label, i); space != 0) {
      pending_space = !key.empty();
      i += space;
      continue;
    }
    if (pending_space) key.push_back(' ');
    pending_space = false;
    const char c = label[i++];
    key.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  }
  return key;
}

std::vector<MarkdownImage> find_markdown_images(std::string_view text) {
  // Every form of image begins with these two bytes, so a text without them is spared the passes
  // and their memory.
  if (text.find("![") == std::string_view::npos) return {};
  return Scanner(text).run();
}

}  // namespace tidewharf
