#pragma once
// The console log: one line per event on standard error,
//   "<seconds since start, 3 decimals> <level, right-aligned in 5> <message>[ <field>=<value>]..."
// Targets group events by subsystem; they are kept for filtering by readers
// of the code, not printed.

#include <initializer_list>
#include <string>
#include <string_view>

namespace tidewharf::log {

enum class Level { Trace, Debug, Info, Warn, Error };

enum class Target { Tidewharf, App, Session, JsonProcess };

std::string_view target_name(Target target) noexcept;

struct Field {
  std::string_view name;
  std::string value;
};

// Installs the console logger with its start instant and threshold. Events
// before it are dropped.
void install(Level threshold);

bool enabled(Level level) noexcept;

void event(Level level, Target target, std::string_view message,
           std::initializer_list<Field> fields = {});

inline void error(Target target, std::string_view message, std::initializer_list<Field> fields = {}) {
  event(Level::Error, target, message, fields);
}
inline void warn(Target target, std::string_view message, std::initializer_list<Field> fields = {}) {
  event(Level::Warn, target, message, fields);
}
inline void info(Target target, std::string_view message, std::initializer_list<Field> fields = {}) {
  event(Level::Info, target, message, fields);
}
inline void debug(Target target, std::string_view message, std::initializer_list<Field> fields = {}) {
  event(Level::Debug, target, message, fields);
}

// Formats one line exactly as the console shows it (without writing it).
std::string format_line(double seconds, Level level, std::string_view message,
                        std::initializer_list<Field> fields);

}  // namespace tidewharf::log
