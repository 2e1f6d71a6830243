#include "platform/ui/Text.h"

#include <vector>

#include "platform/core/Utf8.h"

namespace qf {
namespace {

Text::Measure& TheMeasure() {
  static Text::Measure measure;
  return measure;
}

constexpr std::string_view kEllipsis = "\u2026";

}  // namespace

void Text::SetMeasure(Measure measure) { TheMeasure() = std::move(measure); }

void Text::FitLine(std::string_view text, size_t from, float width, int px, bool bold, bool ellipsis,
                   std::string& out) {
  const Measure& measure = TheMeasure();
  std::string_view rest = text.substr(std::min(from, text.size()));
  out.clear();
  if (!measure || measure(rest, px, bold) <= width) {
    out.assign(rest);
    return;
  }
  // The code point boundaries of the rest; the widths grow with the count, so halve the range.
  std::vector<size_t> ends{0};
  for (size_t pos = 0; pos < rest.size();) {
    utf8::Decode(rest, pos);
    ends.push_back(pos);
  }
  std::string candidate;
  auto fits = [&](size_t count) {
    candidate.assign(rest.substr(0, ends[count]));
    if (ellipsis) {
      // No space left dangling before the ellipsis.
      while (!candidate.empty() && candidate.back() == ' ') candidate.pop_back();
      candidate += kEllipsis;
    }
    return measure(candidate, px, bold) <= width;
  };
  size_t lo = 0, hi = ends.size() - 2;  // the whole rest does not fit
  if (!fits(0)) return;                 // not even the ellipsis: nothing rather than an overflow
  while (lo < hi) {
    size_t mid = (lo + hi + 1) / 2;
    if (fits(mid)) lo = mid;
    else hi = mid - 1;
  }
  fits(lo);
  out = std::move(candidate);
}

std::string_view Text::Shown(int caret) const {
  const Measure& measure = TheMeasure();
  if (overflow == Overflow::Wrap || !measure || laidOutPixels_ <= 0) {
    fit_.from = 0;
    return text_;
  }
  Fit& f = fit_;
  if (f.text == text_ && f.width == laidOutWidth_ && f.pixels == laidOutPixels_ && f.bold == bold && f.caret == caret) {
    return f.shown;
  }
  f.text = text_;
  f.width = laidOutWidth_;
  f.pixels = laidOutPixels_;
  f.bold = bold;
  f.caret = caret;
  const float w = laidOutWidth_;
  const int px = laidOutPixels_;
  if (caret < 0 || static_cast<size_t>(caret) > text_.size() || measure(text_, px, bold) <= w) {
    f.from = 0;
    FitLine(text_, 0, w, px, bold, true, f.shown);
    return f.shown;
  }
  // Scrolled: the last view's start, moved only as far as keeps the caret in view, and back
  // while the text after it would leave room unused.
  const size_t at = static_cast<size_t>(caret);
  std::string_view all = text_;
  size_t from = utf8::BoundaryAtOrBefore(all, std::min(f.from, at));
  while (from < at && measure(all.substr(from, at - from), px, bold) > w) from = utf8::NextBoundary(all, from);
  while (from > 0 && measure(all.substr(utf8::PreviousBoundary(all, from)), px, bold) <= w) {
    from = utf8::PreviousBoundary(all, from);
  }
  f.from = from;
  FitLine(text_, from, w, px, bold, false, f.shown);
  return f.shown;
}

}  // namespace qf
