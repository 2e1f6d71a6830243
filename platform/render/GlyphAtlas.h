#pragma once
// Glyphs rasterised by FreeType at the exact pixel size they are drawn at, packed into one
// single-channel texture. When the texture fills up, it is emptied at the start of the next
// frame and refilled with what is still in use.

#include <epoxy/gl.h>

#include <memory>
#include <string>

namespace qf {

class GlyphAtlas {
 public:
  struct Glyph {
    float u0 = 0, v0 = 0, u1 = 0, v1 = 0;
    int width = 0, height = 0;     // bitmap, pixels
    int left = 0, top = 0;         // bitmap offset from the pen: right, up
    float advance = 0;             // pixels
    unsigned index = 0;            // the font's glyph index, for kerning
  };
  struct Metrics {
    float ascender = 0, descender = 0, lineHeight = 0;  // pixels; descender is negative
  };

  GlyphAtlas();
  ~GlyphAtlas();
  GlyphAtlas(const GlyphAtlas&) = delete;
  GlyphAtlas& operator=(const GlyphAtlas&) = delete;

  // Loads the two faces and makes the texture; false (and an error line) on failure.
  bool Init(const std::string& regularPath, const std::string& boldPath);
  void BeginFrame();
  // The glyph at this size; one with no bitmap when the atlas is full.
  const Glyph& Get(char32_t codepoint, int pixelSize, bool bold);
  float Kerning(unsigned leftIndex, unsigned rightIndex, int pixelSize, bool bold);
  Metrics FontMetrics(int pixelSize, bool bold);
  GLuint Texture() const { return texture_; }
  int Size() const { return kSize; }

 private:
  static constexpr int kSize = 1024;
  struct Impl;
  std::unique_ptr<Impl> impl_;
  GLuint texture_ = 0;
};

}  // namespace qf
