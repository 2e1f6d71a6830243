#include "platform/render/GlyphAtlas.h"

#ifndef __EMSCRIPTEN__
#include <fontconfig/fontconfig.h>
#endif
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_SYNTHESIS_H

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <functional>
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

// Pictographs that show as colour emoji by default: for these a colour face wins over the UI
// font's monochrome drawing (DejaVu has the emoticons block in outline).
bool PrefersColor(char32_t cp) { return cp >= 0x1F300 && cp <= 0x1FAFF; }

// A premultiplied RGBA bitmap resized to dw x dh with a box filter, so a large fixed strike
// shrinks to the text size without dropping rows or columns.
std::vector<unsigned char> ScaleRgba(const std::vector<unsigned char>& src, int w, int h, int dw, int dh) {
  std::vector<unsigned char> out(static_cast<size_t>(dw) * dh * 4);
  const double sx = static_cast<double>(w) / dw, sy = static_cast<double>(h) / dh;
  for (int y = 0; y < dh; ++y) {
    const double y0 = y * sy, y1 = (y + 1) * sy;
    for (int x = 0; x < dw; ++x) {
      const double x0 = x * sx, x1 = (x + 1) * sx;
      double acc[4] = {0, 0, 0, 0}, area = 0;
      for (int j = static_cast<int>(y0); j < h && j < y1; ++j) {
        const double wy = std::min<double>(j + 1, y1) - std::max<double>(j, y0);
        for (int i = static_cast<int>(x0); i < w && i < x1; ++i) {
          const double wgt = wy * (std::min<double>(i + 1, x1) - std::max<double>(i, x0));
          const unsigned char* p = &src[(static_cast<size_t>(j) * w + i) * 4];
          for (int c = 0; c < 4; ++c) acc[c] += wgt * p[c];
          area += wgt;
        }
      }
      unsigned char* q = &out[(static_cast<size_t>(y) * dw + x) * 4];
      for (int c = 0; c < 4; ++c) q[c] = static_cast<unsigned char>(area > 0 ? acc[c] / area + 0.5 : 0);
    }
  }
  return out;
}

}  // namespace

struct GlyphAtlas::Impl {
  struct Fallback {
    std::string file;
    int index = 0;  // the face inside a collection file
    FT_Face face = nullptr;
    int size = 0;
    bool color = false;  // a colour bitmap face: fixed strikes, scaled to the text by us
  };

  // Shelf packing with a pixel of gap, so linear filtering never bleeds in a neighbour. One for
  // the coverage texture, one for the colour texture.
  struct Shelf {
    int size = 0;
    int penX = 1, penY = 1, rowHeight = 0;
    bool full = false;
    // The cell's corner for a bitmap of this size; false when the texture is full.
    bool Place(int w, int h, int& x, int& y) {
      if (penX + w + 1 > size) {
        penX = 1;
        penY += rowHeight + 1;
        rowHeight = 0;
      }
      if (penY + h + 1 > size || w + 2 > size) {
        full = true;
        return false;
      }
      x = penX;
      y = penY;
      penX += w + 1;
      rowHeight = std::max(rowHeight, h);
      return true;
    }
    void Clear() {
      penX = penY = 1;
      rowHeight = 0;
      full = false;
    }
  };

