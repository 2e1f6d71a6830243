#pragma once
// std::from_chars and std::to_chars for doubles, where the standard library lacks them
// (emscripten's libc++ 13 has only the integer forms): the same contracts, for the decimal forms
// the command line, scripts and recordings use. And ParseWhole, the one way the code base reads a
// text that must be a number and nothing else.

#include <algorithm>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>

namespace qf {

// The stand-ins, built everywhere so that the desktop's tests hold them to the standard ones.
namespace portable {

inline std::from_chars_result FromChars(const char* first, const char* last, double& out) {
  // strtod takes more than from_chars does: leading blanks and a '+' are refused, and it is never
  // shown an 'x', so that "0x10" reads as from_chars reads it, the 0 alone.
  if (first == last || *first == '+' || *first == ' ' || *first == '\t' || *first == '\n') {
    return {first, std::errc::invalid_argument};
  }
  std::string text(first, last);
  text.resize(std::min(text.size(), text.find_first_of("xX")));
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  if (end == text.c_str()) return {first, std::errc::invalid_argument};
  out = value;
  return {first + (end - text.c_str()), std::errc()};
}

// The shortest text that reads back as the very same double, as std::to_chars writes it: the
// fixed or the exponent form, whichever is shorter (the fixed one on a tie), so that 1170 is
// "1170", never "1.17e+03", which a whole number's reader refuses.
inline std::to_chars_result ToChars(char* first, char* last, double value) {
  char exp[32], fixed[400];  // the longest fixed form, of 5e-324, is 326 characters
  int digits = 1;
  for (; digits <= 17; ++digits) {
    std::snprintf(exp, sizeof exp, "%.*e", digits - 1, value);
    if (digits == 17 || std::strtod(exp, nullptr) == value) break;
  }
  const char* text = exp;
  if (std::isfinite(value)) {
    const int exponent = std::atoi(std::strchr(exp, 'e') + 1);
    std::snprintf(fixed, sizeof fixed, "%.*f", std::max(0, digits - 1 - exponent), value);
    if (std::strlen(fixed) <= std::strlen(exp)) text = fixed;
  }
  const size_t n = std::strlen(text);
  if (n > static_cast<size_t>(last - first)) return {last, std::errc::value_too_large};
  std::copy(text, text + n, first);
  return {first + n, std::errc()};
}

}  // namespace portable

#if defined(_LIBCPP_VERSION) && _LIBCPP_VERSION < 14000
inline std::from_chars_result FromChars(const char* first, const char* last, double& out) {
  return portable::FromChars(first, last, out);
}
inline std::to_chars_result ToChars(char* first, char* last, double value) {
  return portable::ToChars(first, last, value);
}
#else
inline std::from_chars_result FromChars(const char* first, const char* last, double& out) {
  return std::from_chars(first, last, out);
}
inline std::to_chars_result ToChars(char* first, char* last, double value) { return std::to_chars(first, last, value); }
#endif

// The types ParseWhole reads: integers (bool is no number), and floating point through double.
template <typename T>
concept ParsedInteger = std::is_integral_v<T> && !std::is_same_v<T, bool>;
template <typename T>
concept ParsedDecimal = std::is_same_v<T, double> || std::is_same_v<T, float>;

// The number that the whole of `text` spells, as from_chars reads it: no blanks, no '+', nothing
// after it, in range for T (so no '-' for an unsigned T). A `base` other than 10 reads digits
// of that base alone, without a "0x" in front.
template <ParsedInteger T>
std::optional<T> ParseWhole(std::string_view text, int base = 10) {
  T value{};
  const char* end = text.data() + text.size();
  const auto r = std::from_chars(text.data(), end, value, base);
  if (r.ec != std::errc() || r.ptr != end) return std::nullopt;
  return value;
}

// The same for decimal fractions and exponents. Infinities and NaNs are refused like out-of-range
// values: nothing the game reads means them, and strtod (in the browser) turns an overflow into
// an infinity where from_chars reports it. A float is read as a double, then must fit.
template <ParsedDecimal T>
std::optional<T> ParseWhole(std::string_view text) {
  double value = 0;
  const char* end = text.data() + text.size();
  const auto r = FromChars(text.data(), end, value);
  if (r.ec != std::errc() || r.ptr != end || !std::isfinite(value)) return std::nullopt;
  if constexpr (std::is_same_v<T, float>) {
    if (std::fabs(value) > FLT_MAX) return std::nullopt;
  }
  return static_cast<T>(value);
}

}  // namespace qf
