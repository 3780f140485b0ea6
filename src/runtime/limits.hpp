#pragma once
// The server's limits, each declared once: its name, its unit, its value and
// what happens past it. Code reads a limit where it applies, by its name
// (limit_bytes("queue_bytes")); a name that is not in the table, or a limit
// read in another unit than its own, does not compile. docs/architecture.md
// shows the same table, and a test fails when the two differ.
//
// The values in force are the program's, unless the environment variable
// kLimitsVariable names others when the program starts ("name=value" pairs
// separated by commas: "pong_timeout=400ms,outgoing_bytes=1MiB"). That one
// door is how tests bring a limit within their reach; in-process tests go
// through override_limits, which the variable is read with. A message that
// names a limit names the value in force (time_text, size_text), so that
// what a person is told is what holds them.
//
// A new limit is one more row: a name that says what it bounds and ends in
// its unit's word where that helps (_bytes, _timeout), the value in its unit,
// what it bounds and what happens past it; and, where the defaults do not
// serve, the least and the most it takes.
//
// Zero: a limit of 0 is a bound of nothing, never "no bound". Most bounds of
// nothing would refuse everything they bound or end every wait at once, so a
// row takes 1 at least; a row that takes 0 says in its `bounds`, after "; 0 ",
// what 0 does. A value outside a row's range stops the program at its start.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "runtime/result.hpp"

