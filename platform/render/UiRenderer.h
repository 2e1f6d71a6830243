#pragma once
// Draws the user interface's draw list over the 3D scene: quads with rounded corners (a distance
// field in the fragment shader, antialiased), horizontal and radial fills, rotation, textures and
// text, in the list's order. All of it goes into one vertex buffer a frame; a draw call is split
// only where the image texture changes, and round large solid quads, which a cheaper program draws.

#include "platform/render/Gl.h"

#include <span>
#include <vector>

#include "platform/core/Math.h"
#include "platform/render/GlProgram.h"
#include "platform/render/GlyphAtlas.h"
#include "platform/render/TextureCache.h"
#include "platform/ui/UiDrawList.h"

namespace qf {

class UiRenderer {
 public:
  UiRenderer(TextureCache& textures, GlyphAtlas& atlas) : textures_(textures), atlas_(atlas) {}
  ~UiRenderer();
  bool Init();
  // The lists in order, later items on top; `scale` takes list pixels (the engine's screen size)
  // to framebuffer pixels. Items that would draw nothing (no opacity, a quad off the screen) are
  // left out.
  void Draw(std::span<const UiDrawList* const> lists, Vec2 scale, Vec2Int viewport);
  int LastDrawCalls() const { return drawCalls_; }
  size_t LastQuads() const { return vertices_.size() / 4; }

 private:
  struct Vertex {
    float x, y;          // framebuffer pixels
    float lx, ly;        // position in the item's own unrotated frame, from its centre
    float hx, hy;        // half size of the item's rectangle
    float u, v;
    float r, g, b, a;
    float radius, kind, fillMode, fillAmount;
    float fillOrigin, fillClockwise;
  };
  struct Segment {
    GLuint texture;
    size_t firstQuad, quads;
    bool plain;  // large solid quads only, drawn with the plain program
  };

  void AddQuad(const UiDrawItem& item, Vec2 scale);
  void AddText(const UiDrawItem& item, Vec2 scale);
  // A text caret with its left edge at pen position `x` on `baseline` (framebuffer pixels of the
  // unrotated text), turned with the text about its centre.
  void AddCaret(const UiDrawItem& text, Vec2 scale, float x, float baseline, const GlyphAtlas::Metrics& m,
                float sn, float cs, Vec2 centre);
  // Starts or continues the segment for a quad: one bound to `texture` (0: any), or a plain one.
  void UseTexture(GLuint texture, bool plain);
  void PushQuad(const Vertex corners[4]);

  TextureCache& textures_;
  GlyphAtlas& atlas_;
  GlProgram program_, plainProgram_;
  GLuint vao_ = 0, vbo_ = 0, ibo_ = 0;
  size_t vboCapacity_ = 0, iboQuads_ = 0;
  std::vector<Vertex> vertices_;
  std::vector<Segment> segments_;
  std::vector<GlyphAtlas::TextLine> lines_;
  std::vector<unsigned> indices_;
  int drawCalls_ = 0;
  GLint viewportLoc_[2] = {-1, -1};  // the full program's and the plain one's
  float screenArea_ = 0;             // the viewport's, in pixels
  Vec2Int viewportSet_{-1, -1};      // what the program's viewport uniform holds
};

}  // namespace qf
