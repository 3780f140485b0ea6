#pragma once
// A conversation's title: the name a person or the agent gave it, else its
// first user text. Whatever it is made of, it is kept short: a first prompt
// can be a pasted log of megabytes, and the title is copied into every
// listing and shown in every tab.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tidewharf {

// The title made of `text`: at most the title_bytes limit of it, never
// ending inside a UTF-8 sequence. Every title is made here, wherever it comes
// from (a listing, a loaded conversation, a rename, an agent's or the first
// prompt's title), so that a listed and an opened conversation show the same
// title.
std::string title_text(std::string_view text);

// The value of a document's `/title` made of `value`: a string is cut as
// title_text cuts it; anything else (null) is kept as it is.
nlohmann::json title_value(const nlohmann::json& value);

} // namespace tidewharf
