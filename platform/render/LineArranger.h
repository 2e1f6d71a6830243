#pragma once
// Puts one line of text in drawing order, left to right, for scripts that FreeType alone would
// draw wrong: right-to-left runs (Hebrew, Arabic) reversed, with numbers and left-to-right words
// kept readable inside them; Arabic letters in their joined forms (the presentation forms a face
// has); brackets mirrored inside right-to-left runs. A line with no right-to-left letter comes out
// in its own order. The layout is a simplified form of the usual bidirectional one, enough for
// names and short labels: one line, no explicit embedding marks.

#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

namespace qf {

class LineArranger {
 public:
  // One code point to draw, from the bytes [begin, end) of its line; rtl inside a right-to-left run.
  struct Placed {
    char32_t codepoint;
    uint32_t begin, end;
    bool rtl;
  };
  // A code point's part in the layout.
  enum class Dir : uint8_t { L, R, Number, Neutral, Mark };

  // `has` tells whether some face draws a code point: a joined form is used only then. The result
  // stays valid until the next call.
  const std::vector<Placed>& Arrange(std::string_view line, const std::function<bool(char32_t)>& has);

 private:
  struct Logical {
    char32_t cp;  // 0 for a letter merged into a ligature
    uint32_t begin, end;
    Dir dir;
  };
  void JoinArabic(const std::function<bool(char32_t)>& has);
  void Reorder();

  // Kept between calls to reuse their memory: the code points in logical order, clusters (a
  // letter and its marks), the clusters' levels and drawing order, and the result.
  std::vector<Logical> logical_;
  std::vector<uint32_t> clusterStart_;  // index into logical of each cluster's first code point
  std::vector<uint8_t> level_;          // per cluster: 0 left to right, odd right to left
  std::vector<uint32_t> order_;         // clusters in drawing order
  std::vector<Placed> placed_;
};

}  // namespace qf
