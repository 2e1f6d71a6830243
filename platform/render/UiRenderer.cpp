#include "platform/render/UiRenderer.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "platform/core/Utf8.h"

namespace qf {
namespace {

// Pixel y points down and clip space y points up, hence the flip: in an 800 by 600 viewport, (0,
// 0) maps to (-1, 1) and (800, 600) to (1, -1).
const char* kVertex = R"(#version 330 core
layout(location = 0) in vec2 aPos;
layout(location = 1) in vec2 aLocal;
layout(location = 2) in vec2 aHalf;
layout(location = 3) in vec2 aUv;
layout(location = 4) in vec4 aColor;
layout(location = 5) in vec4 aParams;
layout(location = 6) in vec2 aFill;
uniform vec2 uViewport;
out vec2 vLocal;
out vec2 vHalf;
out vec2 vUv;
out vec4 vColor;
flat out vec4 vParams;
flat out vec2 vFill;
void main() {
  vLocal = aLocal; vHalf = aHalf; vUv = aUv; vColor = aColor; vParams = aParams; vFill = aFill;
  gl_Position = vec4(aPos.x / uViewport.x * 2.0 - 1.0, 1.0 - aPos.y / uViewport.y * 2.0, 0.0, 1.0);
}
)";

// kind: 0 solid, 1 image, 2 glyph, 3 colour glyph (premultiplied, in its own colours; only the
// text's alpha fades it). Coverage comes from a rounded-box distance in pixels, so edges
// and corners are antialiased over one pixel, rotated or not.
const char* kFragment = R"(#version 330 core
in vec2 vLocal;
in vec2 vHalf;
in vec2 vUv;
in vec4 vColor;
flat in vec4 vParams;
flat in vec2 vFill;
uniform sampler2D uImage;
uniform sampler2D uAtlas;
uniform sampler2D uColorAtlas;
out vec4 fragColor;
const float PI = 3.14159265;
void main() {
  vec4 c = vColor;
  float kind = vParams.y;
  if (kind > 2.5) {
    vec4 t = texture(uColorAtlas, vUv);
    c = vec4(t.rgb / max(t.a, 1e-4), t.a * c.a);
  } else if (kind > 1.5) {
    c.a *= texture(uAtlas, vUv).r;
  } else {
    if (kind > 0.5) c *= texture(uImage, vUv);
    float r = min(vParams.x, min(vHalf.x, vHalf.y));
    vec2 q = abs(vLocal) - vHalf + vec2(r);
    float d = length(max(q, 0.0)) + min(max(q.x, q.y), 0.0) - r;
    float cover = clamp(0.5 - d, 0.0, 1.0);
    float mode = vParams.z;
    float amount = vParams.w;
    if (mode > 0.5 && mode < 1.5) {
      float t = (vLocal.x + vHalf.x) / max(2.0 * vHalf.x, 1e-4);
      if (vFill.x > 0.5) t = 1.0 - t;
      cover *= clamp((amount - t) * 2.0 * vHalf.x + 0.5, 0.0, 1.0);
    } else if (mode > 1.5 && amount < 1.0) {
      vec2 p = vec2(vLocal.x, -vLocal.y);
      float start = vFill.x < 0.5 ? -0.5 * PI : vFill.x < 1.5 ? 0.0 : vFill.x < 2.5 ? 0.5 * PI : PI;
      float a = atan(p.y, p.x);
      float rel = vFill.y > 0.5 ? start - a : a - start;
      rel = mod(rel, 2.0 * PI);
      float arc = (amount * 2.0 * PI - rel) * max(length(p), 1.0);
      cover *= amount <= 0.0 ? 0.0 : clamp(arc + 0.5, 0.0, 1.0);
    }
    c.a *= cover;
  }
  if (c.a <= 0.0) discard;
  fragColor = c;
}
)";

