#include "platform/ui/Utf8.h"

#include <cstdint>

namespace qf::utf8 {
namespace {

// Length of the well-formed sequence at the start of `s` and its code point, or 0 when the first
// byte does not begin one (the caller then skips that single byte and tries again).
size_t Decode(std::string_view s, uint32_t& cp) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char b0 = byte(0);
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  }
  size_t len;
  uint32_t min;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2, min = 0x80, cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3, min = 0x800, cp = b0 & 0x0F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4, min = 0x10000, cp = b0 & 0x07;
  } else {
    return 0;  // a continuation byte, C0/C1 (always overlong) or F5..FF
  }
  if (s.size() < len) return 0;
  for (size_t i = 1; i < len; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (byte(i) & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

bool IsControl(uint32_t cp) { return cp < 0x20 || (cp >= 0x7F && cp < 0xA0); }

}  // namespace

int AppendClean(std::string& out, std::string_view in, int maxCodePoints) {
  int added = 0;
  while (!in.empty() && (maxCodePoints < 0 || added < maxCodePoints)) {
    uint32_t cp = 0;
    size_t len = Decode(in, cp);
    if (len == 0) {
      in.remove_prefix(1);
      continue;
    }
    if (!IsControl(cp)) {
      out.append(in.substr(0, len));
      ++added;
    }
    in.remove_prefix(len);
  }
  return added;
}

int CodePointCount(std::string_view s) {
  int n = 0;
  for (char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
  return n;
}

bool PopBack(std::string& s) {
  if (s.empty()) return false;
  size_t i = s.size() - 1;
  while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
  s.erase(i);
  return true;
}

}  // namespace qf::utf8
