/*
 * Draws a whole frame with OpenGL: background, cubes, stars, then the UI on top, and reads the
 * result back for screenshots. Init builds the shader programs and buffers once, and Render does
 * nothing until it has succeeded. Each frame the cube and star passes gather their instances in
 * staging vectors, upload them into one buffer each and draw them instanced. The passes share GL
 * state, so their order matters: the background clears colour and depth, and the cubes write the
 * depth that the stars are tested against.
 */
#include "platform/render/Renderer.h"

#include "platform/render/Gl.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/core/Camera.h"
#include "platform/core/Log.h"
#include "platform/core/SceneObject.h"
#include "platform/render/Background.h"
#include "platform/render/GlProgram.h"
#include "platform/render/GlyphAtlas.h"
#include "platform/render/Lightmaps.h"
#include "platform/render/ParticleSystem.h"
#include "platform/render/PngImage.h"
#include "platform/render/RenderBatches.h"
#include "platform/render/TextureCache.h"
#include "platform/render/UiRenderer.h"

namespace qf {
namespace {

// Each instance carries the top three rows of its world matrix, so one dot product per row
// transforms a point. The normal needs the inverse transpose: under a scale of (2, 1, 1) a slanted
// normal (1, 1, 0) becomes (0.5, 1, 0), still perpendicular to the stretched surface. Its length
// is restored in the fragment shader.
const char* kCubeVertex = R"(#version 330 core
layout(location = 0) in vec3 aPos;
layout(location = 1) in vec3 aNormal;
layout(location = 2) in vec4 iRow0;
layout(location = 3) in vec4 iRow1;
layout(location = 4) in vec4 iRow2;
uniform mat4 uViewProj;
out vec3 vNormal;
void main() {
  vec4 p = vec4(aPos, 1.0);
  vec3 world = vec3(dot(iRow0, p), dot(iRow1, p), dot(iRow2, p));
  // The rows as columns give the transpose; its inverse is the normal matrix.
  mat3 mt = mat3(iRow0.xyz, iRow1.xyz, iRow2.xyz);
  vNormal = inverse(mt) * aNormal;
  gl_Position = uViewProj * vec4(world, 1.0);
}
)";

// The sky factor runs from 0.6 on a face looking straight down to 1.0 on one looking straight up.
// With ambient at 0.55, a side face the sun misses keeps 0.8 * 0.55 = 0.44 of its colour.
const char* kCubeFragment = R"(#version 330 core
in vec3 vNormal;
uniform vec4 uColor;
uniform vec3 uToLight;
uniform float uDiffuse;
uniform float uAmbient;
out vec4 fragColor;
void main() {
  vec3 n = normalize(vNormal);
  float diffuse = max(dot(n, uToLight), 0.0);
  // Sky light from above, so faces the sun misses still differ from each other.
  float sky = 0.8 + 0.2 * n.y;
  vec3 c = uColor.rgb * (uAmbient * sky + uDiffuse * diffuse);
  fragColor = vec4(min(c, vec3(1.0)), uColor.a);
}
)";

// The corner offset is added after the view transform, so a star faces the camera whatever its
// emitter's rotation. Corners lie at -1 and 1, which makes iPosSize.w half the star's width.
const char* kStarVertex = R"(#version 330 core
layout(location = 0) in vec2 aCorner;
layout(location = 1) in vec4 iPosSize;
layout(location = 2) in vec4 iColor;
uniform mat4 uView;
uniform mat4 uProj;
out vec2 vCorner;
out vec4 vColor;
void main() {
  vec4 v = uView * vec4(iPosSize.xyz, 1.0);
  v.xy += aCorner * iPosSize.w;
  vCorner = aCorner;
  vColor = iColor;
  gl_Position = uProj * v;
}
)";

// Opacity is full within 0.2 of the centre and reaches 0 at distance 1, so the quad's corners,
// about 1.41 away, do not show.
const char* kStarFragment = R"(#version 330 core
in vec2 vCorner;
in vec4 vColor;
out vec4 fragColor;
void main() {
  float a = 1.0 - smoothstep(0.2, 1.0, length(vCorner));
  fragColor = vec4(vColor.rgb, vColor.a * a);
}
)";