// Large solid quads (a dimming veil, a flash) take this program: only the rounded corners'
// coverage. Mesa's software rasteriser runs every branch of the full one for each pixel,
// textures and all, which over a whole screen costs more than the rest of the frame.
const char* kPlainFragment = R"(#version 330 core
in vec2 vLocal;
in vec2 vHalf;
in vec4 vColor;
flat in vec4 vParams;
out vec4 fragColor;
void main() {
  float r = min(vParams.x, min(vHalf.x, vHalf.y));
  vec2 q = abs(vLocal) - vHalf + vec2(r);
  float d = length(max(q, 0.0)) + min(max(q.x, q.y), 0.0) - r;
  fragColor = vec4(vColor.rgb, vColor.a * clamp(0.5 - d, 0.0, 1.0));
}
)";

// The share of the screen from which a solid quad takes the plain program.
constexpr float kLargeQuad = 0.02f;

float Clamp01(float v) { return std::clamp(v, 0.0f, 1.0f); }

}  // namespace

// The ids stay 0 until Init creates the objects, so nothing is deleted if it never got that far.
// Otherwise the GL context must still be current.
UiRenderer::~UiRenderer() {
  if (vbo_) glDeleteBuffers(1, &vbo_);
  if (ibo_) glDeleteBuffers(1, &ibo_);
  if (vao_) glDeleteVertexArrays(1, &vao_);
}

bool UiRenderer::Init() {
  if (!program_.Build("ui", kVertex, kFragment) || !plainProgram_.Build("ui plain", kVertex, kPlainFragment)) {
    return false;
  }
  program_.Use();
  glUniform1i(program_.Uniform("uImage"), 0);
  glUniform1i(program_.Uniform("uAtlas"), 1);
  glUniform1i(program_.Uniform("uColorAtlas"), 2);
  viewportLoc_[0] = program_.Uniform("uViewport");
  viewportLoc_[1] = plainProgram_.Uniform("uViewport");
  glGenVertexArrays(1, &vao_);
  glGenBuffers(1, &vbo_);
  glGenBuffers(1, &ibo_);
  glBindVertexArray(vao_);
  glBindBuffer(GL_ARRAY_BUFFER, vbo_);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, ibo_);
  const GLsizei stride = sizeof(Vertex);
  auto attr = [&](GLuint loc, GLint n, size_t offset) {
    glEnableVertexAttribArray(loc);
    glVertexAttribPointer(loc, n, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<const void*>(offset));
  };
  attr(0, 2, offsetof(Vertex, x));
  attr(1, 2, offsetof(Vertex, lx));
  attr(2, 2, offsetof(Vertex, hx));
  attr(3, 2, offsetof(Vertex, u));
  attr(4, 4, offsetof(Vertex, r));
  attr(5, 4, offsetof(Vertex, radius));
  attr(6, 2, offsetof(Vertex, fillOrigin));
  glBindVertexArray(0);
  return true;
}

void UiRenderer::UseTexture(GLuint texture, bool plain) {
  const size_t first = vertices_.size() / 4;
  if (plain) {
    if (segments_.empty() || !segments_.back().plain) segments_.push_back({0, first, 0, true});
    return;
  }
  if (segments_.empty() || segments_.back().plain) {
    segments_.push_back({texture, first, 0, false});
  } else if (segments_.back().texture != texture && texture != 0) {
    // A solid quad or a glyph draws with whatever image is bound, so it joins any segment.
    if (segments_.back().texture == 0) {
      segments_.back().texture = texture;
      return;
    }
    segments_.push_back({texture, first, 0, false});
  }
}

// UseTexture must have run first in the frame, so that a segment exists to count the quad.
void UiRenderer::PushQuad(const Vertex corners[4]) {
  vertices_.insert(vertices_.end(), corners, corners + 4);
  segments_.back().quads++;
}

