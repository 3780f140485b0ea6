// A saved Claude Code conversation file of any content through the store
// listing and the transcript loader: each ends with a result or one of its
// error sentences, and never with more than the last 100 messages.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "agent/list_claude_conversations.hpp"
#include "agent/load_claude_transcript.hpp"
#include "agent_messages/claude_transcript_translation.hpp"
#include "fuzz_support.hpp"
#include "runtime/limits.hpp"

using namespace tidewharf;

namespace {

constexpr const char* kConversation = "0f8fad5b-d9cb-469f-a165-70867728950e";

// Task results go through a value the coroutine machinery can default-construct.
template <class T>
T wait_for(Task<T> task) {
  auto wrapped = [](Task<T> inner) -> Task<std::optional<T>> { co_return co_await std::move(inner); };
  return std::move(*fuzzing::runtime().block_on(wrapped(std::move(task))));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzing::scratch_home();
  fuzzing::runtime();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto project = fuzzing::scratch_home() / ".claude" / "projects" / "-work";
  std::filesystem::create_directories(project);
  const auto file = project / (std::string(kConversation) + ".jsonl");
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }

  auto listed = wait_for(list_claude_conversations());
  if (listed) fuzzing::check(listed->size() <= 1, "one file lists at most one conversation");

  auto loaded = wait_for(load_claude_transcript(Agent::ClaudeCode, kConversation, claude_transcript_translation()));
  if (loaded) {
    fuzzing::check(loaded->messages.size() <= limit_items("thread_messages"), "at most a thread's worth of messages is loaded");
    for (const auto& message : loaded->messages) {
      fuzzing::check(message.is_object() && message.contains("id"), "a loaded message is a record with an id",
                     message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).substr(0, 300));
    }
  } else {
    fuzzing::check(!loaded.error().display().empty(), "a failure says what went wrong");
  }
  return 0;
}
