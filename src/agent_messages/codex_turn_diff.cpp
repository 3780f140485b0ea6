/*
 * Recovers what files held before a turn edited them, by undoing the turn's patches on the text
 * now on disk. collect_turn_diff_groups gathers the patches by final path; turn_diff_before_texts
 * then hands groups and index pairs to a blocking job, where each file is read and
 * group_before_texts walks its group backwards. One TurnDiffBudget serves the whole run, so bytes
 * spent on one file are gone for the next. A file that cannot be read or does not check out adds
 * no records, and the walk goes on to the next.
 */
#include "agent_messages/codex_turn_diff.hpp"

#include <algorithm>
#include <filesystem>

#include "agent_messages/git_blob_id.hpp"
#include "agent_messages/read_text_file.hpp"
#include "agent_messages/reverse_apply_patch.hpp"
#include "runtime/json_readers.hpp"
#include "runtime/run_blocking.hpp"

namespace tidewharf {
namespace {

// Ignores ASCII case, so "ab12" equals "AB12". The lengths must match, so a shortened id does not
// equal the full one.
bool same_id(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Counts `bytes` of text read or built against the walk's budget.
bool spend_walk(TurnDiffBudget& budget, std::size_t bytes) {
  // Compared before subtracting because the counter is unsigned and would wrap to a huge budget. A
  // refused amount leaves the budget as it was.
  if (bytes > budget.walk) return false;
  budget.walk -= bytes;
  return true;
}

}  // namespace

TurnDiffGroups collect_turn_diff_groups(const nlohmann::json& messages,
                                        const std::function<bool(const std::string&)>& in_turn) {
  TurnDiffGroups groups;
  if (!messages.is_array()) return groups;
  for (const nlohmann::json& message : messages) {
    const nlohmann::json& id = json_member(message, "id");
    if (!id.is_string() || !is_true(message, "completed") || !in_turn(id.get<std::string>())) continue;
    const nlohmann::json& changes = json_member(message, "changes");
    if (!changes.is_array()) continue;
    for (std::size_t k = 0; k < changes.size(); ++k) {
      const nlohmann::json& path = json_member(changes[k], "path");
      const nlohmann::json& patch = json_member(changes[k], "patch");
      if (!path.is_string() || !patch.is_string()) continue;
      const nlohmann::json& new_path = json_member(changes[k], "new_path");
      TurnDiffEntry entry{id.get<std::string>(), path.get<std::string>(), std::nullopt, k, patch.get<std::string>(),
                          json_member(changes[k], "before_text").is_null()};
      if (new_path.is_string()) entry.new_path = new_path.get<std::string>();
      std::vector<TurnDiffEntry> group;
      // The group is taken from the path the change starts at and filed under the path it ends at.
      // Edit a.txt, move it to b.txt, edit b.txt: the first change makes group a.txt, the second
      // refiles it as b.txt, and the third finds it there, giving three entries in order.
      if (auto node = groups.extract(entry.path)) group = std::move(node.mapped());
      // Copied out first, since the entry is moved away on the next line.
      const std::string end_path = entry.new_path.value_or(entry.path);
      group.push_back(std::move(entry));
      auto& target = groups[end_path];
      // Appends rather than assigns, so entries already filed under the end path stay, ahead of
      // the new ones.
      target.insert(target.end(), std::make_move_iterator(group.begin()), std::make_move_iterator(group.end()));
    }
  }
  // Only whole groups go, and only after all are gathered: an unwanted entry's patch must still be
  // reversed to reach the texts before it.
  std::erase_if(groups, [](const auto& group) {
    return std::none_of(group.second.begin(), group.second.end(), [](const TurnDiffEntry& entry) { return entry.wanted; });
  });
  return groups;
}

std::optional<std::vector<BeforeTextRecord>> group_before_texts(const std::vector<TurnDiffEntry>& group,
                                                                std::string_view disk_text,
                                                                const std::vector<IndexPair>& pairs,
                                                                TurnDiffBudget& budget) {
  const std::string disk_id = git_blob_id(disk_text);
  // Checked before any patch is reversed: if no pair has the disk text as its new side, the final
  // check could not pass either.
  bool known = false;
  for (const IndexPair& pair : pairs) known = known || same_id(pair.new_id, disk_id);
  if (!known) return std::nullopt;
  // What the group keeps is taken for good only once it checks out.
  FileTextBudget kept = budget.kept;
  std::vector<BeforeTextRecord> records;
  std::string text(disk_text);
  for (auto entry = group.rbegin(); entry != group.rend(); ++entry) {
    // A pure move leaves the text as it is: nothing is built for it.
    if (!(entry->new_path && entry->patch.empty())) {
      auto before = reverse_apply_patch(text, entry->patch);
      // Walk bytes stay spent even if the group fails later, unlike the kept bytes, which are
      // counted on a copy.
      if (!before || !spend_walk(budget, before->size())) return std::nullopt;
      text = std::move(*before);
    }
    if (entry->wanted && kept.take(text.size())) {
      // At this point the text is the file as it stood just before this entry's change. It is
      // copied, since the walk goes on from it.
      records.push_back(BeforeTextRecord{entry->message_id, entry->path, entry->patch, entry->new_path,
                                         entry->change_index, text});
    }
  }
  const std::string first_id = git_blob_id(text);
  for (const IndexPair& pair : pairs) {
    // Both ids must sit on the same pair. With pairs a1 to b2 and c3 to d4, a walk from d4 that
    // ends at a1 is refused, though each id occurs somewhere.
    if (same_id(pair.old_id, first_id) && same_id(pair.new_id, disk_id)) {
      budget.kept = kept;
      return records;
    }
  }
  return std::nullopt;
}

std::vector<BeforeTextRecord> turn_diff_before_texts_now(const std::string& cwd, const TurnDiffGroups& groups,
                                                         const std::vector<IndexPair>& pairs, std::size_t room) {
  std::vector<BeforeTextRecord> all;
  TurnDiffBudget budget{FileTextBudget(room)};
  if (pairs.empty()) return all;
  for (const auto& [path, group] : groups) {
    // With no room left, no later group could keep a text.
    if (budget.kept.left() == 0) break;
    auto text = read_text_file(std::filesystem::path(cwd) / path, budget.walk);
    if (!text) continue;
    // Reading counts as well as building: a 100-byte file whose two patches reverse to 90 and then
    // 80 bytes spends 270 in all.
    if (!spend_walk(budget, text->size())) break;
    if (auto records = group_before_texts(group, *text, pairs, budget)) {
      all.insert(all.end(), std::make_move_iterator(records->begin()), std::make_move_iterator(records->end()));
    }
  }
  return all;
}

Task<std::vector<BeforeTextRecord>> turn_diff_before_texts(std::string cwd, TurnDiffGroups groups,
                                                           std::vector<IndexPair> pairs, std::size_t room) {
  if (room == 0 || pairs.empty() || groups.empty()) co_return std::vector<BeforeTextRecord>{};
  // The job owns its inputs by move, so it does not depend on the coroutine's parameters while it
  // runs on the pool.
  auto rebuild = [cwd = std::move(cwd), groups = std::move(groups), pairs = std::move(pairs), room] {
    return turn_diff_before_texts_now(cwd, groups, pairs, room);
  };
  auto records = co_await run_blocking(std::move(rebuild));
  // A job that failed in a way of its own rebuilds nothing, as a file that
  // does not check out.
  if (!records) co_return std::vector<BeforeTextRecord>{};
  co_return std::move(*records);
}

}  // namespace tidewharf