void UiRenderer::AddQuad(const UiDrawItem& item, Vec2 scale) {
  GLuint texture = textures_.Get(item.texture);
  Vec2 mn{item.min.x * scale.x, item.min.y * scale.y};
  Vec2 mx{item.max.x * scale.x, item.max.y * scale.y};
  Vec2 c{(mn.x + mx.x) * 0.5f, (mn.y + mx.y) * 0.5f};
  Vec2 h{std::abs(mx.x - mn.x) * 0.5f, std::abs(mx.y - mn.y) * 0.5f};
  if (h.x <= 0 || h.y <= 0) return;
  UseTexture(texture, !texture && item.fill == UiDrawItem::Fill::Full && 4 * h.x * h.y >= kLargeQuad * screenArea_);
  float sn = std::sin(item.rotationDegrees * kDegToRad), cs = std::cos(item.rotationDegrees * kDegToRad);
  // One pixel of margin so the antialiased edge has fragments to fade into.
  const float e = 1;
  const float sx[4] = {-1, 1, 1, -1}, sy[4] = {-1, -1, 1, 1};
  float radius = item.cornerRadius * std::min(scale.x, scale.y);
  float mode = item.fill == UiDrawItem::Fill::Full ? 0.0f : item.fill == UiDrawItem::Fill::Horizontal ? 1.0f : 2.0f;
  Vertex v[4];
  for (int i = 0; i < 4; ++i) {
    float lx = sx[i] * (h.x + e), ly = sy[i] * (h.y + e);
    // Counter-clockwise on screen, whose y axis points down.
    v[i] = {c.x + lx * cs + ly * sn, c.y - lx * sn + ly * cs,
            lx, ly, h.x, h.y,
            (lx + h.x) / (2 * h.x), (ly + h.y) / (2 * h.y),
            Clamp01(item.color.r), Clamp01(item.color.g), Clamp01(item.color.b), Clamp01(item.color.a),
            radius, texture ? 1.0f : 0.0f, mode, Clamp01(item.fillAmount),
            static_cast<float>(item.fillOrigin), item.fillClockwise ? 1.0f : 0.0f};
  }
  PushQuad(v);
}

