#pragma once
// The few UTF-8 operations the widgets need: typed text arrives as raw bytes from the window or a
// script and must never leave a field holding a broken sequence.

#include <cstddef>
#include <string>
#include <string_view>

namespace qf::utf8 {

// Appends the well-formed, printable code points of `in` to `out`, at most `maxCodePoints` of
// them (negative: no limit). Ill-formed bytes (stray continuations, overlong forms, surrogates,
// values past U+10FFFF, cut-off sequences) and control characters are dropped. Returns how many
// code points were appended.
int AppendClean(std::string& out, std::string_view in, int maxCodePoints = -1);

// The number of code points in well-formed `s`.
int CodePointCount(std::string_view s);

// Removes the last code point of well-formed `s`; false when `s` is empty.
bool PopBack(std::string& s);

}  // namespace qf::utf8
