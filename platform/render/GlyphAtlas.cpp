#include "platform/render/GlyphAtlas.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_SYNTHESIS_H

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <unordered_map>
#include <vector>

#include "platform/core/Log.h"
#include "platform/core/Utf8.h"

namespace qf {
namespace {

std::string CodePointName(char32_t cp) {
  char text[16];
  std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(cp));
  return text;
}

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

enum class Dir : uint8_t { L, R, Number, Neutral, Mark };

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

struct GlyphAtlas::Impl {
  struct Fallback {
    std::string file;
    int index = 0;  // the face inside a collection file
    FT_Face face = nullptr;
    int size = 0;
  };

  FT_Library library = nullptr;
  FT_Face faces[2] = {nullptr, nullptr};
  int faceSize[2] = {0, 0};
  FcConfig* fontconfig = nullptr;
  std::vector<Fallback> fallbacks;               // face id - 1
  std::unordered_map<char32_t, int> fallbackOf;  // code point -> face id, 0 for none
  std::unordered_map<uint64_t, Glyph> glyphs;
  // Arranging a line: its code points in logical order, clusters (a letter and its marks), the
  // clusters' levels and drawing order, and the result. Kept to reuse their memory.
  struct Logical {
    char32_t cp;
    uint32_t begin, end;
    Dir dir;
  };
  std::vector<Logical> logical;
  std::vector<uint32_t> clusterStart;  // index into logical of each cluster's first code point
  std::vector<uint8_t> level;          // per cluster: 0 left to right, odd right to left
  std::vector<uint32_t> order;         // clusters in drawing order
  std::vector<Placed> placed;
  static constexpr int kNamedMisses = 5;
  int unnamed = 0;  // code points no font has
  int penX = 1, penY = 1, rowHeight = 0;
  bool full = false;

  FT_Face Face(int pixelSize, bool bold) {
    int i = bold && faces[1] ? 1 : 0;
    if (faceSize[i] != pixelSize) {
      FT_Set_Pixel_Sizes(faces[i], 0, static_cast<FT_UInt>(pixelSize));
      faceSize[i] = pixelSize;
    }
    return faces[i];
  }

  FT_Face FaceOf(int id, int pixelSize, bool bold) {
    if (id <= 0 || id > static_cast<int>(fallbacks.size())) return Face(pixelSize, bold);
    Fallback& f = fallbacks[static_cast<size_t>(id - 1)];
    if (f.size != pixelSize) {
      FT_Set_Pixel_Sizes(f.face, 0, static_cast<FT_UInt>(pixelSize));
      f.size = pixelSize;
    }
    return f.face;
  }

  // The fallback face id for a code point the UI font lacks; 0 when none has it. Faces already
  // open are tried first, so a name in one script costs fontconfig one query, not one a letter.
  int FallbackFor(char32_t cp) {
    if (auto it = fallbackOf.find(cp); it != fallbackOf.end()) return it->second;
    int id = 0;
    for (size_t i = 0; i < fallbacks.size() && !id; ++i) {
      if (FT_Get_Char_Index(fallbacks[i].face, cp)) id = static_cast<int>(i) + 1;
    }
    if (!id) id = AskFontconfig(cp);
    fallbackOf.emplace(cp, id);
    return id;
  }