namespace tidewharf {

enum class LimitUnit {
  bytes,
  items,
  milliseconds,
};

// A row's `most` when only its unit's ceiling bounds it.
inline constexpr std::uint64_t kUnitCeiling = std::numeric_limits<std::uint64_t>::max();

struct LimitRow {
  std::string_view name;
  LimitUnit unit;
  std::uint64_t value;
  std::string_view bounds;  // what the limit bounds
  std::string_view past;    // what happens past it
  // The values it takes, both included; the unit's ceiling bounds every row.
  std::uint64_t least = 1;
  std::uint64_t most = kUnitCeiling;
};

inline constexpr std::uint64_t kKiB = 1024;
inline constexpr std::uint64_t kMiB = 1024 * kKiB;
inline constexpr std::uint64_t kGiB = 1024 * kMiB;
inline constexpr std::uint64_t kSecondMs = 1000;
inline constexpr std::uint64_t kDayMs = 24 * 60 * 60 * kSecondMs;

// The most any limit of a unit may be. A deadline is now plus a time, and
// some waits add or multiply a few of them: a year leaves the clock's
// nanoseconds room for that many times over. Sizes and counts are added to
// what is held and scaled by small factors; these ceilings keep every such
// sum far from overflowing, and lie beyond what any machine could hold.
inline constexpr std::uint64_t kLargestTime = 365 * kDayMs;
inline constexpr std::uint64_t kLargestBytes = 1024 * kGiB;
inline constexpr std::uint64_t kLargestItems = std::numeric_limits<std::uint32_t>::max();

constexpr std::uint64_t unit_ceiling(LimitUnit unit) noexcept {
  switch (unit) {
    case LimitUnit::bytes:
      return kLargestBytes;
    case LimitUnit::milliseconds:
      return kLargestTime;
    case LimitUnit::items:
      break;
  }
  return kLargestItems;
}

// The most `row` takes.
constexpr std::uint64_t most_of(const LimitRow& row) noexcept {
  return row.most < unit_ceiling(row.unit) ? row.most : unit_ceiling(row.unit);
}

// clang-format off
inline constexpr LimitRow kLimitTable[] = {
    // Browsers: connections and HTTP.
    {"connections", LimitUnit::items, 0,
     "Connections served at once, HTTP and WebSocket together; 0 takes three quarters of the descriptor limit, "
     "leaving descriptors for agents, their pipes and the files being read",
     "An idle connection is closed to make room, the oldest of the first kind there is: a WebSocket that has sent no "
     "request, an HTTP connection waiting for a request, a WebSocket that holds no subscription and has sent no "
     "request for http_request_timeout; when none is idle the new one is refused", 0},
    {"http_request_timeout", LimitUnit::milliseconds, 60 * kSecondMs,
     "How long one HTTP/1.1 request may take to arrive and its answer to be taken; how long an HTTP/2 connection "
     "may go without completing a request; how long a TLS connection may take to close",
     "The connection is dropped"},
    {"tls_handshake_timeout", LimitUnit::milliseconds, 10 * kSecondMs,
     "How long a TLS client may take to complete its handshake",
     "The connection is dropped"},
    {"http_body_bytes", LimitUnit::bytes, 1 * kMiB,
     "The body of one HTTP/1.1 request",
     "Answered with 413 and the connection closed"},
    {"http2_streams", LimitUnit::items, 100,
     "Requests open at once on one HTTP/2 connection (SETTINGS_MAX_CONCURRENT_STREAMS)",
     "The client is told the bound; a stream past it is refused by the protocol"},
    {"http2_header_list_bytes", LimitUnit::bytes, 64 * kKiB,
     "The header fields of one HTTP/2 request, 32 bytes counted for each field (SETTINGS_MAX_HEADER_LIST_SIZE)",
     "That stream is reset; the connection goes on"},
    {"tls_file_bytes", LimitUnit::bytes, 1 * kMiB,
     "A certificate or key file that the command line names, read whole at the start (only a regular file is read)",
     "The start fails (\"The file holds more than 1 MiB.\")"},

    // Browsers: the WebSocket and its JSON-RPC messages.
    {"websocket_message_bytes", LimitUnit::bytes, 32 * kMiB,
     "One message a browser sends: the largest is a prompt within the client's own 20 MB limit, its images "
     "Base64-encoded",
     "The connection is closed with 1009 (message too big)"},
    {"websocket_message_frames", LimitUnit::items, 64 * kKiB,
     "The frames of one message a browser sends: a browser sends each in one frame, and a client that cuts the "
     "largest message into frames of 512 bytes sends 65,536",
     "The connection is closed with 1009 (message too big)"},
    {"json_nesting", LimitUnit::items, 128,
     "How deeply arrays and objects nest in a browser's message or a line of a saved Claude Code transcript (a copy "
     "of the value recurses as deep, on the thread's stack)",
     "The text is taken for invalid JSON: -32700 for a browser, a transcript line skipped", 1, 1000},
    {"json_values", LimitUnit::items, 64 * kKiB,
     "Values in one browser message (a prompt's images are a few strings, however large)",
     "-32700, \"The message is not valid JSON.\""},
    {"request_id_bytes", LimitUnit::bytes, 1024,
     "The length of a request's id as the browser wrote it",
     "-32600 with id null"},
    {"ping_interval", LimitUnit::milliseconds, 30 * kSecondMs,
     "The time from a connection's start to its first ping, and between pings; less than pong_timeout",
     "A ping is sent", 1, kLargestTime - kDayMs},
    {"pong_timeout", LimitUnit::milliseconds, 60 * kSecondMs,
     "How long a connection may go without a pong, since its start or its last pong; more than ping_interval",
     "The connection is closed (\"WebSocket closed after 60 seconds without Pong.\")", 2},
    {"outgoing_bytes", LimitUnit::bytes, 48 * kMiB,
     "Notifications waiting unsent for one browser, and, counted apart, the replies it asked for; the largest "
     "notification counts as half of it at most. The whole document of a session it subscribes to is made when less "
     "than half of it waits, one after the other",
     "The connection is closed (for replies, only when the browser has taken no byte since they last passed it); the "
     "browser fetches whole documents again when it comes back"},
    {"all_outgoing_bytes", LimitUnit::bytes, 512 * kMiB,
     "Texts waiting unsent for all browsers together, the ones being written included",
     "The connection holding the most is closed, until the rest fit"},
    {"idle_close_delay", LimitUnit::milliseconds, 60 * kSecondMs,
     "How long a session stays open after its last subscriber left; 0 closes it as soon as that subscriber leaves",
     "The session is closed and its agent ended, unless a browser subscribed again", 0},
    {"read_file_bytes", LimitUnit::bytes, 10'000'000,
     "A file that session.read_file sends",
     "\"The file exceeds the 10 MB limit.\""},
    {"requests_waiting", LimitUnit::items, 128,
     "Requests of one browser connection waiting for their answers at once: listings, files being read, sessions "
     "starting (a reopened one's agent waiting for its turn too), deletions, replies behind their session's patches",
     "A further request that would wait is refused with -32000 (\"Too many requests are waiting on this "
     "connection: at most 128 may wait at once.\"), a deletion with session.delete_failed, until some are answered; "
     "one that would open a session or start an agent while sessions or agents has no room is refused by that limit"},
    {"agent_starts_per_connection", LimitUnit::items, 4,
     "Agents that one browser connection's requests have starting at once: a session's until its start-up has "
     "ended, a deletion's until it has ended",
     "The next start waits until one of them is done; the starts a person has just asked for (a new session, a "
     "relaunch, a deletion) go ahead of the sessions that subscriptions reopen, never twice in a row"},

    // Sessions and their documents.
    {"sessions", LimitUnit::items, 1000,
     "Sessions open at once, over all browsers: the entries of the session table (opening, open or closing) and the "
     "new sessions whose agent is starting",
     "A subscription that would open one more, or a new session, is refused with -32000 (\"Too many sessions are "
     "open: at most 1000 may be open at once.\")"},
    {"queue_bytes", LimitUnit::bytes, 64 * kMiB,
     "The texts and images of a session's queue, sent entries included",
     "A message that would pass it is refused with -32000 before anything changes (a message alone is always taken)"},
    {"all_queue_bytes", LimitUnit::bytes, 256 * kMiB,
     "The texts and images of all sessions' queues together, sent entries included: four sessions' queues full",
     "A message that would pass it is refused with -32000 before anything changes (a message alone is always taken)"},
    {"thread_messages", LimitUnit::items, 100,
     "The messages a thread keeps, and the ones a saved conversation loads into it",
     "The oldest messages are dropped"},
    {"loaded_message_bytes", LimitUnit::bytes, 32 * kMiB,
     "The messages a saved conversation loads into a thread, together, as JSON text (about)",
     "The older messages are left out as those past thread_messages are; the newest stays whatever it weighs"},
    {"title_bytes", LimitUnit::bytes, 1024,
     "A conversation's title, wherever it is made: a listing, a loaded conversation, a rename, the agent's name or "
     "the first prompt",
     "The title is cut to it at a character's start"},
    {"child_threads", LimitUnit::items, 1000,
     "The sub-agent threads a session shows",
     "Further threads are not shown"},
    {"models", LimitUnit::items, 1000,
     "The models a session offers",
     "The rest of the agent's list is left out"},
    {"model_list_bytes", LimitUnit::bytes, 1 * kMiB,
     "The ids and names of the models a session offers, together",
     "The rest of the agent's list is left out"},
    {"file_text_bytes", LimitUnit::bytes, 512 * kKiB,
     "A file text that previews and file changes read, diff, patch or store",
     "The text is left out rather than cut; no patch is computed from it"},
    {"message_file_text_bytes", LimitUnit::bytes, 8 * kMiB,
     "The file texts the server itself adds for one agent message: texts read from disk, rebuilt from a turn's "
     "patches, or copied onto more than one change",
     "A change past it is shown as the agent described it, without a before-text; a preview past it is not made"},
    {"turn_file_text_bytes", LimitUnit::bytes, 32 * kMiB,
     "The same for all the messages of one turn together: the texts they hold and those being read meanwhile",
     "As past message_file_text_bytes"},
    {"preview_file_text_bytes", LimitUnit::bytes, 2 * kMiB,
     "What one Claude Code edit preview (the file's text and the diff of the proposed edit) may take of that room",
     "The preview is not made"},
    {"turn_diff_walk_bytes", LimitUnit::bytes, 64 * kMiB,
     "The texts one Codex turn diff reads and walks back through the turn's patches to rebuild before-texts",
     "The file being walked gets no before-texts and no further file is read"},
    {"markdown_image_bytes", LimitUnit::bytes, 10'000'000,
     "An image file that a message's Markdown names and that is inlined as a data URL",
     "The reference stays as written"},
    {"markdown_images_thread_bytes", LimitUnit::bytes, 26'666'724,
     "The data URLs the texts of one thread gain, all messages and passes together, with the local pictures "
     "Codex reads for its user messages: two of the largest images",
     "Further references stay as written; a picture Codex reads is shown without its source"},
    {"blocking_pool_threads", LimitUnit::items, 2,
     "Threads of the blocking pool, which reads and writes files, parses and writes long texts and makes "
     "certificates (all started with the server)",
     "Work waits for a thread: the owners that wait (a browser connection, a session) take the threads in turn, "
     "each owner's work in the order it came; work of a connection that has closed and not started is dropped", 1, 256},
    {"long_text_bytes", LimitUnit::bytes, 1 * kMiB,
     "The length from which a JSON text (an agent's line, a browser's prompt, a patch, a document) is checked, "
     "parsed or written on the blocking pool",
     "The work leaves the server's thread; the text keeps its place in its order"},

    // Agents: their processes and what they write.
    {"agent_answer_timeout", LimitUnit::milliseconds, 60 * kSecondMs,
     "How long the server waits for an agent's answer to one of its requests (all but a Copilot or ACP prompt and a "
     "Copilot compaction), counting only time in which the agent writes nothing and its process group stays below "
     "agent_working_processor_time, up to agent_work_timeout in all; in plain time an interrupt's answer, and the "
     "name of a Codex turn stopped before Codex named it",
     "The wait fails with \"The agent did not answer within 60 seconds.\" one probe of a sixth of it later (at "
     "least 250 ms): a read fails alone, any other step that waited fails and the agent is ended"},
    {"agent_working_processor_time", LimitUnit::milliseconds, 20,
     "The processor time per second that an agent's process group must use, while it writes nothing, to count as "
     "working (a fiftieth of a processor)",
     "Below it the agent counts as quiet, and the time counts towards agent_answer_timeout and listing_timeout", 1,
     kSecondMs},
    {"agent_work_timeout", LimitUnit::milliseconds, 15 * 60 * kSecondMs,
     "How long the server waits for an agent's answer, or for a listing agent left to finish, however busy the "
     "agent looks: the time that agent_answer_timeout and listing_timeout leave uncounted while it writes or "
     "computes, counted from the wait's start. A Codex indexing 100,000 saved conversations at 4 ms each needs 7 "
     "minutes, twice that on a loaded machine",
     "The wait fails as past agent_answer_timeout (\"The agent did not answer within 60 seconds.\"), or past "
     "listing_timeout, with the same clean-up: the agent is ended unless the request only read something"},
    {"agent_exit_grace", LimitUnit::milliseconds, 5 * kSecondMs,
     "How long an ended agent's readers may take to finish, and the agent to exit",
     "The readers are cut off; the process is killed again and waited for"},
    {"agent_line_bytes", LimitUnit::bytes, 256 * kMiB,
     "One message an agent writes",
     "The agent is ended (\"The process sent a message larger than 256 MiB.\")"},
    {"agent_input_bytes", LimitUnit::bytes, 128 * kMiB,
     "Messages waiting to be written to one agent, the one being written included",
     "The agent has stopped reading its input: its channel fails, as after a failed write"},
    {"agent_waiting_requests", LimitUnit::items, 256,
     "An agent's own requests waiting for their answers at once",
     "The agent's channel fails"},
    {"agent_waiting_request_bytes", LimitUnit::bytes, 256 * kMiB,
     "The agent's requests waiting for their answers, as the agent wrote them, together",
     "The agent's channel fails (a request alone is always taken)"},
    {"agent_json_nesting", LimitUnit::items, 256,
     "How deeply arrays and objects nest in an agent's message for the quick parse (which recurses as deep, on the "
     "thread's stack)",
     "The message is parsed the slow way, with the JSON library's own bounds", 1, 1000},
    {"agent_diagnostics_bytes", LimitUnit::bytes, 8 * kKiB,
     "The tail of an agent's diagnostic output that is kept for its failure",
     "Older output is dropped"},
    {"agent_pipe_bytes", LimitUnit::bytes, 1 * kMiB,
     "The pipe an agent writes its messages into (the system rounds it up to a page, and may refuse more than "
     "fs.pipe-max-size)",
     "The agent's writes wait until the server reads", 1, kGiB},
    {"agents", LimitUnit::items, 128,
     "Agent programs running at once, over all browsers: the agents of sessions and the ones that list or delete "
     "saved conversations, each from its start (a session's from the request that starts it) until it has ended",
     "A start is refused: a new session with -32000 (\"Too many agents are running: at most 128 may run at once.\"), "
     "a session being opened or relaunched shows it, a listing or deletion fails with it"},
    {"deleting_agents", LimitUnit::items, 8,
     "Agents deleting a saved conversation at once, over all browsers",
     "A deletion waits for one of them to end, the browsers that wait taking turns"},
    {"startup_message_bytes", LimitUnit::bytes, 256 * kMiB,
     "What an agent writes while its session starts, held until the session takes it",
     "The start fails (\"The agent wrote more than 256 MiB while its session was starting.\") and the agent is ended"},

    // Saved conversations: listing, paging and opening.
    {"listing_timeout", LimitUnit::milliseconds, 30 * kSecondMs,
     "How long a request waits for one agent's listing of its saved conversations, and the listing itself unless "
     "its agent shows a sign of work at that moment (output, or processor use as for agent_answer_timeout, within "
     "the last probe): such a listing goes on, for the requests that come meanwhile, until its agent has shown no "
     "sign of work for this long, within agent_work_timeout",
     "\"Listing conversations timed out after 30 seconds.\" for that agent, beside what the others listed"},
    {"listed_conversations", LimitUnit::items, 10000,
     "The saved conversations one listing keeps",
     "The rest is left out (the first ones are kept)"},
    {"listed_conversation_bytes", LimitUnit::bytes, 64 * kMiB,
     "The ids, titles and folders of one listing, together",
     "The rest is left out (the first ones are kept)"},
    {"pages", LimitUnit::items, 1000,
     "The pages one run of a paged agent list asks for",
     "The run ends with what it has; a conversation searched for is not found"},
    {"page_cursor_bytes", LimitUnit::bytes, 1 * kMiB,
     "The cursors of one run of a paged agent list, together",
     "The run ends with what it has"},
    {"conversation_id_bytes", LimitUnit::bytes, 1024,
     "A conversation id in a session id",
     "-32602 (\"The conversation ID must be at most 1024 bytes long.\")"},
    {"transcript_window_bytes", LimitUnit::bytes, 64 * kKiB,
     "The head and the tail of a saved Claude Code transcript that a listing reads for its summary, and its "
     "companion title file",
     "A title or folder beyond them is not found"},
};
// clang-format on

// Limits that work only together, each pair's first below its second: a
// connection closed for a missing pong before its first ping was even sent
// could never stay open.
struct LimitsInOrder {
  std::string_view shorter;
  std::string_view longer;
};
inline constexpr LimitsInOrder kLimitsInOrder[] = {
    {"ping_interval", "pong_timeout"},
};

inline constexpr const char* kLimitsVariable = "TIDEWHARF_LIMITS";

// Names one row of kLimitTable, of the unit `Unit`, checked at compile time.
template <LimitUnit Unit>
class LimitName {
 public:
  consteval LimitName(const char* name) : index_(index_of(name)) {}
  constexpr std::size_t index() const noexcept { return index_; }
  constexpr const LimitRow& row() const noexcept { return kLimitTable[index_]; }

