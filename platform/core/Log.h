#pragma once
// The engine's log and error log. Every line also goes into the trace as a "log" event.

#include <string_view>

namespace qf {

class Log {
 public:
  static void Info(std::string_view text);
  static void Error(std::string_view text);
  // Whether lines are also echoed to standard error (on by default; tests may silence it).
  static void SetEcho(bool echo);
};

}  // namespace qf