void UiRenderer::AddText(const UiDrawItem& item, Vec2 scale) {
  if ((item.text.empty() && item.caret < 0) || item.fontSize <= 0) return;
  UseTexture(0, false);
  int px = std::max(1, static_cast<int>(std::lround(item.fontSize * scale.y)));
  Vec2 mn{item.min.x * scale.x, item.min.y * scale.y};
  Vec2 mx{item.max.x * scale.x, item.max.y * scale.y};
  Vec2 c{(mn.x + mx.x) * 0.5f, (mn.y + mx.y) * 0.5f};
  atlas_.BreakLines(item.text, px, item.bold, mx.x - mn.x, lines_);
  GlyphAtlas::Metrics m = atlas_.FontMetrics(px, item.bold);
  float blockHeight = static_cast<float>(lines_.size() - 1) * m.lineHeight + (m.ascender - m.descender);
  float top = item.vAlign == UiDrawItem::VAlign::Top      ? mn.y
              : item.vAlign == UiDrawItem::VAlign::Bottom ? mx.y - blockHeight
                                                          : c.y - blockHeight * 0.5f;
  const bool rotated = item.rotationDegrees != 0;
  float sn = std::sin(item.rotationDegrees * kDegToRad), cs = std::cos(item.rotationDegrees * kDegToRad);
  Color col{Clamp01(item.color.r), Clamp01(item.color.g), Clamp01(item.color.b), Clamp01(item.color.a)};
  bool caretDrawn = false;
  for (size_t li = 0; li < lines_.size(); ++li) {
    const GlyphAtlas::TextLine& line = lines_[li];
    std::string_view text = item.text.substr(line.begin, line.end - line.begin);
    const std::vector<GlyphAtlas::Placed>& placed = atlas_.Arrange(text);
    // The width as drawn: arranged, Arabic letters joined.
    float width = 0;
    const GlyphAtlas::Glyph* prev = nullptr;
    for (const GlyphAtlas::Placed& p : placed) {
      const GlyphAtlas::Glyph& g = atlas_.Get(p.codepoint, px, item.bold);
      width += (prev ? atlas_.Kerning(*prev, g, px, item.bold) : 0.0f) + g.advance;
      prev = &g;
    }
    float baseline = top + m.ascender + static_cast<float>(li) * m.lineHeight;
    float x = item.hAlign == UiDrawItem::HAlign::Left    ? mn.x
              : item.hAlign == UiDrawItem::HAlign::Right ? mx.x - width
                                                         : c.x - width * 0.5f;
    // Whole pixels keep unrotated glyphs as sharp as FreeType drew them.
    if (!rotated) {
      baseline = std::round(baseline);
      x = std::round(x);
    }
    // The caret goes on the first line that holds its offset (a wrapped line's end and the next
    // line's start are the same place): before the code point that starts there, which is its
    // left edge in a left-to-right run and its right edge in a right-to-left one; at the line's
    // end, after its last code point.
    const bool caretHere = item.caret >= 0 && !caretDrawn && static_cast<size_t>(item.caret) >= line.begin &&
                           static_cast<size_t>(item.caret) <= line.end;
    const size_t caretAt = caretHere ? static_cast<size_t>(item.caret) - line.begin : 0;
    float caretX = x;
    prev = nullptr;
    for (const GlyphAtlas::Placed& p : placed) {
      const GlyphAtlas::Glyph& g = atlas_.Get(p.codepoint, px, item.bold);
      if (prev) x += atlas_.Kerning(*prev, g, px, item.bold);
      prev = &g;
      if (caretHere) {
        if (caretAt >= p.begin && caretAt < p.end) caretX = p.rtl ? x + g.advance : x;
        else if (caretAt == text.size() && p.end == text.size()) caretX = p.rtl ? x : x + g.advance;
      }
      if (g.width > 0) {
        float gx = rotated ? x + g.left : std::round(x) + g.left;
        float gy = baseline - g.top;
        const float qx[4] = {gx, gx + g.width, gx + g.width, gx};
        const float qy[4] = {gy, gy, gy + g.height, gy + g.height};
        const float qu[4] = {g.u0, g.u1, g.u1, g.u0};
        const float qv[4] = {g.v0, g.v0, g.v1, g.v1};
        Vertex v[4];
        for (int i = 0; i < 4; ++i) {
          float dx = qx[i] - c.x, dy = qy[i] - c.y;
          v[i] = {c.x + dx * cs + dy * sn, c.y - dx * sn + dy * cs, 0, 0, 0, 0, qu[i], qv[i],
                  col.r, col.g, col.b, col.a, 0, 2, 0, 1, 0, 0};
          if (g.color) v[i].kind = 3;
        }
        PushQuad(v);
      }
      x += g.advance;
    }
    if (caretHere) {
      AddCaret(item, scale, caretX, baseline, m, sn, cs, c);
      caretDrawn = true;
    }
  }
}

// Finds the bar's centre in unrotated text, turns that point about the text's centre, then hands
// AddQuad an upright box there with the same rotation, so bar and glyphs turn together.
void UiRenderer::AddCaret(const UiDrawItem& text, Vec2 scale, float x, float baseline,
                          const GlyphAtlas::Metrics& m, float sn, float cs, Vec2 centre) {
  // A bar of the text's colour from the ascender to the descender, at least a pixel wide, that
  // ends at the pen: it stays clear of a next letter that starts right at its origin.
  float width = std::max(1.0f, std::round((m.ascender - m.descender) * 0.07f));
  float dx = x - width * 0.5f - centre.x, dy = baseline - (m.ascender + m.descender) * 0.5f - centre.y;
  Vec2 at{centre.x + dx * cs + dy * sn, centre.y - dx * sn + dy * cs};
  UiDrawItem bar;
  bar.kind = UiDrawItem::Kind::Quad;
  bar.color = text.color;
  bar.rotationDegrees = text.rotationDegrees;
  Vec2 half{width * 0.5f, (m.ascender - m.descender) * 0.5f};
  // AddQuad multiplies by the scale, so it is divided out here; both components must be nonzero.
  bar.min = {(at.x - half.x) / scale.x, (at.y - half.y) / scale.y};
  bar.max = {(at.x + half.x) / scale.x, (at.y + half.y) / scale.y};
  AddQuad(bar, scale);
}

