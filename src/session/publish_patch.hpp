#pragma once
// Publication: the only way a session document changes. The operations are
// applied all or nothing and then sent, as one `session.patch` notification
// written once, to every subscribed browser connection.

#include <span>
#include <string>
#include <vector>

#include "json_patch/patch_operation.hpp"
#include "runtime/result.hpp"
#include "session/client_connection.hpp"
#include "session/session.hpp"

namespace tidewharf {

// Applies `operations` to the session's document and notifies the
// subscribers. On failure the document is unchanged and nothing is sent.
// The text of a large patch is written on the blocking pool and reaches the
// subscribers (those of now) later, the session's later texts behind it.
Result<void> publish_patch(Session& session, std::vector<PatchOperation> operations);

// Attaches `connection` (once) and sends it the whole document as one
// `replace` of the empty path: at once, or, while the browser has not taken
// what it was sent, in its turn (ClientConnection::when_document_turn),
// holding the patches published until then. A subscription repeated while
// its document waits, or is still being written with nothing published
// behind it, is served by that document.
void add_subscriber(Session& session, const ClientConnection& connection);

// Detaches `connection`: it is sent nothing more of the session, not even
// the patches published before whose texts are still being written.
void remove_subscriber(Session& session, const ClientConnection& connection);

// The `session.patch` notification text for a list of operations.
std::string patch_notification_text(std::string_view session_id, std::span<const PatchOperation> operations);

// The text that tells subscribers that the session has ended (`patch` null).
std::string ended_notification_text(std::string_view session_id);

// Sends one shared text to every subscriber whose connection is still open,
// after the session's texts before it.
void send_to_subscribers(const Session& session, const SharedText& text);

}  // namespace tidewharf
