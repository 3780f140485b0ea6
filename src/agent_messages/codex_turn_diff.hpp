#pragma once
// The before-texts of a Codex turn's file changes, rebuilt from a
// "turn/diff/updated": each file on disk is walked back through the turn's
// patches, newest first, and the result is trusted only when its Git blob id
// and the file's own are one index line of the turn's diff.

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent_messages/before_text_record.hpp"
#include "agent_messages/file_text_room.hpp"
#include "agent_messages/git_index_line.hpp"
#include "runtime/limits.hpp"
#include "runtime/runtime.hpp"

namespace tidewharf {

struct TurnDiffEntry {
  std::string message_id;
  std::string path;
  std::optional<std::string> new_path;
  std::size_t change_index = 0;
  std::string patch;
  // The change holds no before-text yet: only such changes take room.
  bool wanted = true;
};

// The turn's completed changes by the path they end at, oldest first: a file
// moved and then edited keeps one group, under its last path.
using TurnDiffGroups = std::map<std::string, std::vector<TurnDiffEntry>>;

// `in_turn` tells whether a message id belongs to the turn (the session keeps
// the turn of each message). A group whose changes all hold a before-text
// already is left out: rebuilding it could add nothing.
TurnDiffGroups collect_turn_diff_groups(const nlohmann::json& messages,
                                        const std::function<bool(const std::string&)>& in_turn);

// What rebuilding may still spend for one message: the before-texts it may
// keep, and the bytes of text it may read and build on the way.
struct TurnDiffBudget {
  FileTextBudget kept;
  std::size_t walk = limit_bytes("turn_diff_walk_bytes");
};

// The records of one group, newest first, given the text of its file on
// disk; none when a patch does not reverse, the blob ids do not match or the
// walk would pass its budget. A change that holds its text already, or whose
// text no longer fits what may be kept, gets no record; the group's walk goes
// on past it all the same.
std::optional<std::vector<BeforeTextRecord>> group_before_texts(const std::vector<TurnDiffEntry>& group,
                                                                std::string_view disk_text,
                                                                const std::vector<IndexPair>& pairs,
                                                                TurnDiffBudget& budget);

// Reads each group's file under `cwd` and collects the records of every group
// that checks out, keeping at most `room` bytes of before-texts. Blocking.
std::vector<BeforeTextRecord> turn_diff_before_texts_now(const std::string& cwd, const TurnDiffGroups& groups,
                                                         const std::vector<IndexPair>& pairs, std::size_t room);

// The same on the blocking pool.
Task<std::vector<BeforeTextRecord>> turn_diff_before_texts(std::string cwd, TurnDiffGroups groups,
                                                           std::vector<IndexPair> pairs, std::size_t room);

}  // namespace tidewharf
