/*
 * Composes each log line itself and uses spdlog only to write it to standard error. install must
 * run first: it sets the start instant, builds the logger and then raises a flag that event tests
 * through enabled. An event that passes takes its time from the start instant, has format_line
 * build the text and hands that to the shared logger.
 */
#include "runtime/log.hpp"

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>

namespace tidewharf::log {
namespace {

std::atomic<bool> installed{false};
std::atomic<int> threshold_value{static_cast<int>(Level::Info)};
std::shared_ptr<spdlog::logger> console;

std::string_view level_column(Level level) noexcept {
  switch (level) {
    case Level::Trace: return "TRACE";
    case Level::Debug: return "DEBUG";
    case Level::Info: return " INFO";
    case Level::Warn: return " WARN";
    case Level::Error: return "ERROR";
  }
  return "ERROR";
}

spdlog::level::level_enum to_spdlog(Level level) noexcept {
  switch (level) {
    case Level::Trace: return spdlog::level::trace;
    case Level::Debug: return spdlog::level::debug;
    case Level::Info: return spdlog::level::info;
    case Level::Warn: return spdlog::level::warn;
    case Level::Error: return spdlog::level::err;
  }
  return spdlog::level::err;
}

// The whole line is composed before it reaches spdlog, so the sink only adds
// nothing: the pattern is the message itself.
constexpr const char* kPattern = "%v";

}  // namespace

std::string_view target_name(Target target) noexcept {
  switch (target) {
    case Target::Tidewharf: return "tidewharf";
    case Target::App: return "tidewharf::app";
    case Target::Session: return "tidewharf::session";
    case Target::JsonProcess: return "tidewharf::json_process";
  }
  return "tidewharf";
}

// Level names are padded to five characters, so a warning at 1.5 seconds with one field reads
// "1.500  WARN message list=x", with two spaces before WARN.
std::string format_line(double seconds, Level level, std::string_view message,
                        std::initializer_list<Field> fields) {
  std::array<char, 32> time{};
  int length = std::snprintf(time.data(), time.size(), "%.3f", seconds);
  std::string line(time.data(), static_cast<std::size_t>(length));
  line += ' ';
  line += level_column(level);
  line += ' ';
  line += message;
  for (const Field& field : fields) {
    line += ' ';
    line += field.name;
    line += '=';
    line += field.value;
  }
  return line;
}

namespace {
std::chrono::steady_clock::time_point start_instant;
}

void install(Level threshold) {
  start_instant = std::chrono::steady_clock::now();
  auto sink = std::make_shared<spdlog::sinks::stderr_sink_mt>();
  sink->set_pattern(kPattern);
  console = std::make_shared<spdlog::logger>("tidewharf", std::move(sink));
  // Lets every level through spdlog, leaving enabled as the one filter; flushing from trace up
  // writes each line out at once.
  console->set_level(spdlog::level::trace);
  console->flush_on(spdlog::level::trace);
  // Write failures of the log are ignored: there is nowhere left to report them.
  console->set_error_handler([](const std::string&) {});
  spdlog::set_default_logger(console);
  threshold_value = static_cast<int>(threshold);
  // Set last: a thread that reads true here also sees the logger and start instant written above.
  installed = true;
}

bool enabled(Level level) noexcept {
  // Relies on Level being declared from least to most severe: with Info (2) as threshold, Debug
  // (1) is dropped and Warn (3) passes.
  return installed && static_cast<int>(level) >= threshold_value.load();
}

// The caller has built the fields before the level is tested, so costly values are worth guarding
// with enabled.
void event(Level level, Target, std::string_view message, std::initializer_list<Field> fields) {
  if (!enabled(level)) return;
  // An elapsed 1.2396 s becomes 1239 whole milliseconds and prints as 1.239, where "%.3f" alone
  // would give 1.240.
  auto elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_instant);
  // Truncate rather than round so that the clock never runs ahead.
  double seconds = static_cast<double>(static_cast<long long>(elapsed.count() * 1000.0)) / 1000.0;
  console->log(to_spdlog(level), format_line(seconds, level, message, fields));
}

}  // namespace tidewharf::log
