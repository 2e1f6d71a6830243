// The headless runner's script (--script FILE, and every recorded session): parsed whole, or refused
// with the line that does not parse.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/app/Script.h"
#include "tests/fuzz/FuzzCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  qf::ScriptParse parse = qf::ParseScript(text, "fuzz.script");
  if (!parse.error.empty()) {
    FUZZ_CHECK(parse.error.rfind("fuzz.script", 0) == 0);
    return 0;
  }
  int lastLine = 0;
  for (const qf::ScriptCommand& c : parse.commands) {
    FUZZ_CHECK(c.line > lastLine);
    lastLine = c.line;
    // Time only moves forward, by a finite amount.
    FUZZ_CHECK(std::isfinite(c.seconds) && c.seconds >= 0);
    FUZZ_CHECK(c.count >= 0);
    FUZZ_CHECK(std::isfinite(c.point.x) && std::isfinite(c.point.y));
  }
  FUZZ_CHECK(lastLine <= qf::kMaxScriptLines);
  return 0;
}
