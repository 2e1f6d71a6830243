#include "platform/render/GlyphAtlas.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <unordered_map>
#include <vector>

#include "platform/core/Log.h"

namespace qf {

struct GlyphAtlas::Impl {
  FT_Library library = nullptr;
  FT_Face faces[2] = {nullptr, nullptr};
  int faceSize[2] = {0, 0};
  std::unordered_map<uint64_t, Glyph> glyphs;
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
};

GlyphAtlas::GlyphAtlas() : impl_(std::make_unique<Impl>()) {}

GlyphAtlas::~GlyphAtlas() {
  for (FT_Face f : impl_->faces) {
    if (f) FT_Done_Face(f);
  }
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
  FT_UInt index = FT_Get_Char_Index(face, codepoint);
  if (FT_Load_Glyph(face, index, FT_LOAD_RENDER | FT_LOAD_TARGET_LIGHT)) return kNone;
  const FT_Bitmap& bm = face->glyph->bitmap;
  Glyph g;
  g.width = static_cast<int>(bm.width);
  g.height = static_cast<int>(bm.rows);
  g.left = face->glyph->bitmap_left;
  g.top = face->glyph->bitmap_top;
  g.advance = static_cast<float>(face->glyph->advance.x) / 64.0f;
  g.index = index;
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

float GlyphAtlas::Kerning(unsigned leftIndex, unsigned rightIndex, int pixelSize, bool bold) {
  FT_Face face = impl_->Face(pixelSize, bold);
  if (!FT_HAS_KERNING(face) || !leftIndex || !rightIndex) return 0;
  FT_Vector k;
  if (FT_Get_Kerning(face, leftIndex, rightIndex, FT_KERNING_DEFAULT, &k)) return 0;
  return static_cast<float>(k.x) / 64.0f;
}

GlyphAtlas::Metrics GlyphAtlas::FontMetrics(int pixelSize, bool bold) {
  FT_Face face = impl_->Face(pixelSize, bold);
  const FT_Size_Metrics& m = face->size->metrics;
  return {static_cast<float>(m.ascender) / 64.0f, static_cast<float>(m.descender) / 64.0f,
          static_cast<float>(m.height) / 64.0f};
}

}  // namespace qf
