#pragma once
// Glyphs rasterised by FreeType at the exact pixel size they are drawn at, packed into one
// single-channel texture. When the texture fills up, it is emptied at the start of the next
// frame and refilled with what is still in use.
//
// A code point the UI font lacks comes from a fallback face that fontconfig names for it (player
// names arrive in any script). Each code point is resolved once and each font file opened once;
// with no fontconfig or no face that has it, the UI font's missing-glyph box is drawn. Emoji come
// from a colour bitmap face when there is one: scaled to the text size into a second, RGBA
// texture, and drawn in their own colours.

#include "platform/render/Gl.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/render/LineArranger.h"

namespace qf {

class GlyphAtlas {
 public:
  struct Glyph {
    float u0 = 0, v0 = 0, u1 = 0, v1 = 0;
    int width = 0, height = 0;     // bitmap, pixels
    int left = 0, top = 0;         // bitmap offset from the pen: right, up
    float advance = 0;             // pixels
    unsigned index = 0;            // the face's glyph index, for kerning; 0 is the missing-glyph box
    int face = 0;                  // 0 the UI font, else a fallback face
    bool color = false;            // premultiplied RGBA in ColorTexture(), drawn untinted
    bool Missing() const { return index == 0; }
  };
  struct Metrics {
    float ascender = 0, descender = 0, lineHeight = 0;  // pixels; descender is negative
  };

  // The UI font (fonts-dejavu-core).
  static constexpr const char* kUiFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
  static constexpr const char* kUiFontBold = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";

  GlyphAtlas();
  ~GlyphAtlas();
  GlyphAtlas(const GlyphAtlas&) = delete;
  GlyphAtlas& operator=(const GlyphAtlas&) = delete;

  // Draw: glyphs go into a texture, and fontconfig starts at once so that no frame waits for it.
  // Measure: advances and kerning only, with no OpenGL at all (a headless run lays out texts as a
  // window would), and fontconfig only once a code point needs a fallback face.
  enum class Use { Draw, Measure };
  // Loads the two faces, starts fontconfig and makes the texture; false (and an error line) when
  // the regular face or FreeType fails. Without fontconfig only the UI font's glyphs are drawn.
  bool Init(const std::string& regularPath, const std::string& boldPath, Use use = Use::Draw);
  void BeginFrame();
  // The glyph at this size; one with no bitmap when the atlas is full.
  const Glyph& Get(char32_t codepoint, int pixelSize, bool bold);
  // Kerning between two glyphs of the same face; 0 across faces.
  float Kerning(const Glyph& left, const Glyph& right, int pixelSize, bool bold);
  Metrics FontMetrics(int pixelSize, bool bold);
  using Placed = LineArranger::Placed;
  // One line of UTF-8 text in drawing order (see LineArranger), with the faces this atlas has.
  const std::vector<Placed>& Arrange(std::string_view line);
  // The advance of one line of UTF-8 text, as arranged, with kerning, in the faces it is drawn
  // with: what any layout that must match the drawing measures.
  float Measure(std::string_view line, int pixelSize, bool bold);
  // A line's bytes in its text.
  struct TextLine {
    size_t begin, end;
  };
  // Word wrap as drawn: each paragraph of `text` broken at the last space that keeps a line
  // within `maxWidth` pixels, into `out` (replaced). The renderer and any layout check share it.
  void BreakLines(std::string_view text, int pixelSize, bool bold, float maxWidth, std::vector<TextLine>& out);
  GLuint Texture() const { return texture_; }
  // Colour glyphs (emoji), premultiplied RGBA.
  GLuint ColorTexture() const { return colorTexture_; }
  int Size() const { return kSize; }
  // The font file a fallback face was loaded from; empty for the UI font.
  std::string FaceFile(int face) const;

 private:
  static constexpr int kSize = 1024;
  // Emoji are few in a name and drawn at text size: a quarter of the coverage texture's side.
  static constexpr int kColorSize = 512;
  struct Impl;
  std::unique_ptr<Impl> impl_;
  GLuint texture_ = 0, colorTexture_ = 0;
};

}  // namespace qf
