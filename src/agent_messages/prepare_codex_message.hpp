#pragma once
// What a Codex message needs from disk before it is translated: the
// before-texts of a turn's file changes, or of a file change awaiting
// approval. Files are read without holding the session; the translation then
// runs with what was read.

#include <memory>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent_messages/before_text_record.hpp"
#include "agent_messages/file_text_room.hpp"
#include "runtime/runtime.hpp"
#include "session/session.hpp"

namespace tidewharf {

struct CodexPreparation {
  std::vector<BeforeTextRecord> turn_diff_records;
  std::optional<nlohmann::json> approval_changes;
  // The room the texts above were read within, kept until they are placed.
  FileTextReservation room;
};

// Nothing for messages that read no file.
Task<CodexPreparation> prepare_codex_message(std::shared_ptr<Session> session, const nlohmann::json& message,
                                             std::string thread_id);

}  // namespace tidewharf