  FT_Library library = nullptr;
  FT_Face faces[2] = {nullptr, nullptr};
  int faceSize[2] = {0, 0};
#ifdef __EMSCRIPTEN__
  // The browser has no font service: the fallbacks are the faces packed with the game's files.
  std::vector<std::string> packedFaces;
#else
  FcConfig* fontconfig = nullptr;
  bool fontconfigLater = false;  // measuring: started on the first code point the UI font lacks
#endif
  bool measureOnly = false;
  std::vector<Fallback> fallbacks;               // face id - 1
  std::unordered_map<char32_t, int> fallbackOf;  // code point -> face id, 0 for none
  std::unordered_map<uint64_t, Glyph> glyphs;
  LineArranger arranger;
  // Whether a face draws a code point: joined Arabic forms are used only then.
  std::function<bool(char32_t)> has = [this](char32_t cp) {
    return FT_Get_Char_Index(faces[0], cp) || FallbackFor(cp);
  };
  static constexpr int kNamedMisses = 5;
  int unnamed = 0;  // code points no font has
  Shelf coverage{kSize}, colored{kColorSize};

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
    if (f.size != pixelSize && !f.color) {
      FT_Set_Pixel_Sizes(f.face, 0, static_cast<FT_UInt>(pixelSize));
      f.size = pixelSize;
    }
    return f.face;
  }

  // A colour face is loaded at its strike nearest the text size (the largest below it, else the
  // smallest above): its glyphs are then scaled by `scale`.
  static void SelectStrike(FT_Face face, int pixelSize, float& scale) {
    int best = 0;
    for (int i = 1; i < face->num_fixed_sizes; ++i) {
      const FT_Pos have = face->available_sizes[best].y_ppem, cand = face->available_sizes[i].y_ppem;
      const FT_Pos want = static_cast<FT_Pos>(pixelSize) * 64;
      if ((cand >= want && (have < want || cand < have)) || (have < want && cand > have)) best = i;
    }
    FT_Select_Size(face, best);
    const float ppem = static_cast<float>(face->available_sizes[best].y_ppem) / 64.0f;
    scale = ppem > 0 ? static_cast<float>(pixelSize) / ppem : 1.0f;
  }

  // The fallback face id for a code point the UI font lacks; 0 when none has it. Faces already
  // open are tried first, so a name in one script costs fontconfig one query, not one a letter.
  int FallbackFor(char32_t cp) {
    if (auto it = fallbackOf.find(cp); it != fallbackOf.end()) return it->second;
    int id = 0;
    for (size_t i = 0; i < fallbacks.size() && !id; ++i) {
      if (fallbacks[i].color == PrefersColor(cp) && FT_Get_Char_Index(fallbacks[i].face, cp)) {
        id = static_cast<int>(i) + 1;
      }
    }
    if (!id) id = AskFontconfig(cp);
    fallbackOf.emplace(cp, id);
    return id;
  }

#ifdef __EMSCRIPTEN__
  int AskFontconfig(char32_t cp) {
    int id = 0;
    for (size_t i = 0; i < packedFaces.size() && !id; ++i) id = Open(packedFaces[i], 0, cp, PrefersColor(cp));
    if (!id && !measureOnly && !FT_Get_Char_Index(faces[0], cp) && ++unnamed <= kNamedMisses) {
      Log::Info("no font has " + CodePointName(cp) + "; it is drawn as a box" +
                (unnamed == kNamedMisses ? " (further ones are not named)" : ""));
    }
    return id;
  }
#else
  int AskFontconfig(char32_t cp) {
    if (fontconfigLater) {
      fontconfigLater = false;
      fontconfig = FcInitLoadConfigAndFonts();
      if (!fontconfig) Log::Error("fontconfig does not start: glyphs the UI font lacks are measured as boxes");
    }
    if (!fontconfig) return 0;
    FcPattern* pattern = FcPatternCreate();
    FcCharSet* wanted = FcCharSetCreate();
    FcCharSetAddChar(wanted, static_cast<FcChar32>(cp));
    FcPatternAddCharSet(pattern, FC_CHARSET, wanted);
    const bool wantColor = PrefersColor(cp);
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(wantColor ? "emoji" : "sans-serif"));
    FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
    if (wantColor) FcPatternAddBool(pattern, FC_COLOR, FcTrue);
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
      // Monochrome bitmap fonts have no size to match the text; a colour face is taken only for
      // emoji, where it is wanted, and letters come from outlines in the text colour.
      if (FcPatternGetBool(font, FC_SCALABLE, 0, &scalable) == FcResultMatch && !scalable) continue;
      FcPatternGetBool(font, FC_COLOR, 0, &color);
      if (static_cast<bool>(color) != wantColor) continue;
      FcPatternGetInteger(font, FC_INDEX, 0, &index);
      id = Open(reinterpret_cast<const char*>(file), index, cp, wantColor);
    }
    if (sorted) FcFontSetDestroy(sorted);
    FcCharSetDestroy(wanted);
    FcPatternDestroy(pattern);
    // Named a few times only: a hostile name could hold thousands of such code points. An emoji
    // the UI font draws in outline is no miss.
    if (!id && !measureOnly && !FT_Get_Char_Index(faces[0], cp) && ++unnamed <= kNamedMisses) {
      Log::Info("no font has " + CodePointName(cp) + "; it is drawn as a box" +
                (unnamed == kNamedMisses ? " (further ones are not named)" : ""));
    }
    return id;
  }