// Vertices 0, 1 and 2 give p = (0, 0), (2, 0) and (0, 2), hence clip positions (-1, -1), (3, -1)
// and (-1, 3); the part outside the screen is clipped away. vUv.y is flipped to be 0 at the top of
// the screen, where uTop belongs.
const char* kBackgroundVertex = R"(#version 330 core
out vec2 vUv;
void main() {
  // One triangle that covers the screen.
  vec2 p = vec2((gl_VertexID << 1) & 2, gl_VertexID & 2);
  vUv = vec2(p.x, 1.0 - p.y);
  gl_Position = vec4(p * 2.0 - 1.0, 1.0, 1.0);
}
)";

// The gradient also tints the image: white at both ends shows it unchanged.
const char* kBackgroundFragment = R"(#version 330 core
in vec2 vUv;
uniform vec4 uTop;
uniform vec4 uBottom;
uniform int uUseImage;
uniform sampler2D uImage;
out vec4 fragColor;
void main() {
  vec4 c = mix(uTop, uBottom, vUv.y);
  if (uUseImage != 0) c *= texture(uImage, vUv);
  fragColor = vec4(c.rgb, 1.0);
}
)";

// 24 vertices (position, normal), 4 a face so each face has its own normal.
struct CubeVertex {
  float p[3], n[3];
};

