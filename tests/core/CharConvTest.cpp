// The browser build reads and writes doubles with stand-ins for std::from_chars and
// std::to_chars; what they accept, where they stop and what reads back must match the standard
// ones, or a script or recording would mean one thing on the desktop and another in a page.
#include <gtest/gtest.h>

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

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
  const double values[] = {0.0, 1.0, -2.5, 0.1, 1.0 / 3, 1e-6, 123456789.0, 1e21, 0.016667, 5e-324,
                           1.7976931348623157e308,
                           // Whole numbers that end in zeros: a phone's canvas size, a count of frames.
                           1170.0, 1000.0, 2532.0, 120.0, 1e15, 1e16, -0.0, 9.999999999999999e22};
  for (double v : values) {
    char standard[64], portable[64];
    const auto a = std::to_chars(standard, standard + sizeof standard, v);
    const auto b = qf::portable::ToChars(portable, portable + sizeof portable, v);
    ASSERT_EQ(b.ec, std::errc()) << v;
    const std::string written(portable, b.ptr);
    EXPECT_EQ(std::strtod(written.c_str(), nullptr), v) << written;
    EXPECT_EQ(written, std::string(standard, a.ptr));
  }
  // A buffer too small for the text (its size known only at run time, as a caller's would be).
  std::string tiny(3, '\0');
  volatile size_t room = tiny.size();
  EXPECT_EQ(qf::portable::ToChars(tiny.data(), tiny.data() + room, 1.0 / 3).ec, std::errc::value_too_large);
}

// Every text the command line, scripts, claims and the service read as a number goes through
// ParseWhole; what one refuses, all of them refuse.
TEST(ParseWhole, ReadsWholeIntegersInRangeAndNothingElse) {
  constexpr std::nullopt_t no = std::nullopt;
  struct Case {
    std::string_view text;
    std::optional<int> asInt;
    std::optional<int64_t> asInt64;
    std::optional<uint64_t> asUnsigned;
  };
  const Case cases[] = {
      {"0", 0, 0, 0},
      {"42", 42, 42, 42},
      {"007", 7, 7, 7},
      {"-7", -7, -7, no},
      {"-0", 0, 0, no},
      {"", no, no, no},
      {"-", no, no, no},
      {"12abc", no, no, no},
      {"5 ", no, no, no},
      {" 5", no, no, no},
      {"\t5", no, no, no},
      {"+5", no, no, no},
      {"1.5", no, no, no},
      {"1e3", no, no, no},
      {"0x10", no, no, no},
      {"2147483647", 2147483647, 2147483647, 2147483647u},
      {"2147483648", no, 2147483648, 2147483648u},
      {"-2147483648", std::numeric_limits<int>::min(), -2147483648LL, no},
      {"-2147483649", no, -2147483649LL, no},
      {"9223372036854775807", no, std::numeric_limits<int64_t>::max(), 9223372036854775807u},
      {"9223372036854775808", no, no, 9223372036854775808u},
      {"-9223372036854775808", no, std::numeric_limits<int64_t>::min(), no},
      {"18446744073709551615", no, no, std::numeric_limits<uint64_t>::max()},
      {"18446744073709551616", no, no, no},
      {"99999999999999999999999", no, no, no},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(qf::ParseWhole<int>(c.text), c.asInt) << "'" << c.text << "'";
    EXPECT_EQ(qf::ParseWhole<int64_t>(c.text), c.asInt64) << "'" << c.text << "'";
    EXPECT_EQ(qf::ParseWhole<uint64_t>(c.text), c.asUnsigned) << "'" << c.text << "'";
  }
}

TEST(ParseWhole, ReadsOnlyTheViewItIsGiven) {
  // Callers hand in words cut out of a longer line; what follows the word is not part of it.
  const std::string line = "seed 123456 frames";
  EXPECT_EQ(qf::ParseWhole<uint64_t>(std::string_view(line).substr(5, 3)), 123u);
  EXPECT_EQ(qf::ParseWhole<double>(std::string_view("2.5e3").substr(0, 3)), 2.5);
  EXPECT_EQ(qf::ParseWhole<int>(std::string_view()), std::nullopt);
  EXPECT_EQ(qf::ParseWhole<double>(std::string_view()), std::nullopt);
}

TEST(ParseWhole, ReadsHexDigitsWithoutAPrefix) {
  // A chunked body's size lines.
  const std::pair<std::string_view, std::optional<size_t>> cases[] = {
      {"0", 0},
      {"1f", 31},
      {"1F", 31},
      {"ffff", 65535},
      {"0x1f", std::nullopt},
      {"g", std::nullopt},
      {"", std::nullopt},
      {" a", std::nullopt},
      {"a ", std::nullopt},
      {"10000000000000000", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(qf::ParseWhole<size_t>(text, 16), want) << "'" << text << "'";
}

TEST(ParseWhole, ReadsWholeFiniteDecimals) {
  constexpr std::nullopt_t no = std::nullopt;
  struct Case {
    std::string_view text;
    std::optional<double> asDouble;
    std::optional<float> asFloat;
  };
  const Case cases[] = {
      {"0", 0.0, 0.0f},
      {"2.5", 2.5, 2.5f},
      {"-2.5e+2", -250.0, -250.0f},
      {"1e5", 1e5, 1e5f},
      {"1E-3", 1e-3, 1e-3f},
      {".5", 0.5, 0.5f},
      {"5.", 5.0, 5.0f},
      {"007", 7.0, 7.0f},
      {"0.1", 0.1, 0.1f},
      {"1e300", 1e300, no},
      {"-3.4e38", -3.4e38, -3.4e38f},
      {"3.5e38", 3.5e38, no},
      {"", no, no},
      {"-", no, no},
      {".", no, no},
      {"e5", no, no},
      {"1e", no, no},
      {"1.5 ", no, no},
      {"1.5 2", no, no},
      {" 1", no, no},
      {"+1", no, no},
      {"12abc", no, no},
      {"0x10", no, no},
      {"1,5", no, no},
      {"1e400", no, no},
      {"-1e400", no, no},
      {"nan", no, no},
      {"NaN", no, no},
      {"-nan", no, no},
      {"inf", no, no},
      {"-inf", no, no},
      {"infinity", no, no},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(qf::ParseWhole<double>(c.text), c.asDouble) << "'" << c.text << "'";
    EXPECT_EQ(qf::ParseWhole<float>(c.text), c.asFloat) << "'" << c.text << "'";
  }
}

}  // namespace
