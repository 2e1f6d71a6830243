#include "platform/core/Log.h"

#include <cstdio>
#include <string>

#include "platform/core/Trace.h"
#include "platform/core/Utf8.h"

namespace qf {
namespace {
bool echo = true;

// A line quotes what came from outside (a script's name, a reply, a file's value): past this it
// is cut, on a whole character, and says how much was left out.
constexpr size_t kMaxLine = 2000;

void Write(const char* level, std::string_view text) {
  std::string cut;
  if (text.size() > kMaxLine) {
    const size_t end = utf8::BoundaryAtOrBefore(text, kMaxLine);  // not inside a UTF-8 sequence
    cut = std::string(text.substr(0, end)) + "... (" + std::to_string(text.size() - end) + " more bytes)";
    text = cut;
  }
  // Standard error, so that a trace written to standard output stays clean.
  if (echo) std::fprintf(stderr, "[%s] %.*s\n", level, static_cast<int>(text.size()), text.data());
  Trace::Emit("log", {{"level", level}, {"text", text}});
}
}  // namespace

void Log::Info(std::string_view text) { Write("info", text); }
void Log::Error(std::string_view text) { Write("error", text); }
void Log::SetEcho(bool e) { echo = e; }

}  // namespace qf
