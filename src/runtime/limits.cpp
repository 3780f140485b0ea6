/*
 * Holds the value in force of each limit, starting from the program's table, and lets one settings
 * text replace some of them. A limit is known by its row index, which is the same in kLimitTable
 * and g_values. override_limits() finds the row by name, parses the value with the unit's
 * suffixes, checks range and order, and only then stores; the limit_ readers load from g_values.
 * The remaining functions write values as text, for refusals and for other callers.
 */
#include "runtime/limits.hpp"

#include <atomic>
#include <charconv>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

namespace tidewharf {
namespace {

constexpr std::size_t kLimitCount = std::size(kLimitTable);

// Expands to one initial value per row, in row order, which is what lets one index serve both the
// table and the values. Being constexpr, it allows g_values to be filled before any code runs.
template <std::size_t... I>
constexpr std::array<std::atomic<std::uint64_t>, kLimitCount> program_values(std::index_sequence<I...>) {
  return {{kLimitTable[I].value...}};
}

// Read on the server's thread and on the blocking pool; written before a
// server starts (or, in tests, between servers).
constinit std::array<std::atomic<std::uint64_t>, kLimitCount> g_values =
    program_values(std::make_index_sequence<kLimitCount>{});

// Relaxed order is enough because each limit is read by itself and no other data is published
// through it.
std::uint64_t value_in_force(std::size_t index) noexcept { return g_values[index].load(std::memory_order_relaxed); }

struct UnitSuffix {
  std::string_view suffix;
  std::uint64_t factor;
};

constexpr UnitSuffix kByteSuffixes[] = {{"B", 1}, {"KiB", kKiB}, {"MiB", kMiB}, {"GiB", 1024 * kMiB}};
constexpr UnitSuffix kTimeSuffixes[] = {{"ms", 1}, {"s", kSecondMs}, {"min", 60 * kSecondMs}};
constexpr UnitSuffix kItemSuffixes[] = {{"", 1}};

std::string_view suffixes_named(LimitUnit unit) {
  switch (unit) {
    case LimitUnit::bytes:
      return "a whole number of B, KiB, MiB or GiB";
    case LimitUnit::milliseconds:
      return "a whole number of ms, s or min";
    case LimitUnit::items:
      return "a whole number without a unit";
  }
  return "";
}

// The tables differ in length, so a begin and end pointer are returned; they point into constants
// and stay valid.
std::pair<const UnitSuffix*, const UnitSuffix*> suffixes_of(LimitUnit unit) {
  switch (unit) {
    case LimitUnit::bytes:
      return {std::begin(kByteSuffixes), std::end(kByteSuffixes)};
    case LimitUnit::milliseconds:
      return {std::begin(kTimeSuffixes), std::end(kTimeSuffixes)};
    case LimitUnit::items:
      break;
  }
  return {std::begin(kItemSuffixes), std::end(kItemSuffixes)};
}

// The program's own values lie within their rows' ranges, every ceiling
// within what a time in the clock's nanoseconds and a std::size_t hold.
consteval bool every_range_holds_its_value() {
  for (const LimitRow& row : kLimitTable) {
    if (row.least > row.value || row.value > most_of(row)) return false;
  }
  // Dividing by 1'000'000 turns nanoseconds into milliseconds. Dividing by 4 leaves headroom, so
  // that up to four values at the ceiling can be added without overflow.
  return kLargestTime <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) / 1'000'000 / 4 &&
         kLargestBytes <= std::numeric_limits<std::size_t>::max() / 4 &&
         kLargestItems <= std::numeric_limits<std::size_t>::max() / 4;
}
static_assert(every_range_holds_its_value(), "a row of kLimitTable holds a value outside its own range");

consteval bool every_order_holds() {
  for (const LimitsInOrder& order : kLimitsInOrder) {
    // The comparison is strict, as in override_limits(): two equal values break the order too.
    if (!(program_limit(order.shorter) < program_limit(order.longer))) return false;
  }
  return true;
}
static_assert(every_order_holds(), "the program's own values break an order of kLimitsInOrder");

struct Parsed {
  std::uint64_t value = 0;
  bool too_large = false;  // a whole number of the unit, past what 64 bits hold
};

// A whole number with one of its unit's suffixes; none for anything else.
std::optional<Parsed> parse_value(LimitUnit unit, std::string_view text) {
  std::uint64_t number = 0;
  const char* end = text.data() + text.size();
  // from_chars reads no sign or leading space into an unsigned number, so "-1" and " 1" are
  // refused. On overflow it still leaves `stop` behind the last digit, so the suffix can be
  // checked: 99999999999999999999KiB is too large, while 99999999999999999999xy is no value at
  // all.
  auto [stop, error] = std::from_chars(text.data(), end, number);
  if ((error != std::errc() && error != std::errc::result_out_of_range) || stop == text.data()) return std::nullopt;
  const std::string_view suffix(stop, static_cast<std::size_t>(end - stop));
  auto [first, last] = suffixes_of(unit);
  for (const UnitSuffix* entry = first; entry != last; ++entry) {
    if (entry->suffix != suffix) continue;
    // Compares by division because the product itself could wrap. With a factor of 1024, the
    // largest number let through is 18014398509481983.
    if (error == std::errc::result_out_of_range || number > std::numeric_limits<std::uint64_t>::max() / entry->factor) {
      return Parsed{0, true};
    }
    return Parsed{number * entry->factor, false};
  }
  return std::nullopt;
}

std::optional<std::size_t> find_row(std::string_view name) {
  for (std::size_t i = 0; i < kLimitCount; ++i) {
    if (kLimitTable[i].name == name) return i;
  }
  return std::nullopt;
}

std::string grouped_digits(std::uint64_t value) {
  const std::string digits = std::to_string(value);
  std::string grouped;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in where the digits still to come are a multiple of three: 1234567 gets one at
    // i = 1 (six left) and at i = 4 (three left), giving 1,234,567.
    if (i > 0 && (digits.size() - i) % 3 == 0) grouped += ',';
    grouped += digits[i];
  }
  return grouped;
}