#endif

  // The face id of this file and index, opening it the first time; 0 when FreeType cannot.
  int Open(const std::string& file, int index, char32_t cp, bool wantColor) {
    for (size_t i = 0; i < fallbacks.size(); ++i) {
      const Fallback& f = fallbacks[i];
      if (f.file == file && f.index == index) {
        return f.color == wantColor && FT_Get_Char_Index(f.face, cp) ? static_cast<int>(i) + 1 : 0;
      }
    }
    FT_Face face = nullptr;
    if (FT_New_Face(library, file.c_str(), index, &face)) {
      Log::Error("cannot load the fallback font " + file);
      return 0;
    }
    const bool color = FT_HAS_COLOR(face) && FT_HAS_FIXED_SIZES(face);
    if (color != wantColor || !(color || FT_IS_SCALABLE(face)) || !FT_Get_Char_Index(face, cp)) {
      FT_Done_Face(face);
      return 0;
    }
    fallbacks.push_back({file, index, face, 0, color});
    // The drawing atlas says so; measuring the same text again would say it twice.
    if (!measureOnly) Log::Info("fallback font " + file + " from " + CodePointName(cp));
    return static_cast<int>(fallbacks.size());
  }

  // A colour glyph at its strike, scaled to `pixelSize`, into the colour texture.
  const Glyph& GetColor(uint64_t key, FT_Face face, unsigned index, int faceId, int pixelSize, GLuint texture) {
    static const Glyph kNone{};
    float scale = 1;
    SelectStrike(face, pixelSize, scale);
    if (FT_Load_Glyph(face, index, FT_LOAD_COLOR)) return kNone;
    const FT_Bitmap& bm = face->glyph->bitmap;
    Glyph g;
    g.index = index;
    g.face = faceId;
    g.color = true;
    g.advance = static_cast<float>(face->glyph->advance.x) / 64.0f * scale;
    // Measuring needs the advance only, and has no texture to fill.
    if (measureOnly || bm.pixel_mode != FT_PIXEL_MODE_BGRA || !bm.width || !bm.rows) {
      return glyphs.emplace(key, g).first->second;
    }
    const int w = static_cast<int>(bm.width), h = static_cast<int>(bm.rows);
    // FreeType's BGRA is premultiplied; the texture takes RGBA, still premultiplied, so that
    // filtering never darkens the edges.
    std::vector<unsigned char> rgba(static_cast<size_t>(w) * h * 4);
    for (int y = 0; y < h; ++y) {
      const unsigned char* row = bm.buffer + static_cast<ptrdiff_t>(y) * bm.pitch;
      for (int x = 0; x < w; ++x) {
        unsigned char* q = &rgba[(static_cast<size_t>(y) * w + x) * 4];
        q[0] = row[x * 4 + 2], q[1] = row[x * 4 + 1], q[2] = row[x * 4], q[3] = row[x * 4 + 3];
      }
    }
    g.width = std::max(1, static_cast<int>(std::lround(w * scale)));
    g.height = std::max(1, static_cast<int>(std::lround(h * scale)));
    g.left = static_cast<int>(std::lround(face->glyph->bitmap_left * scale));
    g.top = static_cast<int>(std::lround(face->glyph->bitmap_top * scale));
    if (g.width != w || g.height != h) rgba = ScaleRgba(rgba, w, h, g.width, g.height);
    int x = 0, y = 0;
    if (!colored.Place(g.width, g.height, x, y)) return kNone;
    glBindTexture(GL_TEXTURE_2D, texture);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glTexSubImage2D(GL_TEXTURE_2D, 0, x, y, g.width, g.height, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    g.u0 = static_cast<float>(x) / kColorSize;
    g.v0 = static_cast<float>(y) / kColorSize;
    g.u1 = static_cast<float>(x + g.width) / kColorSize;
    g.v1 = static_cast<float>(y + g.height) / kColorSize;
    return glyphs.emplace(key, g).first->second;
  }
};

