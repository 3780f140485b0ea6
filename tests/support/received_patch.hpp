#pragma once
// A patch as a browser receives it, applied the way the client applies it.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "json_patch/apply_patch.hpp"
#include "support/patch_operations.hpp"

namespace tidewharf::testing_support {

inline void apply_received(nlohmann::json& document, const nlohmann::json& patch) {
  auto operations = operations_from(patch);
  ASSERT_TRUE(operations.has_value()) << "a malformed patch: " << patch.dump();
  ASSERT_TRUE(apply_patch(document, *operations).ok()) << patch.dump();
}

}  // namespace tidewharf::testing_support
