#include "platform/render/LineArranger.h"

#include <algorithm>
#include <cstddef>

#include "platform/core/Utf8.h"

namespace qf {
namespace {

// Arabic letters and their presentation forms: isolated, final, initial, medial (0 for a letter
// that joins only to the letter before it).
struct ArabicForms {
  char32_t letter, isolated, final, initial, medial;
};

constexpr ArabicForms kArabic[] = {
    {0x0621, 0xFE80, 0, 0, 0},           {0x0622, 0xFE81, 0xFE82, 0, 0},      {0x0623, 0xFE83, 0xFE84, 0, 0},
    {0x0624, 0xFE85, 0xFE86, 0, 0},      {0x0625, 0xFE87, 0xFE88, 0, 0},      {0x0626, 0xFE89, 0xFE8A, 0xFE8B, 0xFE8C},
    {0x0627, 0xFE8D, 0xFE8E, 0, 0},      {0x0628, 0xFE8F, 0xFE90, 0xFE91, 0xFE92},
    {0x0629, 0xFE93, 0xFE94, 0, 0},      {0x062A, 0xFE95, 0xFE96, 0xFE97, 0xFE98},
    {0x062B, 0xFE99, 0xFE9A, 0xFE9B, 0xFE9C}, {0x062C, 0xFE9D, 0xFE9E, 0xFE9F, 0xFEA0},
    {0x062D, 0xFEA1, 0xFEA2, 0xFEA3, 0xFEA4}, {0x062E, 0xFEA5, 0xFEA6, 0xFEA7, 0xFEA8},
    {0x062F, 0xFEA9, 0xFEAA, 0, 0},      {0x0630, 0xFEAB, 0xFEAC, 0, 0},      {0x0631, 0xFEAD, 0xFEAE, 0, 0},
    {0x0632, 0xFEAF, 0xFEB0, 0, 0},      {0x0633, 0xFEB1, 0xFEB2, 0xFEB3, 0xFEB4},
    {0x0634, 0xFEB5, 0xFEB6, 0xFEB7, 0xFEB8}, {0x0635, 0xFEB9, 0xFEBA, 0xFEBB, 0xFEBC},
    {0x0636, 0xFEBD, 0xFEBE, 0xFEBF, 0xFEC0}, {0x0637, 0xFEC1, 0xFEC2, 0xFEC3, 0xFEC4},
    {0x0638, 0xFEC5, 0xFEC6, 0xFEC7, 0xFEC8}, {0x0639, 0xFEC9, 0xFECA, 0xFECB, 0xFECC},
    {0x063A, 0xFECD, 0xFECE, 0xFECF, 0xFED0}, {0x0641, 0xFED1, 0xFED2, 0xFED3, 0xFED4},
    {0x0642, 0xFED5, 0xFED6, 0xFED7, 0xFED8}, {0x0643, 0xFED9, 0xFEDA, 0xFEDB, 0xFEDC},
    {0x0644, 0xFEDD, 0xFEDE, 0xFEDF, 0xFEE0}, {0x0645, 0xFEE1, 0xFEE2, 0xFEE3, 0xFEE4},
    {0x0646, 0xFEE5, 0xFEE6, 0xFEE7, 0xFEE8}, {0x0647, 0xFEE9, 0xFEEA, 0xFEEB, 0xFEEC},
    {0x0648, 0xFEED, 0xFEEE, 0, 0},      {0x0649, 0xFEEF, 0xFEF0, 0, 0},
    {0x064A, 0xFEF1, 0xFEF2, 0xFEF3, 0xFEF4},
    // Persian and Urdu letters.
    {0x067E, 0xFB56, 0xFB57, 0xFB58, 0xFB59}, {0x0686, 0xFB7A, 0xFB7B, 0xFB7C, 0xFB7D},
    {0x0698, 0xFB8A, 0xFB8B, 0, 0},      {0x06A9, 0xFB8E, 0xFB8F, 0xFB90, 0xFB91},
    {0x06AF, 0xFB92, 0xFB93, 0xFB94, 0xFB95}, {0x06CC, 0xFBFC, 0xFBFD, 0xFBFE, 0xFBFF},
};

const ArabicForms* FormsOf(char32_t cp) {
  for (const ArabicForms& f : kArabic) {
    if (f.letter == cp) return &f;
  }
  return nullptr;
}

constexpr char32_t kTatweel = 0x0640;  // joins on both sides, has no forms of its own

using Dir = LineArranger::Dir;

Dir DirOf(char32_t cp) {
  if ((cp >= 0x0591 && cp <= 0x05C7 && cp != 0x05BE && cp != 0x05C0 && cp != 0x05C3 && cp != 0x05C6) ||
      (cp >= 0x064B && cp <= 0x065F) || cp == 0x0670 || (cp >= 0x06D6 && cp <= 0x06ED && cp != 0x06DD && cp != 0x06DE &&
                                                          cp != 0x06E5 && cp != 0x06E6 && cp != 0x06E9)) {
    return Dir::Mark;
  }
  if ((cp >= '0' && cp <= '9') || (cp >= 0x0660 && cp <= 0x0669) || (cp >= 0x06F0 && cp <= 0x06F9)) return Dir::Number;
  if ((cp >= 0x0590 && cp <= 0x08FF) || (cp >= 0xFB1D && cp <= 0xFDFF) || (cp >= 0xFE70 && cp <= 0xFEFF)) return Dir::R;
  if (cp < 0x80) return (cp | 0x20) >= 'a' && (cp | 0x20) <= 'z' ? Dir::L : Dir::Neutral;
  if ((cp >= 0xA0 && cp <= 0xBF) || cp == 0xD7 || cp == 0xF7 || (cp >= 0x2000 && cp <= 0x206F)) return Dir::Neutral;
  return Dir::L;
}

char32_t Mirrored(char32_t cp) {
  switch (cp) {
    case '(': return ')';
    case ')': return '(';
    case '[': return ']';
    case ']': return '[';
    case '{': return '}';
    case '}': return '{';
    case '<': return '>';
    case '>': return '<';
    case 0xAB: return 0xBB;
    case 0xBB: return 0xAB;
    default: return cp;
  }
}

}  // namespace

// Contextual forms of Arabic letters, from the logical order: a letter joins the one before it
// when that one joins forward, and the one after it when it can itself. Marks are transparent.
// Lam before alef becomes the lam-alef ligature.
void LineArranger::JoinArabic(const std::function<bool(char32_t)>& has) {
  auto joinsForward = [](char32_t cp) {
    const ArabicForms* f = FormsOf(cp);
    return cp == kTatweel || (f && f->initial);
  };
  auto joinsBack = [](char32_t cp) {
    const ArabicForms* f = FormsOf(cp);
    return cp == kTatweel || (f && f->final);
  };
  auto nextLetter = [this](size_t i) {
    for (size_t j = i + 1; j < logical_.size(); ++j) {
      if (logical_[j].dir != Dir::Mark) return j;
    }
    return logical_.size();
  };
  char32_t before = 0;  // the previous letter as written, for joining
  for (size_t i = 0; i < logical_.size(); ++i) {
    Logical& l = logical_[i];
    if (l.dir == Dir::Mark) continue;
    const char32_t cp = l.cp;
    const ArabicForms* f = FormsOf(cp);
    const size_t n = nextLetter(i);
    const char32_t after = n < logical_.size() ? logical_[n].cp : 0;
    const bool joinedBefore = before && joinsForward(before) && joinsBack(cp);
    if (cp == 0x0644 && (after == 0x0622 || after == 0x0623 || after == 0x0625 || after == 0x0627)) {
      char32_t lig = after == 0x0622 ? 0xFEF5 : after == 0x0623 ? 0xFEF7 : after == 0x0625 ? 0xFEF9 : 0xFEFB;
      lig += joinedBefore ? 1 : 0;
      if (has(lig)) {
        // The alef's bytes join the lam's cluster; the alef itself draws nothing.
        l.cp = lig;
        l.end = logical_[n].end;
        logical_[n].cp = 0;
        logical_[n].dir = Dir::Mark;
        before = after;  // alef joins nothing forward
        i = n;
        continue;
      }
    }
    before = cp;
    if (!f) continue;
    const bool joinedAfter = f->initial && after && joinsBack(after);
    char32_t form = joinedBefore && joinedAfter ? f->medial
                    : joinedBefore              ? f->final
                    : joinedAfter               ? f->initial
                                                : f->isolated;
    if (form && has(form)) l.cp = form;
  }
}

// A simplified bidirectional layout for one line: the first strong letter sets the line's
// direction; letters take their own, numbers run left to right, and neutrals between two runs of
// one direction take it, else the line's. Runs at odd levels are then reversed, highest first.
void LineArranger::Reorder() {
  const size_t n = clusterStart_.size();
  Dir base = Dir::L;
  for (const Logical& l : logical_) {
    if (l.dir == Dir::L || l.dir == Dir::R) {
      base = l.dir;
      break;
    }
  }
  const uint8_t rtlBase = base == Dir::R ? 1 : 0;
  level_.assign(n, 255);
  Dir lastStrong = base;
  for (size_t c = 0; c < n; ++c) {
    Dir d = logical_[clusterStart_[c]].dir;
    if (d == Dir::R) level_[c] = 1, lastStrong = d;
    else if (d == Dir::L) level_[c] = rtlBase ? 2 : 0, lastStrong = d;
    else if (d == Dir::Number) level_[c] = rtlBase || lastStrong == Dir::R ? 2 : 0;
  }
  // Neutrals: the direction on both sides (numbers count as right to left beside it), else the line's.
  auto side = [&](size_t c) {
    Dir d = logical_[clusterStart_[c]].dir;
    if (d == Dir::Number) return level_[c] == 2 ? Dir::R : Dir::L;
    return d;
  };
  for (size_t c = 0; c < n;) {
    if (level_[c] != 255) {
      ++c;
      continue;
    }
    size_t end = c;
    while (end < n && level_[end] == 255) ++end;
    Dir left = c > 0 ? side(c - 1) : base, right = end < n ? side(end) : base;
    uint8_t lv = left == right ? (left == Dir::R ? 1 : (rtlBase ? 2 : 0)) : rtlBase;
    for (size_t k = c; k < end; ++k) level_[k] = lv;
    c = end;
  }
  order_.resize(n);
  for (size_t c = 0; c < n; ++c) order_[c] = static_cast<uint32_t>(c);
  uint8_t top = 0;
  for (uint8_t lv : level_) top = std::max(top, lv);
  for (int lv = top; lv >= 1; --lv) {
    for (size_t c = 0; c < n;) {
      if (level_[order_[c]] < lv) {
        ++c;
        continue;
      }
      size_t end = c;
      while (end < n && level_[order_[end]] >= lv) ++end;
      std::reverse(order_.begin() + static_cast<std::ptrdiff_t>(c),
                   order_.begin() + static_cast<std::ptrdiff_t>(end));
      c = end;
    }
  }
}

const std::vector<LineArranger::Placed>& LineArranger::Arrange(std::string_view line,
                                                            const std::function<bool(char32_t)>& has) {
  logical_.clear();
  placed_.clear();
  bool anyRtl = false;
  for (size_t pos = 0; pos < line.size();) {
    uint32_t begin = static_cast<uint32_t>(pos);
    char32_t cp = utf8::Decode(line, pos);
    Dir dir = DirOf(cp);
    anyRtl = anyRtl || dir == Dir::R;
    logical_.push_back({cp, begin, static_cast<uint32_t>(pos), dir});
  }
  if (!anyRtl) {
    for (const Logical& l : logical_) placed_.push_back({l.cp, l.begin, l.end, false});
    return placed_;
  }
  JoinArabic(has);
  clusterStart_.clear();
  for (size_t i = 0; i < logical_.size(); ++i) {
    // A mark stays with the letter before it; one at the start is a cluster of its own.
    if (logical_[i].dir != Dir::Mark || clusterStart_.empty()) clusterStart_.push_back(static_cast<uint32_t>(i));
  }
  Reorder();
  for (uint32_t c : order_) {
    size_t from = clusterStart_[c];
    size_t to = c + 1 < clusterStart_.size() ? clusterStart_[c + 1] : logical_.size();
    const bool rtl = level_[c] % 2 == 1;
    for (size_t i = from; i < to; ++i) {
      const Logical& l = logical_[i];
      if (!l.cp) continue;  // an alef inside a lam-alef ligature
      placed_.push_back({rtl ? Mirrored(l.cp) : l.cp, l.begin, l.end, rtl});
    }
  }
  return placed_;
}

}  // namespace qf