 private:
  static consteval std::size_t index_of(std::string_view name) {
    for (std::size_t i = 0; i < std::size(kLimitTable); ++i) {
      if (kLimitTable[i].name == name && kLimitTable[i].unit == Unit) return i;
    }
    throw "no limit of this name and unit";
  }

  std::size_t index_;
};

using ByteLimit = LimitName<LimitUnit::bytes>;
using ItemLimit = LimitName<LimitUnit::items>;
using TimeLimit = LimitName<LimitUnit::milliseconds>;

// The values in force.
std::size_t limit_bytes(ByteLimit name) noexcept;
std::size_t limit_items(ItemLimit name) noexcept;
std::chrono::milliseconds limit_time(TimeLimit name) noexcept;

// The program's value, for checks at compile time.
consteval std::uint64_t program_limit(std::string_view name) {
  for (const LimitRow& row : kLimitTable) {
    if (row.name == name) return row.value;
  }
  throw "no limit of this name";
}

// Puts the limits that `settings` names in force, all or none: "name=value"
// pairs separated by commas, each value a whole number followed by its
// unit's suffix (B, KiB, MiB or GiB for bytes; ms, s or min for times;
// none for counts). The empty text changes nothing. A name not in the table,
// a value that is not a whole number of the limit's unit, a value outside
// the row's range, a name given twice and values that break an order of
// kLimitsInOrder are refused, and nothing changes.
Result<void> override_limits(std::string_view settings);

// Puts the program's values back in force.
void restore_program_limits() noexcept;

// A value as the table shows it: "64 MiB", "10,000,000 bytes", "60 s",
// "365 days", "1,000".
std::string limit_value_text(LimitUnit unit, std::uint64_t value);

// The values a row takes, as the table shows them: "1 ms to 365 days".
std::string limit_range_text(const LimitRow& row);

// A time as messages name it: "60 seconds", "1 second", and in milliseconds
// when it is not a whole number of seconds: "400 milliseconds".
std::string time_text(std::chrono::milliseconds time);

// A size as messages name it, in the largest binary unit that holds it
// whole: "256 MiB", "64 KiB", "1000 bytes".
std::string size_text(std::uint64_t bytes);

}  // namespace tidewharf