// Fills 24 vertices and 36 indices, for which the caller must have room, with a cube of side 1
// centred on the origin. Opposite faces use the same corner order and so wind opposite ways seen
// from outside; the cube relies on face culling being off.
void BuildCube(CubeVertex* v, unsigned short* idx) {
  const float faces[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
  for (int f = 0; f < 6; ++f) {
    const float* n = faces[f];
    // Two axes across the face.
    int a = n[0] != 0 ? 1 : 0, b = n[2] != 0 ? 1 : 2;
    const float s[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
    for (int i = 0; i < 4; ++i) {
      CubeVertex& cv = v[f * 4 + i];
      // Sets all three axes, then the next two lines overwrite the ones across the face. For +y, a
      // is x and b is z, so corner 0 ends at (-0.5, 0.5, -0.5).
      for (int k = 0; k < 3; ++k) cv.p[k] = n[k] * 0.5f, cv.n[k] = n[k];
      cv.p[a] = s[i][0] * 0.5f;
      cv.p[b] = s[i][1] * 0.5f;
    }
    const unsigned short base = static_cast<unsigned short>(f * 4);
    const unsigned short q[6] = {0, 1, 2, 0, 2, 3};
    for (int i = 0; i < 6; ++i) idx[f * 6 + i] = static_cast<unsigned short>(base + q[i]);
  }
}

// Column-major 4x4, as GL takes it.
struct Mat4 {
  float m[16] = {};
  float& At(int row, int col) { return m[col * 4 + row]; }
  // The right operand acts first: proj * view takes a point through view, then through proj.
  Mat4 operator*(const Mat4& o) const {
    Mat4 r;
    for (int c = 0; c < 4; ++c)
      for (int rr = 0; rr < 4; ++rr) {
        float s = 0;
        for (int k = 0; k < 4; ++k) s += m[k * 4 + rr] * o.m[c * 4 + k];
        r.m[c * 4 + rr] = s;
      }
    return r;
  }
};

// World to camera: the camera looks along its +z with +y up, so no axis flips here.
Mat4 ViewMatrix(const Transform& t) {
  Quat inv = t.Rotation().Inverse();
  Vec3 x = inv * Vec3{1, 0, 0}, y = inv * Vec3{0, 1, 0}, z = inv * Vec3{0, 0, 1};
  Vec3 p = t.Position();
  Mat4 v;
  // Columns of the inverse rotation are the images of the world axes.
  v.At(0, 0) = x.x, v.At(1, 0) = x.y, v.At(2, 0) = x.z;
  v.At(0, 1) = y.x, v.At(1, 1) = y.y, v.At(2, 1) = y.z;
  v.At(0, 2) = z.x, v.At(1, 2) = z.y, v.At(2, 2) = z.z;
  // The camera's position in its own axes, negated, so that the camera itself maps to the origin.
  Vec3 tp = inv * p;
  v.At(0, 3) = -tp.x, v.At(1, 3) = -tp.y, v.At(2, 3) = -tp.z;
  v.At(3, 3) = 1;
  return v;
}

// View depth +z maps to clip w, near to NDC -1 and far to +1.
Mat4 Projection(float fovDegrees, float aspect, float nearClip, float farClip) {
  // The field of view is the vertical one: 90 degrees gives f = 1, and dividing by the aspect fits
  // more in sideways on a wide frame.
  float f = 1.0f / std::tan(fovDegrees * 0.5f * kDegToRad);
  Mat4 p;
  p.At(0, 0) = f / aspect;
  p.At(1, 1) = f;
  // With near 1 and far 3 these two terms are 2 and -3: depth 1 ends at (2 - 3) / 1 = -1 and depth
  // 3 at (6 - 3) / 3 = 1. The two clip distances must differ, or this divides by zero.
  p.At(2, 2) = (farClip + nearClip) / (farClip - nearClip);
  p.At(2, 3) = -2 * farClip * nearClip / (farClip - nearClip);
  p.At(3, 2) = 1;
  return p;
}

// Uploaded as it stands and read as two vec4 attributes at bytes 0 and 16, so its layout must
// agree with the pointers set in Init.
struct StarInstance {
  float x, y, z, size;
  float r, g, b, a;
};

}  // namespace

struct Renderer::Impl {
  // textures and atlas stay ahead of ui, which is built from them: members are constructed in this
  // order and destroyed in reverse.
  TextureCache textures;
  GlyphAtlas atlas;
  UiRenderer ui{textures, atlas};
  GlProgram cubeProgram, starProgram, backgroundProgram;
  GLuint cubeVao = 0, cubeVbo = 0, cubeIbo = 0, cubeInstances = 0;
  GLuint starVao = 0, starQuad = 0, starInstances = 0;
  GLuint emptyVao = 0;
  size_t cubeCapacity = 0, starCapacity = 0;  // instances the buffers hold
  RenderBatches batches;
  std::vector<Affine> cubeStaging;
  std::vector<StarInstance> starStaging;
  UiDrawList uiList;
  std::function<void(UiDrawList&)> uiSource;
  Vec2Int viewport{0, 0};
  Vec3 toLight = Vec3{0.35f, 0.8f, -0.5f}.Normalized();
  float diffuse = 0.5f, ambient = 0.55f;
  Stats stats;
  bool ready = false;

  void DrawBackground(Color cameraColor);
  void DrawCubes(const Mat4& viewProj);
  void DrawStars(const Mat4& view, const Mat4& proj);
  // What Render draws into and ReadPixels reads: the viewport, else the engine's screen.
  Vec2Int FrameSize() const;
};

Renderer::Renderer() : impl_(std::make_unique<Impl>()) {}

// Names still 0, because Init never ran or stopped early, are skipped. For the others the GL
// context must still be current.
Renderer::~Renderer() {
  Impl& d = *impl_;
  GLuint buffers[] = {d.cubeVbo, d.cubeIbo, d.cubeInstances, d.starQuad, d.starInstances};
  for (GLuint b : buffers) {
    if (b) glDeleteBuffers(1, &b);
  }
  GLuint arrays[] = {d.cubeVao, d.starVao, d.emptyVao};
  for (GLuint a : arrays) {
    if (a) glDeleteVertexArrays(1, &a);
  }
}

// Needs a current GL context. A failing program, UI or font atlas returns before any of the
// buffers below are made, and ready stays false.
bool Renderer::Init(std::string contentDir) {
  Impl& d = *impl_;
  d.textures.SetContentDir(std::move(contentDir));
  if (!d.cubeProgram.Build("cube", kCubeVertex, kCubeFragment) ||
      !d.starProgram.Build("star", kStarVertex, kStarFragment) ||
      !d.backgroundProgram.Build("background", kBackgroundVertex, kBackgroundFragment) || !d.ui.Init()) {
    return false;
  }
  if (!d.atlas.Init(GlyphAtlas::kUiFont, GlyphAtlas::kUiFontBold)) {
    return false;
  }

  CubeVertex verts[24];
  unsigned short idx[36];
  BuildCube(verts, idx);
  glGenVertexArrays(1, &d.cubeVao);
  glGenBuffers(1, &d.cubeVbo);
  glGenBuffers(1, &d.cubeIbo);
  glGenBuffers(1, &d.cubeInstances);
  glBindVertexArray(d.cubeVao);
  glBindBuffer(GL_ARRAY_BUFFER, d.cubeVbo);
  glBufferData(GL_ARRAY_BUFFER, sizeof verts, verts, GL_STATIC_DRAW);
  glEnableVertexAttribArray(0);
  glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, sizeof(CubeVertex), nullptr);
  glEnableVertexAttribArray(1);
  glVertexAttribPointer(1, 3, GL_FLOAT, GL_FALSE, sizeof(CubeVertex), reinterpret_cast<const void*>(12));
  // The index buffer binding is stored in the vertex array, so it is made while cubeVao is bound.
  // Array buffers are captured by each glVertexAttribPointer instead.
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, d.cubeIbo);
  glBufferData(GL_ELEMENT_ARRAY_BUFFER, sizeof idx, idx, GL_STATIC_DRAW);
  glBindBuffer(GL_ARRAY_BUFFER, d.cubeInstances);
  for (GLuint i = 0; i < 3; ++i) {
    // Only enabled and set to advance once per instance here; DrawCubes sets the pointers, which
    // change with each batch.
    glEnableVertexAttribArray(2 + i);
    glVertexAttribDivisor(2 + i, 1);
  }

  const float corners[8] = {-1, -1, 1, -1, 1, 1, -1, 1};
  glGenVertexArrays(1, &d.starVao);
  glGenBuffers(1, &d.starQuad);
  glGenBuffers(1, &d.starInstances);
  glBindVertexArray(d.starVao);
  glBindBuffer(GL_ARRAY_BUFFER, d.starQuad);
  glBufferData(GL_ARRAY_BUFFER, sizeof corners, corners, GL_STATIC_DRAW);
  glEnableVertexAttribArray(0);
  glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
  glBindBuffer(GL_ARRAY_BUFFER, d.starInstances);
  glEnableVertexAttribArray(1);
  // This pointer refers to the buffer's name, so it stays good when DrawStars gives that buffer
  // new storage.
  glVertexAttribPointer(1, 4, GL_FLOAT, GL_FALSE, sizeof(StarInstance), nullptr);
  glVertexAttribDivisor(1, 1);
  glEnableVertexAttribArray(2);
  glVertexAttribPointer(2, 4, GL_FLOAT, GL_FALSE, sizeof(StarInstance), reinterpret_cast<const void*>(16));
  glVertexAttribDivisor(2, 1);

  // The core profile refuses to draw without a vertex array bound, even for the background, which
  // uses gl_VertexID alone.
  glGenVertexArrays(1, &d.emptyVao);
  glBindVertexArray(0);
  d.ready = true;
  return true;
}

