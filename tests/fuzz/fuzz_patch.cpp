// The patch engine on any document and any list of operations: a list that
// fails leaves the document byte for byte as it was, and a list that applies
// gives the document that applying its operations one by one gives.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "fuzz_support.hpp"
#include "json_patch/apply_patch.hpp"
#include "support/patch_operations.hpp"

using namespace tidewharf;

namespace {

// [document, [[kind, path, value], ...]]; kind 0 add, 1 remove, 2 replace, 3 append.
bool read_input(const nlohmann::json& input, nlohmann::json& document, std::vector<PatchOperation>& operations) {
  if (!input.is_array() || input.size() != 2 || !input[1].is_array()) return false;
  document = input[0];
  for (const auto& entry : input[1]) {
    if (!entry.is_array() || entry.size() < 2 || !entry[0].is_number_unsigned() || !entry[1].is_string()) return false;
    // The server builds its paths itself and the builders refuse invalid
    // ones: an input with such a path is no case for the engine.
    static constexpr std::string_view kKinds[] = {"add", "remove", "replace", "append"};
    auto operation = testing_support::operation_from(kKinds[entry[0].get<unsigned>() % 4],
                                                     entry[1].get<std::string>(),
                                                     entry.size() > 2 ? entry[2] : nlohmann::json());
    if (!operation) return false;
    operations.push_back(std::move(*operation));
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto input = nlohmann::json::parse(data, data + size, nullptr, false);
  if (input.is_discarded()) return 0;
  nlohmann::json document;
  std::vector<PatchOperation> operations;
  if (!read_input(input, document, operations)) return 0;

  const std::string before = document.dump();
  nlohmann::json one_by_one = document;
  bool each_applies = true;
  for (const auto& operation : operations) {
    if (!apply_patch(one_by_one, std::span(&operation, 1)).ok()) {
      each_applies = false;
      break;
    }
  }

  const bool applied = apply_patch(document, operations).ok();
  fuzzing::check(applied == each_applies, "a list applies exactly when each of its operations applies in turn");
  if (applied) {
    fuzzing::check(document == one_by_one, "a list gives what its operations give one by one");
  } else {
    fuzzing::check(document.dump() == before, "a failed list leaves the document as it was");
  }
  return 0;
}
