/*
 * Finds a conversation's transcript by searching the projects directory two levels deep: each
 * entry in it, then the file names within that entry. The id is first brought to its parsed form,
 * so that file names can be compared with it whatever their spelling. One optional result is
 * passed through the searches of all entries, which is how a second file with the same id is
 * noticed. The whole walk runs on the blocking pool.
 */
#include "agent/locate_claude_transcript.hpp"

#include <optional>
#include <system_error>

#include "agent/claude_store.hpp"
#include "agent/claude_transcript_name.hpp"
#include "platform/file_links.hpp"
#include "runtime/run_blocking.hpp"
#include "runtime/uuid_text.hpp"

namespace tidewharf {
namespace {

namespace fs = std::filesystem;

// The second code arises when a path runs through something that is not a directory, such as a
// plain file lying among the projects.
bool is_absent(const std::error_code& error) {
  return error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory;
}

struct Transcript {
  LocatedTranscript located;
  fs::path resolved;  // every link followed: two names of one file are one transcript
};

// Looks through one entry of the projects directory for files named after
// the conversation, in whichever spelling of its id. An entry that is not a
// directory, or has gone, holds none.
Result<void> search_project(const fs::path& project, bool linked, const std::string& conversation_id,
                            std::optional<Transcript>& found) {
  std::error_code error;
  fs::directory_iterator it(project, error);
  if (error) {
    if (is_absent(error)) return {};
    return Error("Could not locate the saved Claude Code conversation.").caused_by(Error::from_code(error));
  }
  for (; it != fs::directory_iterator(); it.increment(error)) {
    if (error) return Error::from_code(error);
    const fs::path& path = it->path();
    auto named = transcript_conversation_id(path.filename());
    if (!named || *named != conversation_id) continue;
    // A dangling link, or a file removed since it was listed, fails here as absent and is skipped;
    // another failure ends the search.
    fs::path resolved = fs::canonical(path, error);
    if (error) {
      if (!is_absent(error)) {
        return Error("Could not locate the saved Claude Code conversation.").caused_by(Error::from_code(error));
      }
      error.clear();
      continue;
    }
    const auto status = fs::status(resolved, error);
    if (error) return Error::from_code(error);
    if (!fs::is_regular_file(status)) return Error("The saved Claude Code conversation path is not a file.");
    // The first match is taken. The same file met again replaces it only when that turns a linked
    // project into a real one: found through a linked project and then a real one, the real path
    // wins; in the reverse order neither branch runs and the real path stays.
    if (!found || (found->resolved == resolved && found->located.behind_linked_project && !linked)) {
      found = Transcript{LocatedTranscript{path, linked}, std::move(resolved)};
    } else if (found->resolved != resolved) {
      return Error("Multiple saved files have this Claude Code conversation ID.");
    }
  }
  if (error) return Error::from_code(error);
  return {};
}

Result<LocatedTranscript> find_transcript(const fs::path& projects, const std::string& conversation_id) {
  std::error_code error;
  fs::directory_iterator it(projects, error);
  if (error) {
    // No projects directory: Claude Code has saved nothing yet.
    const ErrorKind kind = is_absent(error) ? ErrorKind::NotFound : ErrorKind::Other;
    return Error("Could not read Claude Code's projects directory.", kind).caused_by(Error::from_code(error));
  }
  std::optional<Transcript> found;
  for (; it != fs::directory_iterator(); it.increment(error)) {
    if (error) return Error::from_code(error);
    // An entry gone by now reads as no link, and its search finds nothing.
    std::error_code unread;
    // Asks about the entry itself, since a status that followed the link would describe its
    // target.
    const bool linked = platform::is_link(it->symlink_status(unread));
    // The search goes on after a match, because only a full pass can show that no other file has
    // the id.
    if (auto searched = search_project(it->path(), linked, conversation_id, found); !searched) {
      return std::move(searched).error();
    }
  }
  if (error) return Error::from_code(error);
  if (!found) return Error("The saved Claude Code conversation was not found.", ErrorKind::NotFound);
  return std::move(found->located);
}

}  // namespace

Result<std::string> parse_claude_conversation_id(std::string_view conversation_id) {
  auto parsed = parse_uuid(conversation_id);
  if (!parsed) return Error("Invalid Claude Code conversation ID.").caused_by(std::move(parsed).error());
  return parsed;
}

Task<Result<LocatedTranscript>> locate_claude_transcript(std::string conversation_id) {
  auto id = parse_claude_conversation_id(conversation_id);
  if (!id) co_return std::move(id).error();
  auto projects = claude_projects_dir();
  if (!projects) co_return std::move(projects).error();
  auto search = [projects = std::move(*projects), id = std::move(*id)] { return find_transcript(projects, id); };
  co_return co_await run_blocking(std::move(search));
}

}  // namespace tidewharf