void Renderer::SetViewport(Vec2Int pixels) { impl_->viewport = pixels; }
Vec2Int Renderer::Viewport() const { return impl_->viewport; }
void Renderer::SetUiSource(std::function<void(UiDrawList&)> source) { impl_->uiSource = std::move(source); }

void Renderer::Draw() { Render(); }

void Renderer::SceneUnloading() { Lightmaps::Clear(); }

Renderer::Stats Renderer::LastStats() const { return impl_->stats; }

void Renderer::Impl::DrawBackground(Color cameraColor) {
  Background* bg = Background::Current();
  Color top = bg ? bg->color : cameraColor;
  // A current Background takes precedence over the camera's colour; without a gradient both ends
  // are the same.
  Color bottom = bg ? (bg->gradient ? bg->bottomColor : bg->color) : cameraColor;
  GLuint image = bg ? textures.Get(bg->image) : 0;
  auto clamp01 = [](Color c) {
    return Color{std::clamp(c.r, 0.f, 1.f), std::clamp(c.g, 0.f, 1.f), std::clamp(c.b, 0.f, 1.f), 1};
  };
  top = clamp01(top);
  bottom = clamp01(bottom);
  if (bg) {
    // Brightness applies after the clamp: a channel of 2 at brightness 0.5 ends at 0.5, not at 1.
    auto dim = [b = bg->brightness](Color c) { return Color{c.r * b, c.g * b, c.b * b, 1}; };
    top = dim(top);
    bottom = dim(bottom);
  }
  glClearColor(top.r, top.g, top.b, 1);
  // glClear obeys the depth mask, so depth writes must be on here. That is why this pass and
  // DrawStars turn them back on once done.
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  if (top == bottom && !image) return;  // the clear was the background
  backgroundProgram.Use();
  glUniform4f(backgroundProgram.Uniform("uTop"), top.r, top.g, top.b, 1);
  glUniform4f(backgroundProgram.Uniform("uBottom"), bottom.r, bottom.g, bottom.b, 1);
  glUniform1i(backgroundProgram.Uniform("uUseImage"), image ? 1 : 0);
  glUniform1i(backgroundProgram.Uniform("uImage"), 0);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, image);
  // The background must not hide anything drawn later, so it leaves the cleared depth alone.
  glDisable(GL_DEPTH_TEST);
  glDepthMask(GL_FALSE);
  glDisable(GL_BLEND);
  glBindVertexArray(emptyVao);
  glDrawArrays(GL_TRIANGLES, 0, 3);
  ++stats.drawCalls;
  glDepthMask(GL_TRUE);
}