  int AskFontconfig(char32_t cp) {
    if (!fontconfig) return 0;
    FcPattern* pattern = FcPatternCreate();
    FcCharSet* wanted = FcCharSetCreate();
    FcCharSetAddChar(wanted, static_cast<FcChar32>(cp));
    FcPatternAddCharSet(pattern, FC_CHARSET, wanted);
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>("sans-serif"));
    FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
    FcConfigSubstitute(fontconfig, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    // The best match may still lack the code point (a family can outweigh the charset): take
    // the first of the sorted list that has it.
    FcFontSet* sorted = FcFontSort(fontconfig, pattern, FcFalse, nullptr, &result);
    int id = 0;
    for (int i = 0; sorted && i < sorted->nfont && !id; ++i) {
      FcPattern* font = sorted->fonts[i];
      FcCharSet* has = nullptr;
      FcChar8* file = nullptr;
      FcBool scalable = FcFalse, color = FcFalse;
      int index = 0;
      if (FcPatternGetCharSet(font, FC_CHARSET, 0, &has) != FcResultMatch || !FcCharSetHasChar(has, cp)) continue;
      if (FcPatternGetString(font, FC_FILE, 0, &file) != FcResultMatch) continue;
      // Bitmap and colour fonts do not fit a one-channel atlas drawn at any size.
      if (FcPatternGetBool(font, FC_SCALABLE, 0, &scalable) == FcResultMatch && !scalable) continue;
      if (FcPatternGetBool(font, FC_COLOR, 0, &color) == FcResultMatch && color) continue;
      FcPatternGetInteger(font, FC_INDEX, 0, &index);
      id = Open(reinterpret_cast<const char*>(file), index, cp);
    }
    if (sorted) FcFontSetDestroy(sorted);
    FcCharSetDestroy(wanted);
    FcPatternDestroy(pattern);
    // Named a few times only: a hostile name could hold thousands of such code points.
    if (!id && ++unnamed <= kNamedMisses) {
      Log::Info("no font has " + CodePointName(cp) + "; it is drawn as a box" +
                (unnamed == kNamedMisses ? " (further ones are not named)" : ""));
    }
    return id;
  }

  bool Has(char32_t cp) { return FT_Get_Char_Index(faces[0], cp) || FallbackFor(cp); }

  void JoinArabic();
  void Reorder();