std::string plain_digits(std::uint64_t value) { return std::to_string(value); }

// "1 second", "2 seconds".
std::string counted(std::uint64_t count, std::string_view one, std::string_view many) {
  return std::to_string(count) + " " + std::string(count == 1 ? one : many);
}

// `bytes` in the largest binary unit that holds it whole, its number
// written by `digits`.
std::string binary_size(std::uint64_t bytes, std::string (*digits)(std::uint64_t)) {
  // Goes from the largest unit down and takes the first that divides evenly, so nothing is
  // rounded: 1536 MiB is not a whole number of GiB and stays in MiB. Zero divides by everything
  // and is kept out, to read "0 bytes".
  for (const auto& [unit, factor] : {std::pair<const char*, std::uint64_t>{" GiB", kGiB}, {" MiB", kMiB}, {" KiB", kKiB}}) {
    if (bytes != 0 && bytes % factor == 0) return digits(bytes / factor) + unit;
  }
  return digits(bytes) + (bytes == 1 ? " byte" : " bytes");
}

}  // namespace

std::size_t limit_bytes(ByteLimit name) noexcept { return static_cast<std::size_t>(value_in_force(name.index())); }

std::size_t limit_items(ItemLimit name) noexcept { return static_cast<std::size_t>(value_in_force(name.index())); }

std::chrono::milliseconds limit_time(TimeLimit name) noexcept {
  return std::chrono::milliseconds(static_cast<std::chrono::milliseconds::rep>(value_in_force(name.index())));
}

