#pragma once
// What the embedding of Markdown images has done in a session. It is kept
// beside the document, not in it: browsers see only the texts it rewrote.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "records/message_key.hpp"

namespace tidewharf {

// A message that has been through embedding.
struct EmbeddedMessage {
  std::size_t text_size = 0;  // of the text it held after the embedding
  // It names a local picture whose file was not there yet.
  bool awaits_files = false;
};

struct EmbeddedImages {
  // Messages that have been through embedding. A text of another size has
  // changed since (streamed on, or replaced) and is looked at again; one of
  // that size is not, so a long text is scanned once rather than at every
  // turn's end, unless it names a picture whose file was missing: every
  // pass looks for that file again, while the thread has room for it.
  std::map<MessageKey, EmbeddedMessage> embedded;
  // The bytes of data URLs each thread's texts gained, all passes together.
  std::map<std::string, std::uint64_t, std::less<>> added;
  // Messages waiting for their turn, oldest first, and the same set for
  // look-ups. One message is embedded at a time, so the room left in a
  // thread is known when each starts.
  std::deque<MessageKey> waiting;
  std::set<MessageKey> queued;
  // The message being embedded, and whether a pass asked for it again
  // meanwhile: if its text changed under the embedding, that pass's text
  // still needs one.
  std::optional<MessageKey> current;
  bool current_asked_again = false;
  // A task works through `waiting`; another pass only adds to it.
  bool running = false;
};

// The thread's messages were replaced or removed: what was embedded in
// them no longer counts, and nothing of theirs waits.
void forget_thread_images(EmbeddedImages& images, std::string_view thread_id);

// The thread holds the messages `held` names (sorted), and no others: the
// record of those that left it (past the thread's limit of messages, say)
// goes, so that a long session keeps no more than its threads hold.
void forget_departed_messages(EmbeddedImages& images, std::string_view thread_id,
                              const std::vector<std::string_view>& held);

}  // namespace tidewharf
