#pragma once
// Collectors that turn a JSON array from an agent into a list, failing with
// the agent's own error sentence on the first bad element. A failure drops
// the partial list.

#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "runtime/result.hpp"

namespace tidewharf {

namespace collector_detail {
template <class R>
struct ResultValue;
template <class T>
struct ResultValue<Result<T>> {
  using type = T;
};
template <class Read>
using ReadValue = typename ResultValue<std::invoke_result_t<Read&, const nlohmann::json&>>::type;
}  // namespace collector_detail

// Reads every element with `read` (element -> Result<T>), stopping at the
// first failure and returning it.
template <class Read>
auto collect_each(const nlohmann::json::array_t& elements, Read&& read)
    -> Result<std::vector<collector_detail::ReadValue<Read>>> {
  std::vector<collector_detail::ReadValue<Read>> items;
  items.reserve(elements.size());
  for (const auto& element : elements) {
    auto item = read(element);
    if (!item.ok()) return std::move(item).error();
    items.push_back(std::move(item).value());
  }
  return items;
}

// Applies `find` (element -> std::optional<T>) to every element and keeps
// the results that exist.
template <class Find>
auto collect_present(const nlohmann::json::array_t& elements, Find&& find)
    -> std::vector<typename std::invoke_result_t<Find&, const nlohmann::json&>::value_type> {
  std::vector<typename std::invoke_result_t<Find&, const nlohmann::json&>::value_type> items;
  for (const auto& element : elements) {
    if (auto item = find(element)) items.push_back(std::move(*item));
  }
  return items;
}

// Every element a string: "Claude Code returned an invalid error message."
Result<std::vector<std::string>> collect_error_texts(const nlohmann::json::array_t& elements);
// Every element a string: "Codex returned an invalid search query."
Result<std::vector<std::string>> collect_search_queries(const nlohmann::json::array_t& elements);
// The string `text` of every element that has one; the others are skipped.
std::vector<std::string> collect_part_texts(const nlohmann::json::array_t& elements);

}  // namespace tidewharf
