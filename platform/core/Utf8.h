#pragma once
// UTF-8, one decoder for the whole engine: typed text and drawn text both come from players,
// scripts and servers, and must never stall, overread or leave a broken sequence behind.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qf::utf8 {

// The length of the well-formed sequence at the start of `s` and its code point, or 0 when the
// first byte does not begin one (overlong forms, surrogates and values past U+10FFFF included).
size_t DecodeAt(std::string_view s, uint32_t& cp);
// For drawing: decodes the code point at text[pos] and advances pos past it; a malformed
// sequence yields U+FFFD once and resynchronises at the next lead byte. pos < text.size().
char32_t Decode(std::string_view text, size_t& pos);
// Appends the well-formed, printable code points of `in` to `out`, at most `maxCodePoints` of
// them (negative: no limit); ill-formed bytes and control characters are dropped. Returns how
// many code points were appended.
int AppendClean(std::string& out, std::string_view in, int maxCodePoints = -1);
// `s` with each ill-formed sequence replaced by one U+FFFD, as Decode reads it: the bytes a
// server sent, made fit for a parser that refuses the whole text for one bad byte.
std::string Repaired(std::string_view s);
// Code points that show as nothing and stand for no text: zero-width spaces and marks, the
// Hangul fillers, the line and paragraph separators, tags, interlinear annotations and
// noncharacters. A name holding one can pass for another name, or for none.
bool IsInvisible(uint32_t cp);
// Whether well-formed `s` shows anything: a code point that is not a space, a joiner, a
// variation selector, a combining mark or invisible.
bool ShowsSomething(std::string_view s);
// The number of code points in well-formed `s`.
int CodePointCount(std::string_view s);
// Removes the last code point of well-formed `s`; false when `s` is empty.
bool PopBack(std::string& s);
// Code point boundaries of well-formed `s` around byte `at`: the start of the code point before
// `at` (0 at 0), the start of the one after the code point at `at` (s.size() at the end), and the
// start of the code point that holds byte `at` (s.size() for `at` past the end).
size_t PreviousBoundary(std::string_view s, size_t at);
size_t NextBoundary(std::string_view s, size_t at);
size_t BoundaryAtOrBefore(std::string_view s, size_t at);

}  // namespace qf::utf8
