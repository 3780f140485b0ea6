#pragma once
// A braced list of values as a JSON array, whatever its length. Passed where
// a json is expected, a braced list of one json is that value for some
// compilers and an array of it for others; test helpers that take a list of
// blocks take it as std::initializer_list<json> and make it an array here.

#include <initializer_list>

#include <nlohmann/json.hpp>

namespace tidewharf::testing_support {

inline nlohmann::json json_array_of(std::initializer_list<nlohmann::json> values) {
  nlohmann::json array = nlohmann::json::array();
  for (const nlohmann::json& value : values) array.push_back(value);
  return array;
}

}  // namespace tidewharf::testing_support
