#pragma once
// How many models a session offers at most, and how many bytes their ids
// weigh together (the models and model_list_bytes limits). Agents offer a
// handful of models, a few dozen at most; a list that goes on past this, in
// one reply or page after page, is cut with its first models kept: the
// document, and every browser that watches the session, would otherwise hold
// whatever the agent lists.

#include "runtime/limits.hpp"
#include "runtime/list_bound.hpp"

namespace tidewharf {

inline ListBound model_list_bound() { return ListBound(limit_items("models"), limit_bytes("model_list_bytes")); }

}  // namespace tidewharf
