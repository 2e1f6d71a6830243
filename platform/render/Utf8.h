#pragma once
// UTF-8 decoding for text drawing: a malformed sequence yields U+FFFD and resynchronises at the
// next byte, so bad input never stalls or overreads.

#include <cstddef>
#include <string_view>

namespace qf {

// Decodes the code point at text[pos] and advances pos past it. pos must be below text.size().
char32_t DecodeUtf8(std::string_view text, size_t& pos);

}  // namespace qf
