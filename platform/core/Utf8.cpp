/*
 * Reads, cleans and steps through UTF-8 text, with DecodeAt as the one strict test of what is
 * well-formed. Its callers differ in what they do with a broken sequence: Decode and Repaired put
 * U+FFFD in its place, AppendClean drops it, and ShowsSomething counts it as visible. The counting
 * and boundary functions do not decode at all; they only tell continuation bytes from others, so
 * they work on broken text too.
 */
#include "platform/core/Utf8.h"

#include <algorithm>

namespace qf::utf8 {
namespace {
bool IsContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }
bool IsControl(uint32_t cp) { return cp < 0x20 || (cp >= 0x7F && cp < 0xA0); }
}  // namespace

// Needs a non-empty s, as the first byte is read unchecked. Returns the length in bytes, or 0 if
// malformed, when cp may hold a partial value. For E2 82 AC, cp goes 0x2, 0x82, 0x20AC and the
// result is 3.
size_t DecodeAt(std::string_view s, uint32_t& cp) {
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
    if (!IsContinuation(byte(i))) return 0;
    cp = (cp << 6) | (byte(i) & 0x3F);
  }
  // The minimum catches overlong forms the lead byte lets through: E0 80 AF gives 0x2F, below
  // 0x800. Surrogates are refused as well.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

char32_t Decode(std::string_view text, size_t& pos) {
  uint32_t cp = 0;
  size_t len = DecodeAt(text.substr(pos), cp);
  if (len > 0) {
    pos += len;
    return cp;
  }
  // One replacement for the whole broken sequence: skip its lead and the continuations after it.
  size_t end = pos + 1;
  while (end < text.size() && end < pos + 4 && IsContinuation(static_cast<unsigned char>(text[end]))) ++end;
  pos = end;
  return 0xFFFD;
}

// A negative maxCodePoints means no limit. Control characters are dropped without counting towards
// it.
int AppendClean(std::string& out, std::string_view in, int maxCodePoints) {
  int added = 0;
  while (!in.empty() && (maxCodePoints < 0 || added < maxCodePoints)) {
    uint32_t cp = 0;
    size_t len = DecodeAt(in, cp);
    if (len == 0) {
      // Only one byte goes, so a good character right after a broken lead is still found.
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

std::string Repaired(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t pos = 0; pos < s.size();) {
    uint32_t cp = 0;
    size_t len = DecodeAt(s.substr(pos), cp);
    if (len > 0) {
      out.append(s.substr(pos, len));
      pos += len;
    } else {
      // Called only to move pos past the broken sequence: E2 82 41 becomes one U+FFFD, then "A" is
      // read normally.
      Decode(s, pos);
      out += "\xEF\xBF\xBD";
    }
  }
  return out;
}

bool IsInvisible(uint32_t cp) {
  // The 0xFFFE mask matches the last two code points of every plane, such as 0x1FFFF.
  return cp == 0xAD || cp == 0x34F || cp == 0x61C || cp == 0x115F || cp == 0x1160 || cp == 0x180E || cp == 0x200B ||
         cp == 0x200E || cp == 0x200F || cp == 0x2028 || cp == 0x2029 || (cp >= 0x2060 && cp <= 0x2064) ||
         cp == 0x3164 || cp == 0xFEFF || cp == 0xFFA0 || (cp >= 0xFFF9 && cp <= 0xFFFB) ||
         (cp >= 0xFDD0 && cp <= 0xFDEF) || (cp & 0xFFFE) == 0xFFFE || (cp >= 0xE0000 && cp <= 0xE007F);
}

bool ShowsSomething(std::string_view s) {
  auto blank = [](uint32_t cp) {
    const bool space = cp == 0x20 || cp == 0xA0 || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x202F ||
                       cp == 0x205F || cp == 0x3000;
    const bool joiner = cp == 0x200C || cp == 0x200D;
    const bool selector = (cp >= 0xFE00 && cp <= 0xFE0F) || (cp >= 0xE0100 && cp <= 0xE01EF);
    const bool mark = (cp >= 0x300 && cp <= 0x36F) || (cp >= 0x1AB0 && cp <= 0x1AFF) ||
                      (cp >= 0x1DC0 && cp <= 0x1DFF) || (cp >= 0x20D0 && cp <= 0x20FF) ||
                      (cp >= 0xFE20 && cp <= 0xFE2F);
    return space || joiner || selector || mark || IsControl(cp) || IsInvisible(cp);
  };
  for (size_t at = 0; at < s.size();) {
    uint32_t cp = 0;
    size_t len = DecodeAt(s.substr(at), cp);
    if (len == 0) return true;  // not well-formed: shown as a replacement mark
    if (!blank(cp)) return true;
    at += len;
  }
  return false;
}

int CodePointCount(std::string_view s) {
  int n = 0;
  // Each byte that is not a continuation counts as one, so a stray lead byte counts too.
  for (char c : s) n += IsContinuation(static_cast<unsigned char>(c)) ? 0 : 1;
  return n;
}

bool PopBack(std::string& s) {
  if (s.empty()) return false;
  size_t i = s.size() - 1;
  while (i > 0 && IsContinuation(static_cast<unsigned char>(s[i]))) --i;
  // Cuts from the lead byte on: "a" followed by a three-byte character goes from i = 3 back to 1,
  // leaving "a".
  s.erase(i);
  return true;
}

size_t PreviousBoundary(std::string_view s, size_t at) {
  if (at == 0) return 0;
  // Starting one byte back makes a position already on a boundary move to the one before. With an
  // empty s the subtraction wraps to a huge index, which BoundaryAtOrBefore turns into the size,
  // 0.
  return BoundaryAtOrBefore(s, std::min(at, s.size()) - 1);
}

size_t NextBoundary(std::string_view s, size_t at) {
  if (at >= s.size()) return s.size();
  size_t i = at + 1;
  while (i < s.size() && IsContinuation(static_cast<unsigned char>(s[i]))) ++i;
  return i;
}

size_t BoundaryAtOrBefore(std::string_view s, size_t at) {
  if (at >= s.size()) return s.size();
  while (at > 0 && IsContinuation(static_cast<unsigned char>(s[at]))) --at;
  return at;
}

}  // namespace qf::utf8
