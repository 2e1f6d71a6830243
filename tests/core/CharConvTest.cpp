// The browser build reads and writes doubles with stand-ins for std::from_chars and
// std::to_chars; what they accept, where they stop and what reads back must match the standard
// ones, or a script or recording would mean one thing on the desktop and another in a page.
#include <gtest/gtest.h>

#include <charconv>
#include <cstdlib>
#include <string>

#include "platform/core/CharConv.h"

namespace {

TEST(CharConv, ReadsWhatFromCharsReadsAndStopsWhereItStops) {
  const char* inputs[] = {
      "0",  "1",    "-2.5", "1e5", "1E-3", ".5",  "5.",  "0.016666", "12abc", "1.5 2", "+1",
      " 1", "0x10", "",     "-",   "e5",   "inf", "nan", "1e400",    "-0.0",  "007",   "3.14159265358979323846"};
  for (const char* text : inputs) {
    const std::string s = text;
    double standard = -1, portable = -1;
    const auto a = std::from_chars(s.data(), s.data() + s.size(), standard);
    const auto b = qf::portable::FromChars(s.data(), s.data() + s.size(), portable);
    const bool readA = a.ec == std::errc(), readB = b.ec == std::errc();
    // Out of range: from_chars reports it, strtod gives infinity; both callers refuse either.
    if (a.ec == std::errc::result_out_of_range) continue;
    EXPECT_EQ(readA, readB) << "'" << s << "'";
    if (readA && readB) {
      EXPECT_EQ(a.ptr - s.data(), b.ptr - s.data()) << "'" << s << "'";
      if (standard == standard) {  // not NaN
        EXPECT_EQ(standard, portable) << "'" << s << "'";
      }
    }
  }
}

TEST(CharConv, WritesTheShortestTextThatReadsBack) {
  const double values[] = {
      0.0, 1.0, -2.5, 0.1, 1.0 / 3, 1e-6, 123456789.0, 1e21, 0.016667, 5e-324, 1.7976931348623157e308};
  for (double v : values) {
    char standard[64], portable[64];
    const auto a = std::to_chars(standard, standard + sizeof standard, v);
    const auto b = qf::portable::ToChars(portable, portable + sizeof portable, v);
    ASSERT_EQ(b.ec, std::errc()) << v;
    const std::string written(portable, b.ptr);
    EXPECT_EQ(std::strtod(written.c_str(), nullptr), v) << written;
    // As short as the standard's shortest form (the two may differ in how they write it).
    EXPECT_LE(written.size(), static_cast<size_t>(a.ptr - standard) + 1)
        << written << " vs " << std::string(standard, a.ptr);
  }
  // A buffer too small for the text (its size known only at run time, as a caller's would be).
  std::string tiny(3, '\0');
  volatile size_t room = tiny.size();
  EXPECT_EQ(qf::portable::ToChars(tiny.data(), tiny.data() + room, 1.0 / 3).ec, std::errc::value_too_large);
}

}  // namespace
