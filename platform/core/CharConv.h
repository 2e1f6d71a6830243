#pragma once
// std::from_chars and std::to_chars for doubles, where the standard library lacks them
// (emscripten's libc++ 13 has only the integer forms): the same contracts, for the decimal forms
// the command line, scripts and recordings use.

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <system_error>

namespace qf {

inline std::from_chars_result FromChars(const char* first, const char* last, double& out) {
#if defined(_LIBCPP_VERSION) && _LIBCPP_VERSION < 14000
  // strtod takes more than from_chars does (leading blanks, a '+', hexadecimal): refuse those.
  if (first == last || *first == '+' || *first == ' ' || *first == '\t' || *first == '\n') {
    return {first, std::errc::invalid_argument};
  }
  std::string text(first, last);
  if (text.find_first_of("xX") != std::string::npos) return {first, std::errc::invalid_argument};
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  if (end == text.c_str()) return {first, std::errc::invalid_argument};
  out = value;
  return {first + (end - text.c_str()), std::errc()};
#else
  return std::from_chars(first, last, out);
#endif
}

// The shortest text that reads back as the very same double.
inline std::to_chars_result ToChars(char* first, char* last, double value) {
#if defined(_LIBCPP_VERSION) && _LIBCPP_VERSION < 14000
  for (int precision = 1; precision <= 17; ++precision) {
    const int n = std::snprintf(first, static_cast<size_t>(last - first), "%.*g", precision, value);
    if (n < 0 || n >= last - first) return {last, std::errc::value_too_large};
    if (precision == 17 || std::strtod(first, nullptr) == value) return {first + n, std::errc()};
  }
  return {last, std::errc::value_too_large};
#else
  return std::to_chars(first, last, value);
#endif
}

}  // namespace qf