GlyphAtlas::GlyphAtlas() : impl_(std::make_unique<Impl>()) {}

GlyphAtlas::~GlyphAtlas() {
  for (FT_Face f : impl_->faces) {
    if (f) FT_Done_Face(f);
  }
  for (Impl::Fallback& f : impl_->fallbacks) FT_Done_Face(f.face);
#ifndef __EMSCRIPTEN__
  if (impl_->fontconfig) FcConfigDestroy(impl_->fontconfig);
#endif
  if (impl_->library) FT_Done_FreeType(impl_->library);
  if (texture_) glDeleteTextures(1, &texture_);
  if (colorTexture_) glDeleteTextures(1, &colorTexture_);
}

bool GlyphAtlas::Init(const std::string& regularPath, const std::string& boldPath, Use use) {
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
#ifdef __EMSCRIPTEN__
  std::error_code ec;
  const std::filesystem::path folder = std::filesystem::path(regularPath).parent_path().parent_path();
  for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    const std::string file = it->path().string();
    if (it->is_regular_file(ec) && file != regularPath && file != boldPath) impl_->packedFaces.push_back(file);
  }
  std::sort(impl_->packedFaces.begin(), impl_->packedFaces.end());
#else
  if (use == Use::Measure) {
    impl_->fontconfigLater = true;
  } else {
    // Loaded here, at start-up, so that resolving a glyph later reads only fontconfig's memory.
    impl_->fontconfig = FcInitLoadConfigAndFonts();
    if (!impl_->fontconfig) Log::Error("fontconfig does not start: glyphs the UI font lacks are drawn as boxes");
  }
#endif
  if (use == Use::Measure) {
    impl_->measureOnly = true;
    return true;
  }
  auto make = [](GLuint& texture, int size, GLint internal, GLenum format, int channels) {
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    std::vector<unsigned char> zero(static_cast<size_t>(size) * size * channels, 0);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glTexImage2D(GL_TEXTURE_2D, 0, internal, size, size, 0, format, GL_UNSIGNED_BYTE, zero.data());
    // Glyphs are drawn at their raster size, so nearest would do; linear keeps rotated text smooth.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  };
  make(texture_, kSize, GL_R8, GL_RED, 1);
  make(colorTexture_, kColorSize, GL_RGBA8, GL_RGBA, 4);
  return true;
}

