// What one streamed `append` costs as the session document grows: agents
// stream text one small append at a time, so applying it must not depend on
// how many threads and messages the document holds.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "records/message.hpp"
#include "json_patch/apply_patch.hpp"
#include "session/publish_patch.hpp"
#include "session/session_document.hpp"
#include "session/thread.hpp"

namespace tidewharf {
namespace {

// A minimum, not an exact size: build_document adds whole sentences until it is reached. Each
// sentence is 53 bytes in UTF-8, so 39 of them give 2067 bytes.
constexpr std::size_t kTextBytes = 2048;

// Zero-padding keeps every id at 36 characters, which fits the buffer with its terminator: index
// 99 ends in "000000000099".
std::string thread_id(int index) {
  char id[40];
  std::snprintf(id, sizeof id, "019a2b3c-4d5e-7f60-8a9b-%012d", index);
  return id;
}

struct Fixture {
  json document;
  std::string last_thread;
  // Zero-based, since text_path puts it straight into a JSON pointer.
  std::size_t last_message = 0;
};

// `threads` threads of `messages` text messages, each ~2 KB of text.
Fixture build_document(int threads, int messages) {
  Fixture fixture;
  fixture.last_thread = thread_id(threads - 1);
  fixture.document = initial_session_document(Agent::Codex, thread_id(0));
  std::string text;
  while (text.size() < kTextBytes) text += "Streaming text from the agent, ünïcödé included. ";
  for (int t = 0; t < threads; ++t) {
    // Thread 0 passes no id here; every other thread passes thread 0's.
    json thread = build_thread(t == 0 ? std::nullopt : std::optional(thread_id(0)), std::nullopt);
    for (int m = 0; m < messages; ++m) {
      Message message{"msg-" + std::to_string(m), m % 2 ? Role::Assistant : Role::User, std::nullopt,
                      TextMessage{text, {}}};
      thread["messages"].push_back(serialize_message(message));
    }
    // For thread 0 this assigns to the id already given to initial_session_document, so the filled
    // thread takes the place of any entry there.
    fixture.document["threads"][thread_id(t)] = std::move(thread);
  }
  // Needs at least one message: zero would wrap to a huge index.
  fixture.last_message = static_cast<std::size_t>(messages - 1);
  return fixture;
}

const Fixture& small_document() {
  static const Fixture fixture = build_document(1, 1);
  return fixture;
}

// Built once, on the first call, and then shared by several benchmarks, so callers copy it before
// changing anything.
const Fixture& large_document() {
  static const Fixture fixture = build_document(100, 100);
  return fixture;
}

std::string text_path(const Fixture& fixture) {
  return thread_pointer(fixture.last_thread) + "/messages/" + std::to_string(fixture.last_message) + "/text";
}

void append_to_last_message(benchmark::State& state, const Fixture& source) {
  Fixture fixture = source;
  const std::string path = text_path(fixture);
  const std::vector<PatchOperation> operations = {append_op(path, "sixteen bytes!!\n")};
  // The reference points into the document itself, so that the loop can trim the same string that
  // the patches extend.
  auto& text = fixture.document["threads"][fixture.last_thread]["messages"][fixture.last_message]["text"]
                   .get_ref<std::string&>();
  const std::size_t base = text.size();
  // Room for the 4096 appends of 16 bytes between two trims, 65536 bytes in all, so growth of the
  // string does not reallocate in the timed loop. It follows the copy because a copied string need
  // not keep spare capacity.
  text.reserve(base + 16 * 4096);
  std::size_t applied = 0;
  for (auto _ : state) {
    auto result = apply_patch(fixture.document, operations);
    benchmark::DoNotOptimize(result);
    // Keep the text from growing without bound; the same for both sizes.
    if (++applied % 4096 == 0) text.resize(base);
  }
  state.SetItemsProcessed(state.iterations());
}

void patch_append_small(benchmark::State& state) { append_to_last_message(state, small_document()); }
void patch_append_large(benchmark::State& state) { append_to_last_message(state, large_document()); }

// Times a patch whose last step fails after two have succeeded. With 100 messages the valid
// indexes are 0 to 99, and the removal asks for 100. Nothing trims the text here, so a steady
// document size relies on apply_patch undoing the append.
void patch_rollback_large(benchmark::State& state) {
  Fixture fixture = large_document();
  const std::string thread = thread_pointer(fixture.last_thread);
  const std::vector<PatchOperation> operations = {
      append_op(text_path(fixture), "sixteen bytes!!\n"),
      replace_op(thread + "/is_active", true),
      remove_op(thread + "/messages/" + std::to_string(fixture.last_message + 1)),
  };
  for (auto _ : state) {
    auto result = apply_patch(fixture.document, operations);
    if (result.ok()) state.SkipWithError("the last operation should fail");
    benchmark::DoNotOptimize(result);
  }
  state.SetItemsProcessed(state.iterations());
}

// One streamed append published to ten browsers: the notification is written
// once and shared, so the cost must not grow with the subscribers' count
// beyond queueing a pointer.
void publish_append_10_subscribers(benchmark::State& state) {
  auto created = create_session_document(Agent::Codex, thread_id(0));
  Session session = std::move(created).value();
  session.document = large_document().document;
  std::vector<QueueReceiver<SharedText>> inboxes;
  for (int i = 0; i < 10; ++i) {
    auto [connection, inbox] = open_client_connection();
    session.subscribers.push_back(connection);
    inboxes.push_back(std::move(inbox));
  }
  const std::string path = text_path(large_document());
  // Taken only after the document was assigned above, which would have invalidated an earlier
  // reference.
  auto& text = session.document["threads"][large_document().last_thread]["messages"]
                              [large_document().last_message]["text"].get_ref<std::string&>();
  const std::size_t base = text.size();
  std::size_t published = 0;
  for (auto _ : state) {
    auto result = publish_patch(session, {append_op(path, "sixteen bytes!!\n")});
    benchmark::DoNotOptimize(result);
    // Nobody reads the inboxes during the run, so they are drained along with the trim, holding
    // each to at most 4096 queued notifications. This happens in timed code, its cost spread over
    // those 4096 publishes.
    if (++published % 4096 == 0) {
      text.resize(base);
      for (auto& inbox : inboxes) {
        while (inbox.try_receive()) {
        }
      }
    }
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(patch_append_small)->Name("patch_append/small");
BENCHMARK(patch_append_large)->Name("patch_append/large");
BENCHMARK(patch_rollback_large)->Name("patch_rollback/large");
BENCHMARK(publish_append_10_subscribers)->Name("publish/append_10_subscribers");

}  // namespace
}  // namespace tidewharf