void Renderer::Impl::DrawCubes(const Mat4& viewProj) {
  batches.Collect();
  cubeStaging.clear();
  for (const CubeBatch& b : batches.Batches()) cubeStaging.insert(cubeStaging.end(), b.instances.begin(), b.instances.end());
  stats.cubes = static_cast<int>(cubeStaging.size());
  stats.materials = static_cast<int>(batches.Batches().size());
  if (cubeStaging.empty()) return;

  // One upload a frame into a buffer that only grows.
  glBindBuffer(GL_ARRAY_BUFFER, cubeInstances);
  // Grows to at least double: with room for 100, a need of 101 gives 200 and a need of 500 gives
  // 500. The null data only reserves storage, which the call below fills.
  if (cubeStaging.size() > cubeCapacity) {
    cubeCapacity = std::max(cubeStaging.size(), cubeCapacity * 2);
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(cubeCapacity * sizeof(Affine)), nullptr, GL_DYNAMIC_DRAW);
  }
  glBufferSubData(GL_ARRAY_BUFFER, 0, static_cast<GLsizeiptr>(cubeStaging.size() * sizeof(Affine)), cubeStaging.data());

  cubeProgram.Use();
  glUniformMatrix4fv(cubeProgram.Uniform("uViewProj"), 1, GL_FALSE, viewProj.m);
  glUniform3f(cubeProgram.Uniform("uToLight"), toLight.x, toLight.y, toLight.z);
  glUniform1f(cubeProgram.Uniform("uDiffuse"), diffuse);
  glUniform1f(cubeProgram.Uniform("uAmbient"), ambient);
  const GLint colorLoc = cubeProgram.Uniform("uColor");
  glEnable(GL_DEPTH_TEST);
  glDepthFunc(GL_LESS);
  glDepthMask(GL_TRUE);
  glBindVertexArray(cubeVao);
  // Opaque batches first, then see-through ones over them.
  for (int pass = 0; pass < 2; ++pass) {
    // Index of the batch's first matrix in the shared buffer, which is packed in Batches order. It
    // advances past batches the pass skips too, or later ones would draw with the wrong matrices.
    size_t first = 0;
    for (const CubeBatch& b : batches.Batches()) {
      size_t count = b.instances.size();
      bool translucent = b.color.a < 1;
      if (translucent == (pass == 1)) {
        if (translucent) {
          glEnable(GL_BLEND);
          glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        } else {
          glDisable(GL_BLEND);
        }
        for (GLuint i = 0; i < 3; ++i) {
          // OpenGL 3.3 has no base instance for a draw, so the row attributes are pointed at the
          // batch's first matrix instead: after a batch of 10, the next starts at 10 *
          // sizeof(Affine). They read from cubeInstances, which has to be the bound
          // GL_ARRAY_BUFFER still.
          glVertexAttribPointer(2 + i, 4, GL_FLOAT, GL_FALSE, sizeof(Affine),
                                reinterpret_cast<const void*>(first * sizeof(Affine) + i * 4 * sizeof(float)));
        }
        glUniform4f(colorLoc, b.color.r, b.color.g, b.color.b, b.color.a);
        glDrawElementsInstanced(GL_TRIANGLES, 36, GL_UNSIGNED_SHORT, nullptr, static_cast<GLsizei>(count));
        ++stats.drawCalls;
      }
      first += count;
    }
  }
  glDisable(GL_BLEND);
}

