#include "platform/core/Log.h"

#include <cstdio>

#include "platform/core/Trace.h"

namespace qf {
namespace {
bool echo = true;

void Write(const char* level, std::string_view text) {
  // Standard error, so that a trace written to standard output stays clean.
  if (echo) std::fprintf(stderr, "[%s] %.*s\n", level, static_cast<int>(text.size()), text.data());
  Trace::Emit("log", {{"level", level}, {"text", text}});
}
}  // namespace

void Log::Info(std::string_view text) { Write("info", text); }
void Log::Error(std::string_view text) { Write("error", text); }
void Log::SetEcho(bool e) { echo = e; }

}  // namespace qf
