#pragma once
// The parameter records of `create_session` and `session.queue_message`, read
// from already parsed JSON. A reading failure is one line naming the first
// problem met; the dispatcher answers it with -32602.

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent/agent_kind.hpp"
#include "runtime/result.hpp"
#include "records/image.hpp"

namespace tidewharf {

struct CreateSessionParams {
  Agent agent_id;
  std::string cwd;
};

struct QueueMessageParams {
  std::string session_id;
  std::optional<std::string> text;
  std::vector<Image> images;
};

// The accepted forms: a name string, or an object with exactly one member
// that is a name and whose value is null.
Result<Agent> deserialize_agent(const nlohmann::json& value);

// An object {name, src}, or an array [name, src].
Result<Image> deserialize_image(const nlohmann::json& value);
Result<std::vector<Image>> deserialize_image_list(const nlohmann::json& value);

Result<CreateSessionParams> deserialize_create_session_params(const nlohmann::json& params);
Result<QueueMessageParams> deserialize_queue_message_params(const nlohmann::json& params);

}  // namespace tidewharf