void Renderer::Impl::DrawStars(const Mat4& view, const Mat4& proj) {
  starStaging.clear();
  for (ParticleSystem* ps : ParticleSystem::All()) {
    if (!ps->IsLive()) continue;
    Affine toWorld = ps->GetTransform().LocalToWorld();
    Color c = ps->startColor;
    // Particles() first runs the steps noted since the last look, so the cost of simulating falls
    // here.
    for (const ParticleSystem::Particle& p : ps->Particles()) {
      Vec3 w = toWorld.Point(p.position);
      // Fade in and out so stars neither pop in nor vanish.
      float life = p.lifetime > 0 ? p.age / p.lifetime : 0;
      // Full brightness lasts from a tenth to four fifths of the lifetime: life 0.05 gives 0.5,
      // and so does 0.9.
      float fade = std::min({1.0f, life * 10, (1 - life) * 5});
      starStaging.push_back({w.x, w.y, w.z, p.size * 0.5f, c.r, c.g, c.b, std::clamp(c.a * fade, 0.f, 1.f)});
    }
  }
  stats.particles = static_cast<int>(starStaging.size());
  if (starStaging.empty()) return;
  glBindBuffer(GL_ARRAY_BUFFER, starInstances);
  if (starStaging.size() > starCapacity) {
    starCapacity = std::max(starStaging.size(), starCapacity * 2);
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(starCapacity * sizeof(StarInstance)), nullptr, GL_DYNAMIC_DRAW);
  }
  glBufferSubData(GL_ARRAY_BUFFER, 0, static_cast<GLsizeiptr>(starStaging.size() * sizeof(StarInstance)), starStaging.data());
  starProgram.Use();
  glUniformMatrix4fv(starProgram.Uniform("uView"), 1, GL_FALSE, view.m);
  glUniformMatrix4fv(starProgram.Uniform("uProj"), 1, GL_FALSE, proj.m);
  glEnable(GL_DEPTH_TEST);
  // Stars are hidden by cubes in front of them but do not hide each other; as their light is
  // simply added, they need no sorting.
  glDepthMask(GL_FALSE);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE);  // stars add light
  glBindVertexArray(starVao);
  glDrawArraysInstanced(GL_TRIANGLE_FAN, 0, 4, static_cast<GLsizei>(starStaging.size()));
  ++stats.drawCalls;
  glDepthMask(GL_TRUE);
  glDisable(GL_BLEND);
}