// Works in two passes so that a refused text changes nothing: every setting is collected in
// `chosen` and checked first, and the values are stored only after the last check. An empty text
// succeeds without a change.
Result<void> override_limits(std::string_view settings) {
  std::vector<std::pair<std::size_t, std::uint64_t>> chosen;
  // `more` is kept apart from whether text is left, so a trailing comma yields one more, empty
  // setting, which is refused for lacking '='.
  for (bool more = !settings.empty(); more;) {
    const std::size_t comma = settings.find(',');
    const std::string_view setting = settings.substr(0, comma);
    more = comma != std::string_view::npos;
    if (more) settings.remove_prefix(comma + 1);
    const std::size_t equals = setting.find('=');
    if (equals == std::string_view::npos || equals == 0) {
      return Error("A limit is set as name=value, not \"" + std::string(setting) + "\".", ErrorKind::InvalidInput);
    }
    const std::string_view name = setting.substr(0, equals);
    const auto index = find_row(name);
    if (!index) return Error("There is no limit named \"" + std::string(name) + "\".", ErrorKind::InvalidInput);
    for (const auto& [taken, value] : chosen) {
      if (taken == *index) return Error("The limit " + std::string(name) + " is set twice.", ErrorKind::InvalidInput);
    }
    const LimitRow& row = kLimitTable[*index];
    const std::string_view text = setting.substr(equals + 1);
    auto parsed = parse_value(row.unit, text);
    if (!parsed) {
      return Error("The limit " + std::string(name) + " takes " + std::string(suffixes_named(row.unit)) + ", not \"" +
                       std::string(text) + "\".",
                   ErrorKind::InvalidInput);
    }
    if (parsed->too_large || parsed->value < row.least || parsed->value > most_of(row)) {
      return Error("The limit " + std::string(name) + " takes " + limit_range_text(row) + ", not \"" +
                       std::string(text) + "\".",
                   ErrorKind::InvalidInput);
    }
    chosen.emplace_back(*index, parsed->value);
  }
  // The order is judged on the values as they would stand afterwards, with limits not named in the
  // text keeping their present value. Two limits can therefore move together, past each other's
  // old values, whichever is written first.
  auto chosen_or_in_force = [&](std::size_t index) {
    for (const auto& [taken, value] : chosen) {
      if (taken == index) return value;
    }
    return value_in_force(index);
  };
  for (const LimitsInOrder& order : kLimitsInOrder) {
    const std::size_t shorter = *find_row(order.shorter);
    const std::size_t longer = *find_row(order.longer);
    const std::uint64_t below = chosen_or_in_force(shorter);
    const std::uint64_t above = chosen_or_in_force(longer);
    if (below < above) continue;
    const LimitUnit unit = kLimitTable[longer].unit;
    return Error("The limit " + std::string(order.longer) + " must be more than " + std::string(order.shorter) +
                     ", not " + limit_value_text(unit, above) + " beside " + limit_value_text(unit, below) + ".",
                 ErrorKind::InvalidInput);
  }
  for (const auto& [index, value] : chosen) g_values[index].store(value, std::memory_order_relaxed);
  return {};
}

void restore_program_limits() noexcept {
  for (std::size_t i = 0; i < kLimitCount; ++i) g_values[i].store(kLimitTable[i].value, std::memory_order_relaxed);
}

std::string limit_value_text(LimitUnit unit, std::uint64_t value) {
  switch (unit) {
    case LimitUnit::bytes:
      return binary_size(value, grouped_digits);
    case LimitUnit::milliseconds:
      // The largest unit that fits evenly wins, but exactly one minute stays in seconds: 60000
      // reads "60 s", 120000 "2 min", 90000 "90 s" and 1500 "1,500 ms". Zero skips the days and
      // reads "0 s".
      if (value != 0 && value % kDayMs == 0) return grouped_digits(value / kDayMs) + (value == kDayMs ? " day" : " days");
      if (value > 60 * kSecondMs && value % (60 * kSecondMs) == 0) return grouped_digits(value / (60 * kSecondMs)) + " min";
      if (value % kSecondMs == 0) return grouped_digits(value / kSecondMs) + " s";
      return grouped_digits(value) + " ms";
    case LimitUnit::items:
      break;
  }
  return grouped_digits(value);
}

std::string limit_range_text(const LimitRow& row) {
  return limit_value_text(row.unit, row.least) + " to " + limit_value_text(row.unit, most_of(row));
}

// Knows only seconds and milliseconds, spelled out and without commas: 120000 reads "120 seconds"
// and 1500 "1500 milliseconds". The count is made unsigned, so `time` must not be negative.
std::string time_text(std::chrono::milliseconds time) {
  const auto milliseconds = static_cast<std::uint64_t>(time.count());
  if (milliseconds % kSecondMs == 0) return counted(milliseconds / kSecondMs, "second", "seconds");
  return counted(milliseconds, "millisecond", "milliseconds");
}

// Differs from limit_value_text() for bytes only in the digits: 1536 MiB is written "1536 MiB"
// here and "1,536 MiB" there.
std::string size_text(std::uint64_t bytes) { return binary_size(bytes, plain_digits); }

}  // namespace tidewharf