void UiRenderer::Draw(std::span<const UiDrawList* const> lists, Vec2 scale, Vec2Int viewport) {
  vertices_.clear();
  segments_.clear();
  drawCalls_ = 0;
  atlas_.BeginFrame();
  const float w = static_cast<float>(viewport.x), h = static_cast<float>(viewport.y);
  screenArea_ = w * h;
  for (const UiDrawList* list : lists) {
    for (const UiDrawItem& item : list->items) {
      if (item.color.a <= 0) continue;
      if (item.kind == UiDrawItem::Kind::Text) {
        AddText(item, scale);
        continue;
      }
      // Off the screen however it is turned: its half diagonal round its centre misses the view.
      Vec2 c{(item.min.x + item.max.x) * 0.5f * scale.x, (item.min.y + item.max.y) * 0.5f * scale.y};
      float r = std::hypot((item.max.x - item.min.x) * scale.x, (item.max.y - item.min.y) * scale.y) * 0.5f + 1;
      if (c.x + r < 0 || c.y + r < 0 || c.x - r > w || c.y - r > h) continue;
      AddQuad(item, scale);
    }
  }
  if (vertices_.empty()) return;

  const size_t quads = vertices_.size() / 4;
  glBindVertexArray(vao_);
  glBindBuffer(GL_ARRAY_BUFFER, vbo_);
  size_t bytes = vertices_.size() * sizeof(Vertex);
  if (bytes > vboCapacity_) {
    vboCapacity_ = std::max(bytes, vboCapacity_ * 2);
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(vboCapacity_), nullptr, GL_DYNAMIC_DRAW);
  }
  glBufferSubData(GL_ARRAY_BUFFER, 0, static_cast<GLsizeiptr>(bytes), vertices_.data());
  if (quads > iboQuads_) {
    // The index pattern never changes: build it once for the most quads seen.
    iboQuads_ = std::max(quads, iboQuads_ * 2);
    indices_.resize(iboQuads_ * 6);
    for (size_t q = 0; q < iboQuads_; ++q) {
      unsigned b = static_cast<unsigned>(q * 4);
      unsigned* i = &indices_[q * 6];
      i[0] = b, i[1] = b + 1, i[2] = b + 2, i[3] = b, i[4] = b + 2, i[5] = b + 3;
    }
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(indices_.size() * sizeof(unsigned)),
                 indices_.data(), GL_STATIC_DRAW);
  }

  if (viewport != viewportSet_) {
    program_.Use();
    glUniform2f(viewportLoc_[0], static_cast<float>(viewport.x), static_cast<float>(viewport.y));
    plainProgram_.Use();
    glUniform2f(viewportLoc_[1], static_cast<float>(viewport.x), static_cast<float>(viewport.y));
    viewportSet_ = viewport;
  }
  glDisable(GL_DEPTH_TEST);
  glDepthMask(GL_FALSE);
  glEnable(GL_BLEND);
  // Colour blends by alpha; the framebuffer's alpha accumulates coverage.
  glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
  glActiveTexture(GL_TEXTURE2);
  glBindTexture(GL_TEXTURE_2D, atlas_.ColorTexture());
  glActiveTexture(GL_TEXTURE1);
  glBindTexture(GL_TEXTURE_2D, atlas_.Texture());
  glActiveTexture(GL_TEXTURE0);
  int current = -1;  // the program in use: 0 the full one, 1 the plain one
  for (const Segment& s : segments_) {
    if (!s.quads) continue;
    if (current != (s.plain ? 1 : 0)) {
      (s.plain ? plainProgram_ : program_).Use();
      current = s.plain ? 1 : 0;
    }
    if (!s.plain) glBindTexture(GL_TEXTURE_2D, s.texture);
    glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(s.quads * 6), GL_UNSIGNED_INT,
                   reinterpret_cast<const void*>(s.firstQuad * 6 * sizeof(unsigned)));
    ++drawCalls_;
  }
  glBindVertexArray(0);
  glDepthMask(GL_TRUE);
}

}  // namespace qf