  // The face id of this file and index, opening it the first time; 0 when FreeType cannot.
  int Open(const std::string& file, int index, char32_t cp) {
    for (size_t i = 0; i < fallbacks.size(); ++i) {
      const Fallback& f = fallbacks[i];
      if (f.file == file && f.index == index) return FT_Get_Char_Index(f.face, cp) ? static_cast<int>(i) + 1 : 0;
    }
    FT_Face face = nullptr;
    if (FT_New_Face(library, file.c_str(), index, &face)) {
      Log::Error("cannot load the fallback font " + file);
      return 0;
    }
    if (!FT_IS_SCALABLE(face) || !FT_Get_Char_Index(face, cp)) {
      FT_Done_Face(face);
      return 0;
    }
    fallbacks.push_back({file, index, face, 0});
    Log::Info("fallback font " + file + " from " + CodePointName(cp));
    return static_cast<int>(fallbacks.size());
  }
};

// Contextual forms of Arabic letters, from the logical order: a letter joins the one before it
// when that one joins forward, and the one after it when it can itself. Marks are transparent.
// Lam before alef becomes the lam-alef ligature.
void GlyphAtlas::Impl::JoinArabic() {
  auto joinsForward = [](char32_t cp) {
    const ArabicForms* f = FormsOf(cp);
    return cp == kTatweel || (f && f->initial);
  };
  auto joinsBack = [](char32_t cp) {
    const ArabicForms* f = FormsOf(cp);
    return cp == kTatweel || (f && f->final);
  };
  auto nextLetter = [this](size_t i) {
    for (size_t j = i + 1; j < logical.size(); ++j) {
      if (logical[j].dir != Dir::Mark) return j;
    }
    return logical.size();
  };
  char32_t before = 0;  // the previous letter as written, for joining
  for (size_t i = 0; i < logical.size(); ++i) {
    Logical& l = logical[i];
    if (l.dir == Dir::Mark) continue;
    const char32_t cp = l.cp;
    const ArabicForms* f = FormsOf(cp);
    const size_t n = nextLetter(i);
    const char32_t after = n < logical.size() ? logical[n].cp : 0;
    const bool joinedBefore = before && joinsForward(before) && joinsBack(cp);
    if (cp == 0x0644 && (after == 0x0622 || after == 0x0623 || after == 0x0625 || after == 0x0627)) {
      char32_t lig = after == 0x0622 ? 0xFEF5 : after == 0x0623 ? 0xFEF7 : after == 0x0625 ? 0xFEF9 : 0xFEFB;
      lig += joinedBefore ? 1 : 0;
      if (Has(lig)) {
        // The alef's bytes join the lam's cluster; the alef itself draws nothing.
        l.cp = lig;
        l.end = logical[n].end;
        logical[n].cp = 0;
        logical[n].dir = Dir::Mark;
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
    if (form && Has(form)) l.cp = form;
  }
}

// A simplified bidirectional layout for one line: the first strong letter sets the line's
// direction; letters take their own, numbers run left to right, and neutrals between two runs of
// one direction take it, else the line's. Runs at odd levels are then reversed, highest first.
void GlyphAtlas::Impl::Reorder() {
  const size_t n = clusterStart.size();
  Dir base = Dir::L;
  for (const Logical& l : logical) {
    if (l.dir == Dir::L || l.dir == Dir::R) {
      base = l.dir;
      break;
    }
  }
  const uint8_t rtlBase = base == Dir::R ? 1 : 0;
  level.assign(n, 255);
  Dir lastStrong = base;
  for (size_t c = 0; c < n; ++c) {
    Dir d = logical[clusterStart[c]].dir;
    if (d == Dir::R) level[c] = 1, lastStrong = d;
    else if (d == Dir::L) level[c] = rtlBase ? 2 : 0, lastStrong = d;
    else if (d == Dir::Number) level[c] = rtlBase || lastStrong == Dir::R ? 2 : 0;
  }
  // Neutrals: the direction on both sides (numbers count as right to left beside it), else the line's.
  auto side = [&](size_t c) {
    Dir d = logical[clusterStart[c]].dir;
    if (d == Dir::Number) return level[c] == 2 ? Dir::R : Dir::L;
    return d;
  };
  for (size_t c = 0; c < n;) {
    if (level[c] != 255) {
      ++c;
      continue;
    }
    size_t end = c;
    while (end < n && level[end] == 255) ++end;
    Dir left = c > 0 ? side(c - 1) : base, right = end < n ? side(end) : base;
    uint8_t lv = left == right ? (left == Dir::R ? 1 : (rtlBase ? 2 : 0)) : rtlBase;
    for (size_t k = c; k < end; ++k) level[k] = lv;
    c = end;
  }
  order.resize(n);
  for (size_t c = 0; c < n; ++c) order[c] = static_cast<uint32_t>(c);
  uint8_t top = 0;
  for (uint8_t lv : level) top = std::max(top, lv);
  for (int lv = top; lv >= 1; --lv) {
    for (size_t c = 0; c < n;) {
      if (level[order[c]] < lv) {
        ++c;
        continue;
      }
      size_t end = c;
      while (end < n && level[order[end]] >= lv) ++end;
      std::reverse(order.begin() + static_cast<std::ptrdiff_t>(c), order.begin() + static_cast<std::ptrdiff_t>(end));
      c = end;
    }
  }
}

GlyphAtlas::GlyphAtlas() : impl_(std::make_unique<Impl>()) {}

GlyphAtlas::~GlyphAtlas() {
  for (FT_Face f : impl_->faces) {
    if (f) FT_Done_Face(f);
  }
  for (Impl::Fallback& f : impl_->fallbacks) FT_Done_Face(f.face);
  if (impl_->fontconfig) FcConfigDestroy(impl_->fontconfig);
  if (impl_->library) FT_Done_FreeType(impl_->library);
  if (texture_) glDeleteTextures(1, &texture_);
}

bool GlyphAtlas::Init(const std::string& regularPath, const std::string& boldPath) {
  if (FT_Init_FreeType(&impl_->library)) {
    Log::Error("FreeType does not start");
    return false;
  }
  if (FT_New_Face(impl_->library, regularPath.c_str(), 0, &impl_->faces[0])) {
    Log::Error("cannot load the font " + regularPath);
    return false;
  }
  // Without the bold face, bold text falls back to the regular one.
  if (FT_New_Face(impl_->library, boldPath.c_str(), 0, &impl_->faces[1])) {
    Log::Error("cannot load the font " + boldPath);
    impl_->faces[1] = nullptr;
  }
  // Loaded here, at start-up, so that resolving a glyph later reads only fontconfig's memory.
  impl_->fontconfig = FcInitLoadConfigAndFonts();
  if (!impl_->fontconfig) Log::Error("fontconfig does not start: glyphs the UI font lacks are drawn as boxes");
  glGenTextures(1, &texture_);
  glBindTexture(GL_TEXTURE_2D, texture_);
  std::vector<unsigned char> zero(static_cast<size_t>(kSize) * kSize, 0);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, kSize, kSize, 0, GL_RED, GL_UNSIGNED_BYTE, zero.data());
  // Glyphs are drawn at their raster size, so nearest would do; linear keeps rotated text smooth.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  return true;
}

void GlyphAtlas::BeginFrame() {
  if (!impl_->full) return;
  // Stale pixels need no clearing: every new glyph overwrites its own cell.
  impl_->glyphs.clear();
  impl_->penX = impl_->penY = 1;
  impl_->rowHeight = 0;
  impl_->full = false;
}

const GlyphAtlas::Glyph& GlyphAtlas::Get(char32_t codepoint, int pixelSize, bool bold) {
  Impl& d = *impl_;
  bold = bold && d.faces[1];
  uint64_t key = static_cast<uint64_t>(codepoint) | (static_cast<uint64_t>(pixelSize) << 21) |
                 (static_cast<uint64_t>(bold) << 40);
  auto it = d.glyphs.find(key);
  if (it != d.glyphs.end()) return it->second;

  static const Glyph kNone{};
  FT_Face face = d.Face(pixelSize, bold);
  int faceId = 0;
  FT_UInt index = FT_Get_Char_Index(face, codepoint);
  if (!index && codepoint >= 0x20) {
    if (int id = d.FallbackFor(codepoint)) {
      face = d.FaceOf(id, pixelSize, bold);
      index = FT_Get_Char_Index(face, codepoint);
      faceId = id;
    }
  }
  if (FT_Load_Glyph(face, index, FT_LOAD_TARGET_LIGHT)) return kNone;
  // Fallback faces seldom come in bold: thicken the outline so a bold label stays bold.
  if (bold && faceId && !(face->style_flags & FT_STYLE_FLAG_BOLD)) FT_GlyphSlot_Embolden(face->glyph);
  if (face->glyph->format != FT_GLYPH_FORMAT_BITMAP && FT_Render_Glyph(face->glyph, FT_RENDER_MODE_LIGHT)) {
    return kNone;
  }
  const FT_Bitmap& bm = face->glyph->bitmap;
  Glyph g;
  g.index = index;
  g.face = faceId;
  g.advance = static_cast<float>(face->glyph->advance.x) / 64.0f;
  if (bm.pixel_mode != FT_PIXEL_MODE_GRAY) return d.glyphs.emplace(key, g).first->second;
  g.width = static_cast<int>(bm.width);
  g.height = static_cast<int>(bm.rows);
  g.left = face->glyph->bitmap_left;
  g.top = face->glyph->bitmap_top;
  if (g.width > 0 && g.height > 0) {
    // Shelf packing with a pixel of gap, so linear filtering never bleeds in a neighbour.
    if (d.penX + g.width + 1 > kSize) {
      d.penX = 1;
      d.penY += d.rowHeight + 1;
      d.rowHeight = 0;
    }
    if (d.penY + g.height + 1 > kSize || g.width + 2 > kSize) {
      d.full = true;
      return kNone;
    }
    glBindTexture(GL_TEXTURE_2D, texture_);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, bm.pitch);
    glTexSubImage2D(GL_TEXTURE_2D, 0, d.penX, d.penY, g.width, g.height, GL_RED, GL_UNSIGNED_BYTE,
                    bm.buffer);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    g.u0 = static_cast<float>(d.penX) / kSize;
    g.v0 = static_cast<float>(d.penY) / kSize;
    g.u1 = static_cast<float>(d.penX + g.width) / kSize;
    g.v1 = static_cast<float>(d.penY + g.height) / kSize;
    d.penX += g.width + 1;
    if (g.height > d.rowHeight) d.rowHeight = g.height;
  }
  return d.glyphs.emplace(key, g).first->second;
}

float GlyphAtlas::Kerning(const Glyph& left, const Glyph& right, int pixelSize, bool bold) {
  if (left.face != right.face || !left.index || !right.index) return 0;
  FT_Face face = impl_->FaceOf(left.face, pixelSize, bold);
  if (!FT_HAS_KERNING(face)) return 0;
  FT_Vector k;
  if (FT_Get_Kerning(face, left.index, right.index, FT_KERNING_DEFAULT, &k)) return 0;
  return static_cast<float>(k.x) / 64.0f;
}

GlyphAtlas::Metrics GlyphAtlas::FontMetrics(int pixelSize, bool bold) {
  FT_Face face = impl_->Face(pixelSize, bold);
  const FT_Size_Metrics& m = face->size->metrics;
  return {static_cast<float>(m.ascender) / 64.0f, static_cast<float>(m.descender) / 64.0f,
          static_cast<float>(m.height) / 64.0f};
}

const std::vector<GlyphAtlas::Placed>& GlyphAtlas::Arrange(std::string_view line) {
  Impl& d = *impl_;
  d.logical.clear();
  d.placed.clear();
  bool anyRtl = false;
  for (size_t pos = 0; pos < line.size();) {
    uint32_t begin = static_cast<uint32_t>(pos);
    char32_t cp = utf8::Decode(line, pos);
    Dir dir = DirOf(cp);
    anyRtl = anyRtl || dir == Dir::R;
    d.logical.push_back({cp, begin, static_cast<uint32_t>(pos), dir});
  }
  if (!anyRtl) {
    for (const Impl::Logical& l : d.logical) d.placed.push_back({l.cp, l.begin, l.end, false});
    return d.placed;
  }
  d.JoinArabic();
  d.clusterStart.clear();
  for (size_t i = 0; i < d.logical.size(); ++i) {
    // A mark stays with the letter before it; one at the start is a cluster of its own.
    if (d.logical[i].dir != Dir::Mark || d.clusterStart.empty()) d.clusterStart.push_back(static_cast<uint32_t>(i));
  }
  d.Reorder();
  for (uint32_t c : d.order) {
    size_t from = d.clusterStart[c];
    size_t to = c + 1 < d.clusterStart.size() ? d.clusterStart[c + 1] : d.logical.size();
    const bool rtl = d.level[c] % 2 == 1;
    for (size_t i = from; i < to; ++i) {
      const Impl::Logical& l = d.logical[i];
      if (!l.cp) continue;  // an alef inside a lam-alef ligature
      d.placed.push_back({rtl ? Mirrored(l.cp) : l.cp, l.begin, l.end, rtl});
    }
  }
  return d.placed;
}

float GlyphAtlas::Measure(std::string_view line, int pixelSize, bool bold) {
  float w = 0;
  const Glyph* prev = nullptr;
  for (const Placed& p : Arrange(line)) {
    const Glyph& g = Get(p.codepoint, pixelSize, bold);
    if (prev) w += Kerning(*prev, g, pixelSize, bold);
    w += g.advance;
    prev = &g;
  }
  return w;
}

std::string GlyphAtlas::FaceFile(int face) const {
  if (face <= 0 || face > static_cast<int>(impl_->fallbacks.size())) return {};
  return impl_->fallbacks[static_cast<size_t>(face - 1)].file;
}

}  // namespace qf
