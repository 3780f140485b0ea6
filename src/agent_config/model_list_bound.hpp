#pragma once
// How many models a session offers at most, and how many bytes their ids
// weigh together. Agents offer a handful of models, a few dozen at most; a
// list that goes on past this, in one reply or page after page, is cut with
// its first models kept: the document, and every browser that watches the
// session, would otherwise hold whatever the agent lists.

#include <cstddef>

#include "runtime/list_bound.hpp"

namespace tidewharf {

inline constexpr std::size_t kModelListLimit = 1000;
inline constexpr std::size_t kModelListByteLimit = 1024 * 1024;

inline ListBound model_list_bound() { return ListBound(kModelListLimit, kModelListByteLimit); }

}  // namespace tidewharf
