/*
 * Opens a new conversation with an agent, or resumes a saved one, in the way the agent's dialect
 * requires. Claude Code needs no exchange here, while the other dialects send requests over the
 * agent's process one after another, and the first failure ends the opening. Each path ends in the
 * conversation's id and a JSON document of details, built from the handshake or from the agent's
 * opening reply. A request with a resume id selects the resuming variant, and the working
 * directory falls back from the requested one to others where the dialect allows it.
 */
#include "agent/open_conversation.hpp"

#include <string>

#include "agent/agent_reply_limit.hpp"
#include "agent/agent_traits.hpp"
#include "agent/copilot_sandbox_settings.hpp"
#include "agent/nonblank_text.hpp"
#include "platform/canonical_path.hpp"
#include "platform/path_text.hpp"
#include "runtime/json_readers.hpp"
#include "runtime/limits.hpp"
#include "runtime/page_cursors.hpp"
#include "runtime/run_blocking.hpp"

namespace tidewharf {

using nlohmann::json;

namespace {

// A default-constructed json is null, which would be sent as null instead of {}.
json empty_object() { return json::object(); }

// How Codex refuses to resume a thread it holds no rollout of.
constexpr std::string_view kCodexNothingSaved = "no rollout found for thread id";

// The last fallback for a conversation without a directory of its own. The error_code overload
// turns a failure, such as a current directory that was deleted, into a Result instead of an
// exception.
Result<std::filesystem::path> server_directory() {
  std::error_code error;
  auto directory = std::filesystem::current_path(error);
  if (error) return Error::from_code(error);
  return directory;
}

// Nothing is sent to the agent: the id was assigned before this call, and the handshake already
// received serves as the details.
Result<OpenedConversation> open_claude(const ConversationRequest& request) {
  if (!request.claude_conversation_id) return Error("Claude Code has no assigned conversation ID.");
  return OpenedConversation{*request.claude_conversation_id, request.handshake};
}

Task<Result<OpenedConversation>> open_codex(ConversationRequest request, std::shared_ptr<JsonProcess> process) {
  // Exactly one of the two branches below fills this or returns early, so it can be dereferenced
  // after them without a check.
  std::optional<Result<json>> reply;
  if (request.resume_id) {
    json params = {{"threadId", *request.resume_id}, {"excludeTurns", true}};
    reply.emplace(co_await ask_agent(*process, "thread/resume", std::move(params)));
    // Codex writes a conversation's rollout with its first turn: one that
    // never had a turn is not there to resume.
    if (!*reply && reply->error().message().starts_with(kCodexNothingSaved)) {
      // The kind lets a caller tell a conversation that was never saved from other failures. Only
      // the start of the message is compared, so whatever follows it, such as an id, does not
      // matter.
      co_return std::move(*reply).error().with_kind(ErrorKind::NotFound);
    }
  } else {
    // Stays null when no directory was requested, and is then sent as null; no directory is chosen
    // here on Codex's behalf.
    json cwd;
    if (request.working_directory) {
      auto text = platform::working_directory_text(*request.working_directory);
      if (!text) co_return std::move(text).error();
      cwd = *text;
    }
    json params = {{"cwd", std::move(cwd)},
                   {"permissions", "tidewharf_manual"},
                   {"approvalPolicy", "on-request"},
                   {"approvalsReviewer", "user"}};
    reply.emplace(co_await ask_agent(*process, "thread/start", std::move(params)));
  }
  if (!*reply) co_return std::move(*reply).error();
  auto id = string_member(json_member(**reply, "thread"), "id");
  if (!id) co_return Error("Codex did not return a conversation ID.");
  if (id->empty()) co_return Error("Codex returned an invalid conversation ID.");
  // A resumed conversation must come back under the id asked for, or later messages would go to
  // another thread. A new one may have whatever non-empty id Codex gives it.
  if (request.resume_id && *id != *request.resume_id) {
    co_return Error("Codex opened a different conversation from the one requested.");
  }
  co_return OpenedConversation{std::move(*id), std::move(**reply)};
}

Task<Result<std::filesystem::path>> canonical_directory(std::filesystem::path directory) {
  // The closure owns the path, so the work on the blocking pool refers to nothing outside itself.
  auto resolve = [directory = std::move(directory)] { return platform::canonical_path(directory); };
  auto resolved = co_await run_blocking(std::move(resolve));
  if (!resolved) co_return Error("Could not resolve the Copilot working directory.").caused_by(std::move(resolved).error());
  co_return std::move(*resolved);
}

Task<Result<OpenedConversation>> open_copilot(ConversationRequest request, std::shared_ptr<JsonProcess> process) {
  auto support = co_await ask_agent(*process, "sandbox.getHostSupport", empty_object());
  if (!support) co_return std::move(support).error();
  // Anything but a JSON true counts as no support, a string "true" included, and nothing is opened
  // then.
  if (json_member(*support, "supported") != true) {
    auto reason = string_member(*support, "reason");
    co_return Error("Copilot cannot enforce its sandbox on this host. " +
                    reason.value_or("Update Copilot and install the required sandbox support."));
  }

  // Chosen in this order: the requested directory, the one saved with the conversation being
  // resumed, and the server's current one. A resumed conversation with no saved directory is an
  // error and does not fall through to the last.
  std::optional<std::filesystem::path> directory = request.working_directory;
  // Null for a new conversation, and for a resumed one whose name and summary are both blank.
  json title;
  if (request.resume_id) {
    json list_params = {{"source", "local"}};
    auto listed = co_await ask_agent(*process, "sessions.list", std::move(list_params));
    if (!listed) co_return std::move(listed).error();
    const json& sessions = json_member(*listed, "sessions");
    if (!sessions.is_array()) co_return Error("Copilot did not return saved conversations.");
    // The lookup is made even when the request names a directory, because it also supplies the
    // title and shows that the conversation exists locally.
    auto saved = find_saved_copilot_session(sessions, *request.resume_id);
    if (!saved) co_return Error("The saved Copilot conversation was not found.");
    if (!directory) {
      auto saved_directory = string_member(json_member(*saved, "context"), "cwd");
      if (!saved_directory) co_return Error("The Copilot conversation has no working directory.");
      directory = platform::path_from_text(*saved_directory);
    }
    if (auto name = first_nonblank_string(*saved, {"name", "summary"})) title = *name;
  }
  if (!directory) {
    auto current = server_directory();
    if (!current) co_return std::move(current).error();
    directory = std::move(*current);
  }
  // The sandbox settings and the directory text sent to Copilot both come from this one resolved
  // path, so they cannot name different places.
  auto canonical = co_await canonical_directory(*directory);
  if (!canonical) co_return std::move(canonical).error();
  auto directory_text = platform::working_directory_text(*canonical);
  if (!directory_text) co_return std::move(directory_text).error();

  auto user_settings = co_await ask_agent(*process, "user.settings.get", empty_object());
  if (!user_settings) co_return std::move(user_settings).error();
  // Built for manual mode because the saved approval mode can be read only from an open session.
  // The settings are built again below, once that mode is known.
  auto sandbox = build_sandbox_settings(request.agent, *user_settings, *canonical, "manual");
  if (!sandbox) co_return std::move(sandbox).error();

  json open_params = {{"workingDirectory", *directory_text}, {"sandboxConfig", std::move(*sandbox)},
                      {"requestPermission", true},           {"streaming", true},
                      {"clientName", "tidewharf"},           {"excludedTools", json::array({"ask_user"})}};
  if (request.resume_id) open_params["sessionId"] = *request.resume_id;
  std::string_view open_method = request.resume_id ? "session.resume" : "session.create";
  auto opened = co_await ask_agent(*process, open_method, std::move(open_params));
  if (!opened) co_return std::move(opened).error();
  auto id = string_member(*opened, "sessionId");
  if (!id || id->empty()) co_return Error("Copilot did not return a conversation ID.");
  if (request.resume_id && *id != *request.resume_id) {
    co_return Error("Copilot opened a different conversation from the one requested.");
  }
  // The parameters that name the session, shared by the requests that follow; those needing more
  // members extend a copy.
  const json session = {{"sessionId", *id}};

  auto metadata = co_await ask_agent(*process, "session.metadata.getClientMetadata", session);
  if (!metadata) co_return std::move(metadata).error();
  if (!metadata->is_object()) co_return Error("Copilot did not return conversation metadata.");
  // A conversation with no saved mode is manual. A member that is present must be one of the two
  // strings: null or a number is refused too, so the conversion to a string below cannot throw.
  json mode = metadata->contains("tidewharf/approval_mode") ? (*metadata)["tidewharf/approval_mode"] : json("manual");
  if (mode != "manual" && mode != "auto") co_return Error("The saved Copilot approval mode must be manual or auto.");
  std::string approval_mode = mode.get<std::string>();

  // Same inputs as before the opening except for the mode, so a conversation saved as "auto" now
  // gets the settings for that mode in place of the manual ones.
  auto applied_sandbox = build_sandbox_settings(request.agent, *user_settings, *canonical, approval_mode);
  if (!applied_sandbox) co_return std::move(applied_sandbox).error();
  json options = session;
  options["enableScriptSafety"] = true;
  options["sandboxConfig"] = std::move(*applied_sandbox);
  auto updated = co_await ask_agent(*process, "session.options.update", std::move(options));
  if (!updated) co_return std::move(updated).error();
  if (json_member(*updated, "success") != true) co_return Error("Copilot did not apply the sandbox settings.");

  // Must stay after the sandbox update: requests are approved wholesale here, and that is reached
  // only once Copilot has reported success in applying the sandbox settings.
  json permissions = session;
  permissions["approveAllReadPermissionRequests"] = true;
  permissions["approveAllToolPermissionRequests"] = true;
  permissions["urls"] = {{"unrestricted", true}};
  auto configured = co_await ask_agent(*process, "session.permissions.configure", std::move(permissions));
  if (!configured) co_return std::move(configured).error();
  if (json_member(*configured, "success") != true) co_return Error("Copilot did not apply tool permissions.");

  // The opening reply becomes the base of the details. The id was copied out of it earlier, so
  // moving it leaves the id intact.
  json details = std::move(*opened);
  details["cwd"] = *directory_text;
  details["title"] = std::move(title);
  details["approval_mode"] = approval_mode;

  auto model = co_await ask_agent(*process, "session.model.getCurrent", session);
  if (!model) co_return std::move(model).error();
  details["model"] = std::move(*model);
  auto models = co_await ask_agent(*process, "session.model.list", session);
  if (!models) co_return std::move(models).error();
  details["models"] = std::move(*models);
  // A new conversation has no earlier messages to fetch, so its details carry no history member.
  if (request.resume_id) {
    auto history = co_await ask_agent(*process, "session.getMessages", session);
    if (!history) co_return std::move(history).error();
    details["history"] = std::move(*history);
  }
  co_return OpenedConversation{std::move(*id), std::move(details)};
}

// Pages through the agent's saved conversations for the working directory of
// the one to resume, as far as a paged list goes (PageCursors): a search
// that stops there has not found it.
Task<Result<std::filesystem::path>> find_acp_directory(JsonProcess& process, std::string id) {
  PageCursors cursors;
  // The first page is asked for without a cursor.
  json params = json::object();
  for (;;) {
    auto page = co_await ask_agent(process, "session/list", params);
    if (!page) co_return std::move(page).error();
    const json& sessions = json_member(*page, "sessions");
    if (!sessions.is_array()) co_return Error("The agent did not return a session-list page.");
    for (const auto& entry : sessions) {
      if (!entry.is_object() || json_member(entry, "sessionId") != id) continue;
      auto directory = string_member(entry, "cwd");
      if (!directory) co_return Error("The saved conversation has no working directory.");
      co_return platform::path_from_text(*directory);
    }
    auto cursor = string_member(*page, "nextCursor");
    if (!cursor) co_return Error("The saved conversation was not found.");
    // Without this check an agent that handed out the same cursor again would keep the loop
    // running for ever.
    const PageStep step = cursors.take(*cursor);
    if (step == PageStep::Repeated) co_return Error("The agent repeated a session-list page cursor.");
    if (step == PageStep::Exhausted) {
      const std::size_t pages = limit_items("pages");
      // With a limit of 1 the text reads "in the first page of", with 20 "in the first 20 pages
      // of".
      co_return Error("The saved conversation was not found in the first " +
                      (pages == 1 ? std::string("page") : std::to_string(pages) + " pages") +
                      " of the agent's saved conversations.");
    }
    params = {{"cursor", *cursor}};
  }
}

// The id and the value must be found in the same option. An empty list, or a reply without a list,
// confirms nothing.
bool confirms_manual_mode(const json& options) {
  if (!options.is_array()) return false;
  return std::any_of(options.begin(), options.end(), [](const json& option) {
    return option.is_object() && json_member(option, "id") == "mode" && json_member(option, "currentValue") == "default";
  });
}

Task<Result<OpenedConversation>> open_acp(ConversationRequest request, std::shared_ptr<JsonProcess> process) {
  // Refers into request.handshake, so the request must not be moved from while this is in use.
  const json& capabilities = json_member(request.handshake, "agentCapabilities");
  std::optional<std::filesystem::path> directory = request.working_directory;
  if (request.resume_id) {
    // Both capabilities are checked before the requests that depend on them. The list capability
    // matters only when the directory has to be looked up, and it counts as present when it is an
    // object, even an empty one.
    if (json_member(capabilities, "loadSession") != true) co_return Error("The agent cannot load saved conversations.");
    if (!directory) {
      if (!json_member(json_member(capabilities, "sessionCapabilities"), "list").is_object()) {
        co_return Error("The agent cannot locate the saved conversation's working directory.");
      }
      auto found = co_await find_acp_directory(*process, *request.resume_id);
      if (!found) co_return std::move(found).error();
      directory = std::move(*found);
    }
  }
  if (!directory) {
    auto current = server_directory();
    if (!current) co_return std::move(current).error();
    directory = std::move(*current);
  }
  // Covers whichever source supplied the directory. A relative path would depend on the current
  // directory of the process that reads it.
  if (!directory->is_absolute()) co_return Error("The agent returned a working directory that is not absolute.");
  auto directory_text = platform::working_directory_text(*directory);
  if (!directory_text) co_return std::move(directory_text).error();

  json params = {{"cwd", *directory_text}, {"mcpServers", json::array()}};
  if (request.resume_id) params["sessionId"] = *request.resume_id;
  std::string_view open_method = request.resume_id ? "session/load" : "session/new";
  auto opened = co_await ask_agent(*process, open_method, std::move(params));
  if (!opened) co_return std::move(opened).error();
  if (!opened->is_object()) co_return Error("The agent returned an invalid session response.");

  std::string id;
  if (request.resume_id) {
    // The id asked for stands, and the reply to a load is not searched for one.
    id = *request.resume_id;
  } else {
    auto returned = string_member(*opened, "sessionId");
    if (!returned) co_return Error("The agent did not return a conversation ID.");
    if (returned->empty()) co_return Error("The agent returned an empty conversation ID.");
    id = std::move(*returned);
  }

  json details = std::move(*opened);
  if (!request.resume_id) {
    json mode_params = {{"sessionId", id}, {"configId", "mode"}, {"value", "default"}};
    auto configured = co_await ask_agent(*process, "session/set_config_option", std::move(mode_params));
    if (!configured) co_return std::move(configured).error();
    const json& options = json_member(*configured, "configOptions");
    if (!confirms_manual_mode(options)) co_return Error("Antigravity did not confirm Manual mode.");
    // The options from the confirmation replace those of the opening reply, which were reported
    // before the mode was set.
    details["configOptions"] = options;
  }
  details["cwd"] = *directory_text;
  co_return OpenedConversation{std::move(id), std::move(details)};
}

}  // namespace

// Returns a copy of the first match, so it outlives the list. An entry marked remote is passed
// over, while one without that mark counts as local.
std::optional<json> find_saved_copilot_session(const json& sessions, const std::string& id) {
  if (!sessions.is_array()) return std::nullopt;
  for (const auto& entry : sessions) {
    if (entry.is_object() && json_member(entry, "sessionId") == id && json_member(entry, "isRemote") != true) return entry;
  }
  return std::nullopt;
}

// A refused agent is turned away before its dialect is looked at, so its process gets no request.
// The coroutines take the request and the process by value, which keeps both alive across their
// suspensions.
Task<Result<OpenedConversation>> open_conversation(ConversationRequest request, std::shared_ptr<JsonProcess> process) {
  const AgentTraits& traits = agent_traits(request.agent);
  if (traits.refused) co_return Error(std::string(kOpeningRefused));
  switch (traits.dialect) {
    case AgentDialect::ClaudeCode: co_return open_claude(request);
    case AgentDialect::Codex: co_return co_await open_codex(std::move(request), std::move(process));
    case AgentDialect::Copilot: co_return co_await open_copilot(std::move(request), std::move(process));
    case AgentDialect::Acp: co_return co_await open_acp(std::move(request), std::move(process));
  }
  // Reached only if the dialect holds a value that no case names.
  co_return Error(std::string(kOpeningRefused));
}

}  // namespace tidewharf
