/*
 * Translates each JSON operation into the engine's own kind, then applies the whole list to the
 * document in place.
 */
#pragma once
// A patch as a browser receives it, applied the way the client applies it.

#include <gtest/gtest.h>

#include <vector>

#include <nlohmann/json.hpp>

#include "json_patch/apply_patch.hpp"

namespace tidewharf::testing_support {

inline void apply_received(nlohmann::json& document, const nlohmann::json& patch) {
  std::vector<PatchOperation> operations;
  for (const nlohmann::json& op : patch) {
    const std::string kind = op["op"];
    if (kind == "add") operations.push_back(add_op(op["path"], op["value"]));
    if (kind == "replace") operations.push_back(replace_op(op["path"], op["value"]));
    if (kind == "remove") operations.push_back(remove_op(op["path"]));
    if (kind == "append") operations.push_back(append_op(op["path"], op["value"]));
  }
  // An unknown kind adds no operation, so three entries with one unknown compare 2 with 3 and fail
  // here, before the document is touched.
  ASSERT_EQ(operations.size(), patch.size()) << patch.dump();
  ASSERT_TRUE(apply_patch(document, operations).ok()) << patch.dump();
}

}  // namespace tidewharf::testing_support
