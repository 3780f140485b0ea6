// The patch engine on any document and any list of operations: a list that
// fails leaves the document byte for byte as it was, and a list that applies
// gives the document that applying its operations one by one gives.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fuzz_support.hpp"
#include "json_patch/apply_patch.hpp"
#include "json_patch/json_pointer.hpp"

using namespace tidewharf;

namespace {

// [document, [[kind, path, value], ...]]; kind 0 add, 1 remove, 2 replace, 3 append.
bool read_input(const nlohmann::json& input, nlohmann::json& document, std::vector<PatchOperation>& operations) {
  if (!input.is_array() || input.size() != 2 || !input[1].is_array()) return false;
  document = input[0];
  for (const auto& entry : input[1]) {
    if (!entry.is_array() || entry.size() < 2 || !entry[0].is_number_unsigned() || !entry[1].is_string()) return false;
    const std::string path = entry[1].get<std::string>();
    // The server builds its paths itself and the builders refuse invalid ones.
    if (!is_valid_json_pointer(path)) return false;
    const nlohmann::json value = entry.size() > 2 ? entry[2] : nlohmann::json();
    switch (entry[0].get<unsigned>() % 4) {
      case 0: operations.push_back(add_op(path, value)); break;
      case 1: operations.push_back(remove_op(path)); break;
      case 2: operations.push_back(replace_op(path, value)); break;
      default:
        if (!value.is_string()) return false;
        operations.push_back(append_op(path, value.get<std::string>()));
    }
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