void GlyphAtlas::BeginFrame() {
  if (!impl_->coverage.full && !impl_->colored.full) return;
  // Stale pixels need no clearing: every new glyph overwrites its own cell.
  impl_->glyphs.clear();
  impl_->coverage.Clear();
  impl_->colored.Clear();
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
  if ((!index || PrefersColor(codepoint)) && codepoint >= 0x20) {
    if (int id = d.FallbackFor(codepoint)) {
      face = d.FaceOf(id, pixelSize, bold);
      index = FT_Get_Char_Index(face, codepoint);
      faceId = id;
    }
  }
  const bool color = faceId && d.fallbacks[static_cast<size_t>(faceId - 1)].color;
  if (color) return d.GetColor(key, face, index, faceId, pixelSize, colorTexture_);
  if (FT_Load_Glyph(face, index, FT_LOAD_TARGET_LIGHT)) return kNone;
  // Fallback faces seldom come in bold: thicken the outline so a bold label stays bold.
  if (bold && faceId && !(face->style_flags & FT_STYLE_FLAG_BOLD)) FT_GlyphSlot_Embolden(face->glyph);
  Glyph g;
  g.index = index;
  g.face = faceId;
  g.advance = static_cast<float>(face->glyph->advance.x) / 64.0f;
  // The advance is known once the glyph is loaded; measuring keeps no pixels.
  if (d.measureOnly) return d.glyphs.emplace(key, g).first->second;
  if (face->glyph->format != FT_GLYPH_FORMAT_BITMAP && FT_Render_Glyph(face->glyph, FT_RENDER_MODE_LIGHT)) {
    return kNone;
  }
  const FT_Bitmap& bm = face->glyph->bitmap;
  if (bm.pixel_mode != FT_PIXEL_MODE_GRAY) return d.glyphs.emplace(key, g).first->second;
  g.width = static_cast<int>(bm.width);
  g.height = static_cast<int>(bm.rows);
  g.left = face->glyph->bitmap_left;
  g.top = face->glyph->bitmap_top;
  if (g.width > 0 && g.height > 0) {
    int x = 0, y = 0;
    if (!d.coverage.Place(g.width, g.height, x, y)) return kNone;
    glBindTexture(GL_TEXTURE_2D, texture_);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, bm.pitch);
    glTexSubImage2D(GL_TEXTURE_2D, 0, x, y, g.width, g.height, GL_RED, GL_UNSIGNED_BYTE, bm.buffer);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    g.u0 = static_cast<float>(x) / kSize;
    g.v0 = static_cast<float>(y) / kSize;
    g.u1 = static_cast<float>(x + g.width) / kSize;
    g.v1 = static_cast<float>(y + g.height) / kSize;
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
  return impl_->arranger.Arrange(line, impl_->has);
}

float GlyphAtlas::Measure(std::string_view line, int pixelSize, bool bold) {
  // Measuring keeps only what it has met; a stream of hostile names of ever new code points must
  // not grow that without end. Emptied between lines, never while one holds a glyph.
  if (impl_->measureOnly && impl_->glyphs.size() >= 8192) impl_->glyphs.clear();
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

void GlyphAtlas::BreakLines(std::string_view text, int px, bool bold, float maxWidth, std::vector<TextLine>& out) {
  out.clear();
  size_t lineStart = 0;
  while (lineStart <= text.size()) {
    size_t end = text.find('\n', lineStart);
    if (end == std::string_view::npos) end = text.size();
    // Word wrap inside this paragraph: break at the last space that keeps the line in the rect.
    size_t begin = lineStart;
    while (true) {
      float w = 0;
      const Glyph* prev = nullptr;
      size_t lastSpace = std::string_view::npos;
      size_t pos = begin;
      bool broke = false;
      while (pos < end) {
        size_t at = pos;
        char32_t cp = utf8::Decode(text, pos);
        const Glyph& g = Get(cp, px, bold);
        float nw = w + (prev ? Kerning(*prev, g, px, bold) : 0.0f) + g.advance;
        if (cp == U' ') lastSpace = at;
        if (nw > maxWidth + 0.5f && lastSpace != std::string_view::npos && cp != U' ') {
          out.push_back({begin, lastSpace});
          begin = lastSpace + 1;
          broke = true;
          break;
        }
        w = nw;
        prev = &g;
      }
      if (!broke) {
        out.push_back({begin, end});
        break;
      }
    }
    lineStart = end + 1;
  }
}

std::string GlyphAtlas::FaceFile(int face) const {
  if (face <= 0 || face > static_cast<int>(impl_->fallbacks.size())) return {};
  return impl_->fallbacks[static_cast<size_t>(face - 1)].file;
}

}  // namespace qf
