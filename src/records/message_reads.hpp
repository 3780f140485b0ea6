#pragma once
// Reads of the message values of a session document (and of the messages a
// translator builds before they reach it). None of them fail: a value that
// is not a message of the kind asked about simply is not one.

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

namespace tidewharf {

std::optional<std::string> read_message_id(const nlohmann::json& message);
bool message_with_id(std::string_view id, const nlohmann::json& message);
bool is_text_message(const nlohmann::json& message);

bool is_running(const nlohmann::json& message);

// (id, text) of a message whose text holds "![", copied.
std::optional<std::pair<std::string, std::string>> markdown_image_message(const nlohmann::json& message);
// markdown_image_message, limited to the message with `expected`'s id unless
// `expected` is null.
std::optional<std::pair<std::string, std::string>> same_message_as(const nlohmann::json& expected,
                                                                   const nlohmann::json& message);

}  // namespace tidewharf
