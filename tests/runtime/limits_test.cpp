// The table of limits: the door through which other values come into force,
// and the copy of the table that docs/architecture.md shows.

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/limits.hpp"

namespace tidewharf::limits_test {
namespace {

using namespace std::chrono_literals;

// The overridden values live in state shared by the whole test program, so a test that gets an
// override accepted must call restore_program_limits() before it ends, or later tests would read
// its values instead of the program's.
TEST(Limits, OverridesComeIntoForceInTheirUnitsAndTheProgramsValuesComeBack) {
  // ping_interval and pong_timeout are set together because their order is checked too:
  // pong_timeout=400ms alone would stand beside the program's ping_interval of 30 s and be
  // refused.
  ASSERT_TRUE(override_limits("queue_bytes=3MiB,ping_interval=50ms,pong_timeout=400ms,thread_messages=5,idle_close_delay=2min,"
                              "agent_diagnostics_bytes=10B,http_body_bytes=2KiB,read_file_bytes=1GiB,"
                              "listing_timeout=1s")
                  .ok());
  EXPECT_EQ(limit_bytes("queue_bytes"), 3 * 1024 * 1024u);
  EXPECT_EQ(limit_time("pong_timeout"), 400ms);
  EXPECT_EQ(limit_items("thread_messages"), 5u);
  // A time may be set in any of its units and reads back as a duration, so 2min equals 120s here.
  EXPECT_EQ(limit_time("idle_close_delay"), 120s);
  EXPECT_EQ(limit_bytes("agent_diagnostics_bytes"), 10u);
  EXPECT_EQ(limit_bytes("http_body_bytes"), 2048u);
  EXPECT_EQ(limit_bytes("read_file_bytes"), 1024u * 1024 * 1024);
  EXPECT_EQ(limit_time("listing_timeout"), 1s);
  // Untouched ones keep the program's values.
  EXPECT_EQ(limit_bytes("outgoing_bytes"), program_limit("outgoing_bytes"));

  restore_program_limits();
  EXPECT_EQ(limit_bytes("queue_bytes"), 64 * 1024 * 1024u);
  EXPECT_EQ(limit_time("pong_timeout"), 60s);
  EXPECT_EQ(limit_items("thread_messages"), 100u);
  // This one is a decimal size, not a power of two; a restore that rounded to a binary unit would
  // show here.
  EXPECT_EQ(limit_bytes("read_file_bytes"), 10'000'000u);
  // The empty text changes nothing.
  EXPECT_TRUE(override_limits("").ok());
  EXPECT_EQ(limit_time("agent_answer_timeout"), 60s);
}

// The whole message is compared, so the wording of each refusal is part of what is kept. No case
// needs a restore after it, since a refused text must leave the table as it was; only the accepted
// text at the end does.
TEST(Limits, NonsenseIsRefusedWholeAndChangesNothing) {
  struct Case {
    std::string settings;
    std::string refusal;
  };
  // Names and suffixes are matched by case, and an empty piece between, before or after commas is
  // a bad setting, not one to skip. The large numbers sit just past an edge: 17179869184 GiB is
  // 2^34 * 2^30 = 2^64 bytes, one more than 64 bits hold; 153722868 min is about 9.2233721e18 ns,
  // just over the signed 64-bit maximum of about 9.2233720e18; 525601 min is 365 days and one
  // minute.
  const Case cases[] = {
      {"bogus=1", "There is no limit named \"bogus\"."},
      {"QUEUE_BYTES=1MiB", "There is no limit named \"QUEUE_BYTES\"."},
      {"queue_bytes", "A limit is set as name=value, not \"queue_bytes\"."},
      {"=1MiB", "A limit is set as name=value, not \"=1MiB\"."},
      {"queue_bytes=1MiB,", "A limit is set as name=value, not \"\"."},
      {",queue_bytes=1MiB", "A limit is set as name=value, not \"\"."},
      {"queue_bytes=1MiB,,pages=3", "A limit is set as name=value, not \"\"."},
      {"queue_bytes=", "The limit queue_bytes takes a whole number of B, KiB, MiB or GiB, not \"\"."},
      {"queue_bytes=1024", "The limit queue_bytes takes a whole number of B, KiB, MiB or GiB, not \"1024\"."},
      {"queue_bytes=5s", "The limit queue_bytes takes a whole number of B, KiB, MiB or GiB, not \"5s\"."},
      {"queue_bytes=-1MiB", "The limit queue_bytes takes a whole number of B, KiB, MiB or GiB, not \"-1MiB\"."},
      {"queue_bytes=1.5MiB", "The limit queue_bytes takes a whole number of B, KiB, MiB or GiB, not \"1.5MiB\"."},
      {"queue_bytes= 1MiB", "The limit queue_bytes takes a whole number of B, KiB, MiB or GiB, not \" 1MiB\"."},
      {"queue_bytes=1mib", "The limit queue_bytes takes a whole number of B, KiB, MiB or GiB, not \"1mib\"."},
      {"queue_bytes=MiB", "The limit queue_bytes takes a whole number of B, KiB, MiB or GiB, not \"MiB\"."},
      // Past what 64 bits hold, in the suffix's unit or in bytes.
      {"queue_bytes=17179869184GiB", "The limit queue_bytes takes 1 byte to 1,024 GiB, not \"17179869184GiB\"."},
      {"queue_bytes=99999999999999999999B",
       "The limit queue_bytes takes 1 byte to 1,024 GiB, not \"99999999999999999999B\"."},
      {"pong_timeout=400", "The limit pong_timeout takes a whole number of ms, s or min, not \"400\"."},
      {"pong_timeout=1h", "The limit pong_timeout takes a whole number of ms, s or min, not \"1h\"."},
      // Past what the clock's nanoseconds hold, and past the ceiling of times.
      {"pong_timeout=153722868min", "The limit pong_timeout takes 2 ms to 365 days, not \"153722868min\"."},
      {"pong_timeout=525601min", "The limit pong_timeout takes 2 ms to 365 days, not \"525601min\"."},
      {"thread_messages=5B", "The limit thread_messages takes a whole number without a unit, not \"5B\"."},
      {"thread_messages=five", "The limit thread_messages takes a whole number without a unit, not \"five\"."},
      {"pages=3,pages=4", "The limit pages is set twice."},
      // One bad setting leaves the good ones before it out of force too.
      {"queue_bytes=1MiB,thread_messages=5,bogus=1", "There is no limit named \"bogus\"."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings);
    auto overridden = override_limits(c.settings);
    // Fatal, because error() is read next and there is an error only when the override was
    // refused.
    ASSERT_FALSE(overridden.ok());
    EXPECT_EQ(overridden.error().message(), c.refusal);
    EXPECT_EQ(overridden.error().kind(), ErrorKind::InvalidInput);
    // Checked after every case, but it matters most where good settings come with a bad one:
    // "queue_bytes=1MiB,thread_messages=5,bogus=1" would leave 1 MiB and 5 in force if settings
    // were applied as they are read.
    EXPECT_EQ(limit_bytes("queue_bytes"), program_limit("queue_bytes"));
    EXPECT_EQ(limit_items("thread_messages"), program_limit("thread_messages"));
    EXPECT_EQ(limit_items("pages"), program_limit("pages"));
    // The table holds a time as a plain number of milliseconds, while limit_time gives a duration;
    // the cast brings both to the duration's count type.
    EXPECT_EQ(limit_time("pong_timeout").count(),
              static_cast<std::chrono::milliseconds::rep>(program_limit("pong_timeout")));
  }
  // The ceiling of times is taken.
  EXPECT_TRUE(override_limits("pong_timeout=525600min").ok());
  // 525600 min is exactly 365 * 24 * 60, so the top of the range belongs to it.
  EXPECT_EQ(limit_time("pong_timeout"), 365 * 24h);
  // The accepted override is really in force now and has to be taken back.
  restore_program_limits();
}

TEST(Limits, EveryLimitIsNamedOnceAndSaysWhatItBoundsAndWhatHappensPastIt) {
  std::set<std::string_view> names;
  for (const LimitRow& row : kLimitTable) {
    SCOPED_TRACE(std::string(row.name));
    // insert() reports false in second when the name is already in the set, which is how a row
    // named twice is found.
    EXPECT_TRUE(names.insert(row.name).second);
    EXPECT_FALSE(row.bounds.empty());
    EXPECT_FALSE(row.past.empty());
    // The table in docs/architecture.md is a Markdown table.
    EXPECT_EQ(row.bounds.find('|'), std::string_view::npos);
    EXPECT_EQ(row.past.find('|'), std::string_view::npos);
    // Each can be set through the door in its own unit.
    const std::string suffix = row.unit == LimitUnit::bytes ? "B" : row.unit == LimitUnit::milliseconds ? "ms" : "";
    // Setting a row to its own value needs no conversion, as row.value is already in bytes,
    // milliseconds or items: queue_bytes becomes "queue_bytes=67108864B". It also shows that the
    // program's value lies within the row's own range.
    EXPECT_TRUE(override_limits(std::string(row.name) + "=" + std::to_string(row.value) + suffix).ok());
  }
  restore_program_limits();
}

// Every row refuses what lies outside its range, with the range in the
// message, and takes both ends; 0 is taken only where the row says what it
// does.
TEST(Limits, EveryRowTakesItsRangeAndNothingOutsideIt) {
  // The cases come from the table itself, so a new row is tested without a change here; its range
  // has to be one that override_limits accepts at both ends.
  for (const LimitRow& row : kLimitTable) {
    SCOPED_TRACE(std::string(row.name));
    const std::string suffix = row.unit == LimitUnit::bytes ? "B" : row.unit == LimitUnit::milliseconds ? "ms" : "";
    const auto setting = [&](std::uint64_t value) { return std::string(row.name) + "=" + std::to_string(value) + suffix; };
    // The expected message repeats the value as it was typed, suffix included, and takes the range
    // from limit_range_text, so a range changed in the table changes the expectation with it.
    const auto refusal = [&](std::uint64_t value) {
      return "The limit " + std::string(row.name) + " takes " + limit_range_text(row) + ", not \"" +
             std::to_string(value) + suffix + "\".";
    };
    // With the ends crossed, the checks below would mean nothing, so this one stops the test.
    ASSERT_LE(row.least, most_of(row));
    EXPECT_LE(most_of(row), unit_ceiling(row.unit));
    // A limit that must stay below or above another is set beside the other's
    // end of its range, which any value of its own range fits.
    std::string partner;
    // For ping_interval the partner is the longest pong_timeout, so even 364 days is set beside
    // 365 days and stays below it. For pong_timeout it is the shortest ping_interval, so its least
    // value of 2 ms is set beside 1 ms.
    for (const LimitsInOrder& order : kLimitsInOrder) {
      // The text starts with a comma so that it can be added straight after a setting. It is
      // written in ms whatever the row's unit, so both limits of an ordered pair must be times.
      const auto end_of = [](std::string_view name, bool least) {
        for (const LimitRow& other : kLimitTable) {
          if (other.name != name) continue;
          const std::uint64_t value = least ? other.least : most_of(other);
          return "," + std::string(name) + "=" + std::to_string(value) + "ms";
        }
        return std::string();
      };
      if (order.shorter == row.name) partner = end_of(order.longer, false);
      if (order.longer == row.name) partner = end_of(order.shorter, true);
    }
    for (const std::uint64_t taken : {row.least, most_of(row)}) {
      EXPECT_TRUE(override_limits(setting(taken) + partner).ok()) << taken;
      // Without this the first end would still be in force while the second is tried, and the two
      // attempts would no longer be independent.
      restore_program_limits();
    }
    // One past each end. The step below least is tried only when least is above 0, since the
    // values are unsigned and 0 - 1 would wrap round to the largest number.
    std::vector<std::uint64_t> refused = {most_of(row) + 1};
    if (row.least > 0) refused.push_back(row.least - 1);
    for (const std::uint64_t value : refused) {
      // No partner is added here, so a value can break its range and an order at once:
      // pong_timeout=1ms is under its least of 2 ms and also under the program's ping_interval.
      // The message about the range is the one expected, so ranges must be checked before orders.
      auto overridden = override_limits(setting(value));
      ASSERT_FALSE(overridden.ok()) << value;
      EXPECT_EQ(overridden.error().message(), refusal(value));
    }
    // What 0 does is written where the row is.
    EXPECT_EQ(row.least == 0, row.bounds.find("; 0 ") != std::string_view::npos) << row.bounds;
  }
}

// The values that once hung, spun or overflowed are refused, and the
// largest of the clock-bound ones is now one that works.
TEST(Limits, ValuesThatCannotWorkAreRefused) {
  struct Case {
    std::string setting;
    std::string range;
  };
  // 153722867 min still fits in signed 64-bit nanoseconds, so it is the range that refuses it, not
  // an overflow. The range of ping_interval ends a day before that of pong_timeout, which leaves a
  // longer pong_timeout for every ping_interval.
  const Case cases[] = {
      {"ping_interval=0ms", "1 ms to 364 days"},
      {"ping_interval=153722867min", "1 ms to 364 days"},
      {"pong_timeout=153722867min", "2 ms to 365 days"},
      {"agent_starts_per_connection=0", "1 to 4,294,967,295"},
      {"deleting_agents=0", "1 to 4,294,967,295"},
      {"listed_conversations=0", "1 to 4,294,967,295"},
      {"websocket_message_bytes=0B", "1 byte to 1,024 GiB"},
      {"agent_line_bytes=0B", "1 byte to 1,024 GiB"},
      {"blocking_pool_threads=0", "1 to 256"},
      {"blocking_pool_threads=257", "1 to 256"},
      {"pages=0", "1 to 4,294,967,295"},
      {"agent_working_processor_time=0ms", "1 ms to 1 s"},
      {"agent_working_processor_time=1001ms", "1 ms to 1 s"},
      {"json_nesting=1001", "1 to 1,000"},
      {"agent_json_nesting=1001", "1 to 1,000"},
      {"agent_pipe_bytes=2GiB", "1 byte to 1 GiB"},
      {"tls_file_bytes=0B", "1 byte to 1,024 GiB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting);
    auto overridden = override_limits(c.setting);
    ASSERT_FALSE(overridden.ok());
    // Splits the setting at its first '=': "ping_interval=0ms" gives the name "ping_interval", and
    // the rest from name.size() + 1 is "0ms", which the message must quote as it stands.
    const std::string name = c.setting.substr(0, c.setting.find('='));
    EXPECT_EQ(overridden.error().message(),
              "The limit " + name + " takes " + c.range + ", not \"" + c.setting.substr(name.size() + 1) + "\".");
  }
  // Values that work only together: a connection that must pong before its
  // first ping could never stay open.
  const std::pair<std::string, std::string> orders[] = {
      {"pong_timeout=20s", "The limit pong_timeout must be more than ping_interval, not 20 s beside 30 s."},
      {"ping_interval=2min", "The limit pong_timeout must be more than ping_interval, not 60 s beside 2 min."},
      {"ping_interval=1s,pong_timeout=1s", "The limit pong_timeout must be more than ping_interval, not 1 s beside 1 s."},
  };
  // The first two settings name one limit of the pair, so the check must compare the new value
  // with the one in force for the other. The third shows that equal values are refused too.
  for (const auto& [setting, message] : orders) {
    SCOPED_TRACE(setting);
    auto overridden = override_limits(setting);
    ASSERT_FALSE(overridden.ok());
    EXPECT_EQ(overridden.error().message(), message);
    EXPECT_EQ(limit_time("ping_interval").count(), static_cast<std::chrono::milliseconds::rep>(program_limit("ping_interval")));
  }
  // ping_interval=2min was refused alone above and is taken here, so the order has to be judged
  // once the whole text is read. Judged setting by setting, 2 min would meet the old pong_timeout
  // of 60 s and fail.
  EXPECT_TRUE(override_limits("ping_interval=2min,pong_timeout=3min").ok());
  restore_program_limits();
  // Zero where the row gives it a meaning.
  ASSERT_TRUE(override_limits("idle_close_delay=0ms,connections=0").ok());
  EXPECT_EQ(limit_time("idle_close_delay"), 0ms);
  restore_program_limits();
}

TEST(Limits, ValuesAreWrittenInTheirUnits) {
  EXPECT_EQ(limit_value_text(LimitUnit::bytes, 64 * kMiB), "64 MiB");
  EXPECT_EQ(limit_value_text(LimitUnit::bytes, 512 * kKiB), "512 KiB");
  // 10,000,000 is not a multiple of 1024, so no binary unit holds it whole and it stays in bytes,
  // with its digits grouped.
  EXPECT_EQ(limit_value_text(LimitUnit::bytes, 10'000'000), "10,000,000 bytes");
  EXPECT_EQ(limit_value_text(LimitUnit::bytes, 0), "0 bytes");
  EXPECT_EQ(limit_value_text(LimitUnit::bytes, 1), "1 byte");
  EXPECT_EQ(limit_value_text(LimitUnit::bytes, 3 * 1024 * kMiB), "3 GiB");
  EXPECT_EQ(limit_value_text(LimitUnit::milliseconds, 24 * 3600 * 1000), "1 day");
  EXPECT_EQ(limit_value_text(LimitUnit::milliseconds, 48 * 3600 * 1000), "2 days");
  // One minute stays in seconds, while 15 minutes below are written in minutes; 90 s is no whole
  // number of minutes and stays in seconds as well.
  EXPECT_EQ(limit_value_text(LimitUnit::milliseconds, 60'000), "60 s");
  EXPECT_EQ(limit_value_text(LimitUnit::milliseconds, 400), "400 ms");
  EXPECT_EQ(limit_value_text(LimitUnit::milliseconds, 90'000), "90 s");
  EXPECT_EQ(limit_value_text(LimitUnit::milliseconds, 15 * 60'000), "15 min");
  EXPECT_EQ(limit_value_text(LimitUnit::items, 65'536), "65,536");
  EXPECT_EQ(limit_value_text(LimitUnit::items, 100), "100");
  // As sentences name them: whole seconds, else milliseconds; the largest
  // binary unit that holds a size whole; digits ungrouped.
  EXPECT_EQ(time_text(60s), "60 seconds");
  EXPECT_EQ(time_text(1s), "1 second");
  // time_text stops at seconds, where limit_value_text above writes the same span as "15 min".
  EXPECT_EQ(time_text(15min), "900 seconds");
  EXPECT_EQ(time_text(400ms), "400 milliseconds");
  EXPECT_EQ(time_text(1ms), "1 millisecond");
  EXPECT_EQ(time_text(1500ms), "1500 milliseconds");
  EXPECT_EQ(size_text(256 * kMiB), "256 MiB");
  EXPECT_EQ(size_text(3 * kGiB), "3 GiB");
  EXPECT_EQ(size_text(64 * kKiB), "64 KiB");
  // 1536 KiB is 1.5 MiB, so the largest unit that holds it whole is KiB.
  EXPECT_EQ(size_text(1536 * kKiB), "1536 KiB");
  EXPECT_EQ(size_text(10'000), "10000 bytes");
  EXPECT_EQ(size_text(1), "1 byte");
}

// The table as docs/architecture.md shows it, row for row.
std::string documented_table() {
  // The rows follow in the order of kLimitTable, so moving a row in the table means moving it in
  // the document too.
  std::string table = "| limit | value | takes | bounds | past it |\n|---|---|---|---|---|\n";
  for (const LimitRow& row : kLimitTable) {
    table += "| `" + std::string(row.name) + "` | " + limit_value_text(row.unit, row.value) + " | " +
             limit_range_text(row) + " | " + std::string(row.bounds) + " | " + std::string(row.past) + " |\n";
  }
  return table;
}

TEST(Limits, TheArchitectureDocumentShowsTheSameTable) {
  std::ifstream file(std::string(TIDEWHARF_TEST_DATA) + "/../docs/architecture.md");
  ASSERT_TRUE(file) << "docs/architecture.md is missing";
  std::stringstream text;
  text << file.rdbuf();
  const std::string expected = documented_table();
  // The line breaks on both sides pin the table down: it must start on a new line and be followed
  // by an empty one. A row left over at its end in the document therefore fails the test, as does
  // any difference in a cell.
  EXPECT_NE(text.str().find("\n" + expected + "\n"), std::string::npos)
      << "docs/architecture.md no longer shows the table of src/runtime/limits.hpp; its section \"Limits\" "
         "should hold:\n\n"
      << expected;
}

}  // namespace
}  // namespace tidewharf::limits_test