void Renderer::Render() {
  Impl& d = *impl_;
  if (!d.ready || !Engine::HasCurrent()) return;
  Engine& engine = Engine::Current();
  d.stats = {};
  Vec2Int screen = engine.ScreenSize();
  Vec2Int vp = d.FrameSize();
  glViewport(0, 0, vp.x, vp.y);

  Camera* camera = engine.MainCamera();
  // Runs without a camera too, so the UI still lands on a cleared frame.
  d.DrawBackground(camera ? camera->background : Color{0, 0, 0, 1});
  if (camera) {
    float aspect = vp.y > 0 ? static_cast<float>(vp.x) / static_cast<float>(vp.y) : 1.0f;
    Mat4 view = ViewMatrix(camera->GetTransform());
    Mat4 proj = Projection(camera->fieldOfView, aspect, camera->nearClip, camera->farClip);
    d.DrawCubes(proj * view);
    // The stars take the two matrices apart because their corners are added in camera space,
    // between them.
    d.DrawStars(view, proj);
  }

  d.uiList.Clear();
  if (d.uiSource) d.uiSource(d.uiList);
  if (!d.uiList.items.empty()) {
    // Scales the UI from the engine's screen to the viewport: a 1920 wide screen in a 960 wide
    // viewport gives 0.5. With no viewport set the two sizes are equal and the scale is 1.
    Vec2 scale{screen.x > 0 ? static_cast<float>(vp.x) / screen.x : 1.0f,
               screen.y > 0 ? static_cast<float>(vp.y) / screen.y : 1.0f};
    d.ui.Draw(d.uiList, scale, vp);
    d.stats.drawCalls += d.ui.LastDrawCalls();
    d.stats.uiQuads = static_cast<int>(d.ui.LastQuads());
  }
  // Later buffer bindings elsewhere then cannot alter our vertex arrays.
  glBindVertexArray(0);
}

Vec2Int Renderer::Impl::FrameSize() const {
  // Only the width decides: 0, the initial value, means no viewport was set.
  return viewport.x > 0 ? viewport : (Engine::HasCurrent() ? Engine::Current().ScreenSize() : Vec2Int{});
}

// Returns tightly packed RGB rows, top first, or nothing for a frame of no size. It reads the
// framebuffer bound for reading, so with an OffscreenContext its FinishFrame has to come first.
std::vector<uint8_t> Renderer::ReadPixels() const {
  Vec2Int vp = impl_->FrameSize();
  std::vector<uint8_t> rows(static_cast<size_t>(vp.x) * vp.y * 3);
  if (rows.empty()) return rows;
  // A row 5 pixels wide takes 15 bytes; the default alignment of 4 would space rows 16 apart and
  // run past the end of the vector.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, vp.x, vp.y, GL_RGB, GL_UNSIGNED_BYTE, rows.data());
  // GL's rows start at the bottom.
  const size_t stride = static_cast<size_t>(vp.x) * 3;
  std::vector<uint8_t> line(stride);
  // Swaps rows from both ends inwards; with 5 rows that is 2 swaps, and the middle one stays.
  for (int y = 0; y < vp.y / 2; ++y) {
    uint8_t* a = rows.data() + y * stride;
    uint8_t* b = rows.data() + (vp.y - 1 - y) * stride;
    std::memcpy(line.data(), a, stride);
    std::memcpy(a, b, stride);
    std::memcpy(b, line.data(), stride);
  }
  return rows;
}

bool Renderer::SaveScreenshot(const std::string& path) const {
  // ReadPixels asks the same FrameSize, so these dimensions match the rows it returns.
  Vec2Int size = impl_->FrameSize();
  std::vector<uint8_t> rgb = ReadPixels();
  if (rgb.empty()) {
    Log::Error("no screenshot: the frame has no pixels");
    return false;
  }
  if (!PngImage::Save(path, size.x, size.y, 3, rgb.data())) return false;
  Log::Info("screenshot " + path);
  return true;
}

}  // namespace qf
