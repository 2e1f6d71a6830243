/*
 * Draws one frame of the scene with OpenGL: shaded cubes, a background, additive star particles
 * and the user interface on top. Init builds the programs, buffers and attribute layouts once, and
 * until it succeeds Render returns at once. Each Render gathers the effects' FrameLook, picks the
 * light and background, draws the 3D passes into a multisampled framebuffer or straight into the
 * target, resolves if needed, then draws the UI lists. The passes share GL state (blending,
 * culling, depth writes, bound program), so their order matters, and each sets again what an
 * earlier one may have changed. ReadPixels and SaveScreenshot work on the same frame size as
 * Render, so they belong after it.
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
#include "platform/render/FrameLook.h"
#include "platform/render/GlProgram.h"
#include "platform/render/GlyphAtlas.h"
#include "platform/render/Lighting.h"
#include "platform/render/Lightmaps.h"
#include "platform/render/ParticleSystem.h"
#include "platform/render/PngImage.h"
#include "platform/render/RenderBatches.h"
#include "platform/render/TextureCache.h"
#include "platform/render/UiRenderer.h"

namespace qf {
namespace {

// Locations 0 and 1 advance per vertex, 2 to 5 per instance; the numbers are repeated in Init and
// DrawScene and must change together. The world matrix comes as three rows, so each world
// coordinate is one dot product.
const char* kCubeVertex = R"(#version 330 core
layout(location = 0) in vec3 aPos;
layout(location = 1) in vec3 aNormal;
layout(location = 2) in vec4 iRow0;
layout(location = 3) in vec4 iRow1;
layout(location = 4) in vec4 iRow2;
layout(location = 5) in vec4 iColor;
uniform mat4 uViewProj;
out vec3 vNormal;
out vec3 vWorld;
out vec3 vFace;
out vec4 vColor;
void main() {
  vec4 p = vec4(aPos, 1.0);
  vWorld = vec3(dot(iRow0, p), dot(iRow1, p), dot(iRow2, p));
  // The rows as columns give the transpose; its inverse is the normal matrix.
  mat3 mt = mat3(iRow0.xyz, iRow1.xyz, iRow2.xyz);
  vNormal = inverse(mt) * aNormal;
  // The place across the face: its two axes along the face, 0 at the middle, 0.5 at a border.
  vFace = aPos * (1.0 - abs(aNormal));
  vColor = iColor;
  gl_Position = uViewProj * vec4(vWorld, 1.0);
}
)";

// Lit as Light::Shade says, then a lighter border, the key light's glint and the haze towards
// the background's colour at this height of the screen. Glows (uSurface.w) are their colour alone.
const char* kCubeFragment = R"(#version 330 core
in vec3 vNormal;
in vec3 vWorld;
in vec3 vFace;
in vec4 vColor;
uniform vec3 uToLight;
uniform vec4 uLight;    // key, ambient, sky, sheen
uniform float uSheenFade;  // 1 / the luma where the sheen is gone, 0 for none
uniform vec4 uSurface;  // border white, where the border starts, glint, unlit
uniform vec3 uEye;
uniform vec3 uHaze;     // near, 1 / (far - near), amount
uniform vec3 uHazeTop;
uniform vec3 uHazeBottom;
uniform float uInvHeight;
out vec4 fragColor;
void main() {
  if (uSurface.w > 0.5) {
    fragColor = vColor;
    return;
  }
  vec3 n = normalize(vNormal);
  float diffuse = max(dot(n, uToLight), 0.0);
  float light = uLight.y * (1.0 - uLight.z + uLight.z * n.y) + uLight.x * diffuse;
  float luma = dot(vColor.rgb, vec3(0.2126, 0.7152, 0.0722));
  float white = uLight.w * diffuse * clamp(1.0 - luma * uSheenFade, 0.0, 1.0);
  vec3 c = min(vColor.rgb * light + white, vec3(1.0));
  if (uSurface.x > 0.0) {
    vec3 q = abs(vFace);
    float e = max(q.x, max(q.y, q.z));
    float w = fwidth(e);
    c = mix(c, vec3(1.0), uSurface.x * smoothstep(uSurface.y - w, uSurface.y + w, e));
  }
  if (uSurface.z > 0.0) {
    vec3 toEye = normalize(uEye - vWorld);
    c += uSurface.z * pow(max(dot(n, normalize(uToLight + toEye)), 0.0), 48.0);
  }
  if (uHaze.z > 0.0) {
    float f = clamp((distance(vWorld, uEye) - uHaze.x) * uHaze.y, 0.0, 1.0) * uHaze.z;
    c = mix(min(c, vec3(1.0)), mix(uHazeBottom, uHazeTop, gl_FragCoord.y * uInvHeight), f);
  }
  fragColor = vec4(min(c, vec3(1.0)), vColor.a);
}
)";

// A round spot at the star, and a trail behind it (towards where it came from) that fades out.
const char* kStarVertex = R"(#version 330 core
layout(location = 0) in vec2 aCorner;
layout(location = 1) in vec4 iPosSize;
layout(location = 2) in vec4 iColor;
layout(location = 3) in vec3 iTail;
uniform mat4 uView;
uniform mat4 uProj;
out vec2 vSpot;
flat out float vLength;
out vec4 vColor;
void main() {
  vec4 head = uView * vec4(iPosSize.xyz, 1.0);
  vec4 tail = uView * vec4(iTail, 1.0);
  float size = iPosSize.w;
  // The trail's direction on screen, and its length in view units at the star's depth.
  vec2 s = tail.xy / max(tail.z, 1e-3) - head.xy / max(head.z, 1e-3);
  float len = length(s) * head.z;
  vec2 along = len > 1e-4 * size ? normalize(s) : vec2(0.0, 1.0);
  vec2 across = vec2(along.y, -along.x);
  vec4 v = aCorner.y > 0.0 ? tail : head;
  v.xy += (across * aCorner.x + along * aCorner.y) * size;
  vLength = 1.0 + len / size;
  vSpot = vec2(aCorner.x, aCorner.y > 0.0 ? vLength : -1.0);
  vColor = iColor;
  gl_Position = uProj * v;
}
)";

// vSpot is measured in star half sizes: 0 at the star, -1 at its leading edge, vLength at the far
// end of the trail. The spot is solid to 0.2 and gone at 1. The trail fades in a straight line, so
// with vLength 4 it has half its strength at y = 2. A star with no trail has vLength 1 and skips
// that branch.
const char* kStarFragment = R"(#version 330 core
in vec2 vSpot;
flat in float vLength;
in vec4 vColor;
out vec4 fragColor;
void main() {
  float a = 1.0 - smoothstep(0.2, 1.0, length(vSpot));
  if (vLength > 1.001 && vSpot.y > 0.0) {
    a = max(a, (1.0 - smoothstep(0.2, 1.0, abs(vSpot.x))) * (1.0 - vSpot.y / vLength));
  }
  fragColor = vec4(vColor.rgb, vColor.a * a);
}
)";

// One triangle that covers the screen at the far plane, so cubes drawn before it hide it.
const char* kBackgroundVertex = R"(#version 330 core
uniform vec3 uTop;
uniform vec3 uBottom;
out vec2 vUv;
out vec3 vColor;
void main() {
  vec2 p = vec2((gl_VertexID << 1) & 2, gl_VertexID & 2);
  vUv = vec2(p.x, 1.0 - p.y);
  vColor = mix(uTop, uBottom, vUv.y);
  gl_Position = vec4(p * 2.0 - 1.0, 1.0, 1.0);
}
)";

// Paired with the same vertex shader as the image version, which is why it takes vUv without
// reading it.
const char* kGradientFragment = R"(#version 330 core
in vec2 vUv;
in vec3 vColor;
out vec4 fragColor;
void main() { fragColor = vec4(vColor, 1.0); }
)";

// The gradient colours tint the image, so white leaves it as it is and a background dimmed by
// BackgroundFor dims its image too.
const char* kImageFragment = R"(#version 330 core
in vec2 vUv;
in vec3 vColor;
uniform sampler2D uImage;
out vec4 fragColor;
void main() { fragColor = vec4(vColor * texture(uImage, vUv).rgb, 1.0); }
)";

// 24 vertices (position, normal), 4 a face so each face has its own normal. Each face's corners
// go anticlockwise about its outward normal, so a face turned to the camera is clockwise on
// screen (the view looks along +z with +y up and +x right) and back faces can be culled.
struct CubeVertex {
  // Six packed floats, 24 bytes: the attribute pointers in Init rely on the normal starting at
  // byte 12.
  float p[3], n[3];
};

// Fills 24 vertices and 36 indices of a cube with side 1 centred on the origin; the caller
// provides arrays of that size. The fragment shader's border relies on the faces lying 0.5 from
// the middle.
void BuildCube(CubeVertex* v, unsigned short* idx) {
  const Vec3 normals[6] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
  for (int f = 0; f < 6; ++f) {
    const Vec3 n = normals[f];
    // Two axes across the face with u x v = n.
    const Vec3 u = n.y != 0 ? Vec3{0, 0, 1} : Vec3{0, 1, 0};
    // With u at right angles to n, u x (n x u) gives n back, which fixes the winding. For n =
    // (1,0,0), u is (0,1,0) and w is (0,0,1). The y faces take z as u because y would be parallel
    // to their normal and the cross product zero.
    const Vec3 w = Cross(n, u);
    const float s[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
    for (int i = 0; i < 4; ++i) {
      // The face's middle is half the normal, and the corners lie half a unit from it along each
      // axis. The first corner of the +x face is (0.5, -0.5, -0.5).
      Vec3 p = (n + u * s[i][0] + w * s[i][1]) * 0.5f;
      v[f * 4 + i] = {{p.x, p.y, p.z}, {n.x, n.y, n.z}};
    }
    const unsigned short base = static_cast<unsigned short>(f * 4);
    // Two triangles that share the diagonal 0-2 and both keep the corners' direction. Face 2 has
    // base 8, so its indices are 8, 9, 10, 8, 10, 11.
    const unsigned short q[6] = {0, 1, 2, 0, 2, 3};
    for (int i = 0; i < 6; ++i) idx[f * 6 + i] = static_cast<unsigned short>(base + q[i]);
  }
}

// Column-major 4x4, as GL takes it.
struct Mat4 {
  // Starts as all zeros, so the builders below write only the entries that differ from zero.
  float m[16] = {};
  float& At(int row, int col) { return m[col * 4 + row]; }
  // The right-hand matrix applies first, so proj * view takes a world point to the camera and then
  // to clip space.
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
Mat4 ViewMatrix(Vec3 p, Quat rotation) {
  Quat inv = rotation.Inverse();
  Vec3 x = inv * Vec3{1, 0, 0}, y = inv * Vec3{0, 1, 0}, z = inv * Vec3{0, 0, 1};
  Mat4 v;
  // Columns of the inverse rotation are the images of the world axes.
  v.At(0, 0) = x.x, v.At(1, 0) = x.y, v.At(2, 0) = x.z;
  v.At(0, 1) = y.x, v.At(1, 1) = y.y, v.At(2, 1) = y.z;
  v.At(0, 2) = z.x, v.At(1, 2) = z.y, v.At(2, 2) = z.z;
  // The translation is the camera's position turned into camera axes and negated, so the camera
  // itself lands on the origin.
  Vec3 tp = inv * p;
  v.At(0, 3) = -tp.x, v.At(1, 3) = -tp.y, v.At(2, 3) = -tp.z;
  v.At(3, 3) = 1;
  return v;
}

// View depth +z maps to clip w, near to NDC -1 and far to +1.
Mat4 Projection(float fovDegrees, float aspect, float nearClip, float farClip) {
  // The field of view is the vertical one, as only x is divided by the aspect. At 90 degrees f is
  // 1, so a point as far up as it is deep lands on the top edge.
  float f = 1.0f / std::tan(fovDegrees * 0.5f * kDegToRad);
  Mat4 p;
  p.At(0, 0) = f / aspect;
  p.At(1, 1) = f;
  // Needs a near distance above 0 and a far one different from it. With near 1 and far 3 these two
  // entries are 2 and -3: depth 1 gives 2 - 3 = -1 over w = 1, and depth 3 gives 6 - 3 = 3 over w
  // = 3, which is 1.
  p.At(2, 2) = (farClip + nearClip) / (farClip - nearClip);
  p.At(2, 3) = -2 * farClip * nearClip / (farClip - nearClip);
  p.At(3, 2) = 1;
  return p;
}

// Copied to the GPU byte for byte. The attribute pointers read it as four vec4s at bytes 0, 16, 32
// and 48, so Affine has to be twelve floats row by row, with the colour straight after.
struct CubeInstance {
  Affine world;
  Color color;
};

// Uploaded as it is: position and half size at byte 0, colour at 16, tail at 32. The last float
// only fills the record up to 48 bytes; the shader reads three floats of the tail.
struct StarInstance {
  float x, y, z, size;
  float r, g, b, a;
  float tailX, tailY, tailZ, unused;
};

Color Clamped(Color c) {
  return {std::clamp(c.r, 0.f, 1.f), std::clamp(c.g, 0.f, 1.f), std::clamp(c.b, 0.f, 1.f), std::clamp(c.a, 0.f, 1.f)};
}

// Uniform locations, looked up once when the programs are built.
struct CubeUniforms {
  // Init fills these structs by position, so the order of the fields must match the order of its
  // lookups.
  GLint viewProj, toLight, light, sheenFade, surface, eye, haze, hazeTop, hazeBottom, invHeight;
};
struct StarUniforms {
  GLint view, proj;
};
struct BackgroundUniforms {
  GLint top, bottom;
};

}  // namespace

struct Renderer::Impl {
  TextureCache textures;
  GlyphAtlas atlas;
  // Holds references to the two members above. Members are built in the order they are declared,
  // so this one must stay below them.
  UiRenderer ui{textures, atlas};
  GlProgram cubeProgram, starProgram, gradientProgram, imageProgram;
  CubeUniforms cubeU{};
  StarUniforms starU{};
  BackgroundUniforms gradientU{}, imageU{};
  // A zero name means not created, which is what the destructor tests.
  GLuint cubeVao = 0, cubeVbo = 0, cubeIbo = 0, cubeInstances = 0;
  GLuint starVao = 0, starQuad = 0, starInstances = 0;
  GLuint emptyVao = 0;
  size_t cubeCapacity = 0, starCapacity = 0;  // instances the buffers hold
  RenderBatches batches;
  // Both staging lists are cleared and refilled each frame, keeping their storage, so a steady
  // scene stops allocating here.
  std::vector<CubeInstance> cubeStaging;
  std::vector<StarInstance> starStaging;
  UiDrawList uiList;
  FrameLook look;
  std::function<void(UiDrawList&)> uiSource;
  // A width of 0 or less stands for no viewport of its own; see FrameSize.
  Vec2Int viewport{0, 0};
  // Multisampling: the 3D view is drawn into this framebuffer, then resolved into the target.
  int samples = 0, maxSamples = 0;
  GLuint target = 0;
  GLuint msFbo = 0, msColor = 0, msDepth = 0;
  // The size msFbo was made for. Zero marks it as missing, which makes BindSceneTarget build it
  // again.
  Vec2Int msSize{0, 0};
  Stats stats;
  bool ready = false;

  // The final colours of the frame's background, dimming included. The cube shader's haze fades to
  // the same colours, so distant cubes melt into what is drawn behind them.
  struct BackgroundColors {
    Color top, bottom;
    GLuint image = 0;
    bool plain = true;  // one colour, no image: the clear draws it
  };
  BackgroundColors BackgroundFor(const Camera* camera, const Light& lighting);
  void DrawBackground(const BackgroundColors& bg);
  // Opaque cubes, then the background where none is, then see-through cubes and glows.
  void DrawScene(const Mat4& viewProj, Vec3 eye, const Light& lighting, const BackgroundColors& bg);
  // Runs after DrawScene and tests against the depth it left, so cubes hide the stars behind them.
  void DrawStars(const Mat4& view, const Mat4& proj);
  // Binds where the 3D view is drawn: the multisampled framebuffer (made or remade for `size`
  // when needed), else the target.
  void BindSceneTarget(Vec2Int size);
  void DeleteMultisample();
  // What Render draws into and ReadPixels reads: the viewport, else the engine's screen.
  Vec2Int FrameSize() const;
};

Renderer::Renderer() : impl_(std::make_unique<Impl>()) {}

// Makes GL calls once Init has created anything, so the context must still be current. Names still
// 0, as after an Init that stopped early, are passed over.
Renderer::~Renderer() {
  Impl& d = *impl_;
  d.DeleteMultisample();
  GLuint buffers[] = {d.cubeVbo, d.cubeIbo, d.cubeInstances, d.starQuad, d.starInstances};
  for (GLuint b : buffers) {
    if (b) glDeleteBuffers(1, &b);
  }
  GLuint arrays[] = {d.cubeVao, d.starVao, d.emptyVao};
  for (GLuint a : arrays) {
    if (a) glDeleteVertexArrays(1, &a);
  }
}

// Needs a current GL context. On any failure it returns false with `ready` unset, so Render stays
// a no-op; what was already created is left for the destructor.
bool Renderer::Init(std::string contentDir) {
  Impl& d = *impl_;
  d.textures.SetContentDir(std::move(contentDir));
  // The chain stops at the first step that fails, so the later programs are not built then.
  if (!d.cubeProgram.Build("cube", kCubeVertex, kCubeFragment) ||
      !d.starProgram.Build("star", kStarVertex, kStarFragment) ||
      !d.gradientProgram.Build("background", kBackgroundVertex, kGradientFragment) ||
      !d.imageProgram.Build("background image", kBackgroundVertex, kImageFragment) || !d.ui.Init()) {
    return false;
  }
  if (!d.atlas.Init(GlyphAtlas::kUiFont, GlyphAtlas::kUiFontBold)) {
    return false;
  }
  const GlProgram& c = d.cubeProgram;
  d.cubeU = {c.Uniform("uViewProj"),   c.Uniform("uToLight"),  c.Uniform("uLight"), c.Uniform("uSheenFade"),
             c.Uniform("uSurface"),    c.Uniform("uEye"),      c.Uniform("uHaze"),  c.Uniform("uHazeTop"),
             c.Uniform("uHazeBottom"), c.Uniform("uInvHeight")};
  d.starU = {d.starProgram.Uniform("uView"), d.starProgram.Uniform("uProj")};
  d.gradientU = {d.gradientProgram.Uniform("uTop"), d.gradientProgram.Uniform("uBottom")};
  d.imageU = {d.imageProgram.Uniform("uTop"), d.imageProgram.Uniform("uBottom")};
  // A sampler's unit is stored in the program, so setting it once is enough, but the program must
  // be in use to set it. Unit 0 is the one DrawBackground binds the image to.
  d.imageProgram.Use();
  glUniform1i(d.imageProgram.Uniform("uImage"), 0);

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
  // 12 is the byte offset of the normal, after three position floats.
  glVertexAttribPointer(1, 3, GL_FLOAT, GL_FALSE, sizeof(CubeVertex), reinterpret_cast<const void*>(12));
  // The vertex array records the index buffer binding, so this must happen while cubeVao is bound;
  // the draws then need only bind the vertex array.
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, d.cubeIbo);
  glBufferData(GL_ELEMENT_ARRAY_BUFFER, sizeof idx, idx, GL_STATIC_DRAW);
  // Every cube's placement and colour, one instance each: a pass is one draw, whatever the
  // materials, and the attributes point at the buffer once, here.
  glBindBuffer(GL_ARRAY_BUFFER, d.cubeInstances);
  // Each pointer captures the buffer bound at this moment. DrawScene may later give the same
  // buffer new, larger storage, and the pointers stay valid because its name does not change.
  for (GLuint i = 0; i < 4; ++i) {
    glEnableVertexAttribArray(2 + i);
    glVertexAttribPointer(2 + i, 4, GL_FLOAT, GL_FALSE, sizeof(CubeInstance),
                          reinterpret_cast<const void*>(i * 4 * sizeof(float)));
    // A divisor of 1 moves the attribute on once per cube instead of once per vertex.
    glVertexAttribDivisor(2 + i, 1);
  }

  // Corners in the order a triangle fan needs. The vertex shader puts those with y = 1 at the tail
  // and those with y = -1 at the head.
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
  // Byte offsets into StarInstance for locations 1 to 3: position and size, colour, tail.
  const size_t starOffsets[3] = {0, 16, 32};
  const GLint starSizes[3] = {4, 4, 3};
  for (GLuint i = 0; i < 3; ++i) {
    glEnableVertexAttribArray(1 + i);
    glVertexAttribPointer(1 + i, starSizes[i], GL_FLOAT, GL_FALSE, sizeof(StarInstance),
                          reinterpret_cast<const void*>(starOffsets[i]));
    glVertexAttribDivisor(1 + i, 1);
  }

  // The core profile refuses to draw without a vertex array bound, even for the background
  // triangle, which takes its corners from gl_VertexID alone.
  glGenVertexArrays(1, &d.emptyVao);
  glBindVertexArray(0);
  // The upper limit for SetSamples. It is 0 until here, so a sample count asked for before Init
  // ends up as 0.
  glGetIntegerv(GL_MAX_SAMPLES, &d.maxSamples);
  // What is bound now is where frames go, unless told otherwise: an offscreen context's own.
  GLint bound = 0;
  glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
  d.target = static_cast<GLuint>(bound);
  // Set last, so Render and DriverName use GL only once everything above is in place.
  d.ready = true;
  return true;
}

void Renderer::SetViewport(Vec2Int pixels) { impl_->viewport = pixels; }
Vec2Int Renderer::Viewport() const { return impl_->viewport; }
void Renderer::SetUiSource(std::function<void(UiDrawList&)> source) { impl_->uiSource = std::move(source); }
// Takes effect at the next Render. Init overwrites the target with the framebuffer bound at that
// time, so call this after Init.
void Renderer::SetTargetFramebuffer(unsigned framebuffer) { impl_->target = framebuffer; }

// Only drops the old framebuffer; the next Render makes the new one at the frame's size. With a
// driver limit of 8, a request for 16 becomes 8.
void Renderer::SetSamples(int samples) {
  Impl& d = *impl_;
  samples = std::clamp(samples, 0, std::max(d.maxSamples, 0));
  if (samples == d.samples) return;
  d.samples = samples;
  d.DeleteMultisample();
}

int Renderer::Samples() const { return impl_->samples; }

// Empty before Init has succeeded, or when the driver gives no name.
std::string Renderer::DriverName() const {
  const GLubyte* name = impl_->ready ? glGetString(GL_RENDERER) : nullptr;
  return name ? reinterpret_cast<const char*>(name) : "";
}

// Looks for the names anywhere in the string, case included, because drivers add details around
// them: "llvmpipe (LLVM)" matches.
bool Renderer::IsSoftwareDriver(std::string_view name) {
  for (std::string_view soft : {"llvmpipe", "softpipe", "swrast", "SwiftShader", "Software Rasterizer"}) {
    if (name.find(soft) != std::string_view::npos) return true;
  }
  return false;
}

void Renderer::Draw() { Render(); }

void Renderer::SceneUnloading() { Lightmaps::Clear(); }

// Render resets the counts at its start, but not when it returns early, so after a skipped frame
// these are still the previous frame's.
Renderer::Stats Renderer::LastStats() const { return impl_->stats; }

// Leaves `samples` alone, so the framebuffer comes back at the next frame if multisampling is on.
// Deleting a bound framebuffer makes GL bind 0 instead, so callers must bind what they need
// afterwards.
void Renderer::Impl::DeleteMultisample() {
  if (msFbo) glDeleteFramebuffers(1, &msFbo);
  GLuint renderbuffers[] = {msColor, msDepth};
  for (GLuint r : renderbuffers) {
    if (r) glDeleteRenderbuffers(1, &r);
  }
  msFbo = msColor = msDepth = 0;
  msSize = {0, 0};
}

void Renderer::Impl::BindSceneTarget(Vec2Int size) {
  // SetSamples resets msSize, so a new sample count passes this test too, even when the frame's
  // size has not changed.
  if (samples > 0 && size != msSize) {
    DeleteMultisample();
    glGenFramebuffers(1, &msFbo);
    glBindFramebuffer(GL_FRAMEBUFFER, msFbo);
    // Colour and depth go through the same helper because a framebuffer is complete only when its
    // attachments agree on the sample count.
    auto storage = [&](GLuint& buffer, GLenum format, GLenum attachment) {
      glGenRenderbuffers(1, &buffer);
      glBindRenderbuffer(GL_RENDERBUFFER, buffer);
      glRenderbufferStorageMultisample(GL_RENDERBUFFER, samples, format, size.x, size.y);
      glFramebufferRenderbuffer(GL_FRAMEBUFFER, attachment, GL_RENDERBUFFER, buffer);
    };
    storage(msColor, GL_RGBA8, GL_COLOR_ATTACHMENT0);
    storage(msDepth, GL_DEPTH_COMPONENT24, GL_DEPTH_ATTACHMENT);
    glBindRenderbuffer(GL_RENDERBUFFER, 0);
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
      Log::Error("renderer: no " + std::to_string(samples) + "x multisampled framebuffer of " + std::to_string(size.x) +
                 "x" + std::to_string(size.y) + "; drawing without multisampling");
      DeleteMultisample();
      // Turns multisampling off for good rather than failing again each frame. Samples() then
      // reports 0, and a later SetSamples can try again.
      samples = 0;
    } else {
      msSize = size;
    }
  }
  // Bound on each call, as the previous frame ended with the target bound for the UI.
  glBindFramebuffer(GL_FRAMEBUFFER, samples > 0 ? msFbo : target);
}

// A current Background wins over the camera's colour, and black is used when there is neither.
// Brightness and the contrast limit apply only to a Background; the camera's colour is just
// clamped.
Renderer::Impl::BackgroundColors Renderer::Impl::BackgroundFor(const Camera* camera, const Light& lighting) {
  Background* bg = Background::Current();
  Color cameraColor = camera ? camera->background : Color{0, 0, 0, 1};
  BackgroundColors out;
  out.top = Clamped(bg ? bg->color : cameraColor);
  out.bottom = Clamped(bg ? (bg->gradient ? bg->bottomColor : bg->color) : cameraColor);
  out.image = bg ? textures.Get(bg->image) : 0;
  if (bg) {
    float k = bg->brightness;
    if (lighting.backgroundContrast > 1) {
      // At least as far below a face of the background's own colour turned to the camera as the
      // lighting asks, in relative luminance; the brighter end of a gradient decides.
      Vec3 facing = camera ? camera->GetTransform().Forward() * -1.0f : Vec3{0, 0, -1};
      double face = RelativeLuminance(lighting.Shade(out.top, facing));
      // The contrast ratio is (lighter + 0.05) / (darker + 0.05), solved here for the darker side.
      // A face of luminance 0.45 and a wanted ratio of 5 give 0.5 / 5 - 0.05 = 0.05.
      double wanted = (face + 0.05) / lighting.backgroundContrast - 0.05;
      // Taking the smallest means contrast can only darken below the set brightness, not raise it.
      // One factor serves both ends, so the gradient keeps its proportions: 0.9, 0.6 and 0.4 give
      // 0.4 for both.
      k = std::min({k, Light::ScaleToLuminance(out.top, wanted), Light::ScaleToLuminance(out.bottom, wanted)});
    }
    out.top = {out.top.r * k, out.top.g * k, out.top.b * k, 1};
    out.bottom = {out.bottom.r * k, out.bottom.g * k, out.bottom.b * k, 1};
  }
  // Equal alphas make the comparison below a matter of red, green and blue alone.
  out.top.a = out.bottom.a = 1;
  out.plain = out.top == out.bottom && !out.image;
  return out;
}

// Leaves culling, blending and depth writes off, and its own program and vertex array bound.
// Whatever draws next has to set these itself.
void Renderer::Impl::DrawBackground(const BackgroundColors& bg) {
  if (bg.plain) return;  // the clear drew it
  const GlProgram& program = bg.image ? imageProgram : gradientProgram;
  const BackgroundUniforms& u = bg.image ? imageU : gradientU;
  program.Use();
  glUniform3f(u.top, bg.top.r, bg.top.g, bg.top.b);
  glUniform3f(u.bottom, bg.bottom.r, bg.bottom.g, bg.bottom.b);
  if (bg.image) {
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, bg.image);
  }
  // At the far plane, where nothing was drawn.
  glDisable(GL_CULL_FACE);
  // The triangle only fills the gaps; the depth of the cubes stays as it was for the passes that
  // follow.
  glDepthMask(GL_FALSE);
  glDisable(GL_BLEND);
  glBindVertexArray(emptyVao);
  glDrawArrays(GL_TRIANGLES, 0, 3);
  ++stats.drawCalls;
}

// Stages the whole frame's cubes in one array, in the order opaque, see-through, glows, and draws
// each part as a range of it. `opaque` and `cubes` mark where the second and third parts begin.
void Renderer::Impl::DrawScene(const Mat4& viewProj, Vec3 eye, const Light& lighting, const BackgroundColors& bg) {
  batches.Collect();
  cubeStaging.clear();
  // Opaque cubes first, see-through ones after them, then the glows.
  size_t opaque = 0;
  // With batches of 3 cubes at alpha 1, 2 at alpha 0.5 and 4 at alpha 1, the first pass stages 7,
  // so `opaque` is 7, and the second adds 2, so `cubes` is 9.
  for (int pass = 0; pass < 2; ++pass) {
    for (const CubeBatch& b : batches.Batches()) {
      if ((b.color.a < 1) != (pass == 1)) continue;
      for (const Affine& m : b.instances) cubeStaging.push_back({m, b.color});
    }
    if (pass == 0) opaque = cubeStaging.size();
  }
  const size_t cubes = cubeStaging.size();
  for (const FrameLook::Glow& g : look.glows) cubeStaging.push_back({g.world, Clamped(g.color)});
  stats.cubes = static_cast<int>(cubes);
  stats.materials = static_cast<int>(batches.Batches().size());

  if (!cubeStaging.empty()) {
    // One upload a frame into a buffer that only grows.
    glBindBuffer(GL_ARRAY_BUFFER, cubeInstances);
    if (cubeStaging.size() > cubeCapacity) {
      // At least doubling keeps a slowly growing scene from reallocating each frame: 101 cubes in
      // a buffer for 100 make it 200. New storage loses the old contents, which is fine as the
      // full list is uploaded next.
      cubeCapacity = std::max(cubeStaging.size(), cubeCapacity * 2);
      glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(cubeCapacity * sizeof(CubeInstance)), nullptr,
                   GL_DYNAMIC_DRAW);
    }
    glBufferSubData(GL_ARRAY_BUFFER, 0, static_cast<GLsizeiptr>(cubeStaging.size() * sizeof(CubeInstance)),
                    cubeStaging.data());

    const Vec3 toLight = lighting.KeyDirection();
    cubeProgram.Use();
    glUniformMatrix4fv(cubeU.viewProj, 1, GL_FALSE, viewProj.m);
    glUniform3f(cubeU.toLight, toLight.x, toLight.y, toLight.z);
    glUniform4f(cubeU.light, lighting.key, lighting.ambient, lighting.sky, lighting.sheen);
    // The shader multiplies by this, so 0 keeps the sheen at full strength for all colours and
    // avoids a division by zero.
    glUniform1f(cubeU.sheenFade, lighting.sheenFade > 0 ? 1 / lighting.sheenFade : 0.0f);
    // A width of 0 has to switch the border off here. Its start would be 0.5, the very edge of the
    // face, where the shader's smoothing would still whiten a thin line.
    const float edge = lighting.edgeWidth > 0 ? lighting.edge : 0.0f;
    const float glint = std::max(lighting.glint + look.glint, 0.0f);
    // The shader measures 0 at the middle of a face and 0.5 at its edge, so a width of 0.1 starts
    // the border at 0.4. The final 0 selects lit shading.
    glUniform4f(cubeU.surface, edge, 0.5f - std::clamp(lighting.edgeWidth, 0.0f, 0.5f), glint, 0);
    glUniform3f(cubeU.eye, eye.x, eye.y, eye.z);
    const float range = lighting.hazeFar - lighting.hazeNear;
    // From near 10 to far 30 the factor is 0.05, so a point 20 away is half way into the haze.
    // When far is not beyond near, the large factor makes the haze start almost at once at the
    // near distance.
    glUniform3f(cubeU.haze, lighting.hazeNear, range > 1e-4f ? 1 / range : 1e4f, std::clamp(lighting.haze, 0.0f, 1.0f));
    glUniform3f(cubeU.hazeTop, bg.top.r, bg.top.g, bg.top.b);
    glUniform3f(cubeU.hazeBottom, bg.bottom.r, bg.bottom.g, bg.bottom.b);
    const Vec2Int size = FrameSize();
    // Turns the pixel's height into 0 at the bottom and 1 at the top, to pick the haze colour from
    // the gradient.
    glUniform1f(cubeU.invHeight, size.y > 0 ? 1.0f / static_cast<float>(size.y) : 0.0f);
    glBindVertexArray(cubeVao);
    glEnable(GL_CULL_FACE);
    glDisable(GL_BLEND);
    if (opaque > 0) {
      // Reads instances from the start of the buffer, which is where the last loop of this method
      // leaves the pointers.
      glDrawElementsInstanced(GL_TRIANGLES, 36, GL_UNSIGNED_SHORT, nullptr, static_cast<GLsizei>(opaque));
      ++stats.drawCalls;
    }
  }
  DrawBackground(bg);
  // Nothing see-through and no glows, or no cubes at all. The pointers have not been moved yet, so
  // there is nothing to put back.
  if (cubeStaging.size() == opaque) return;

  // DrawBackground may have switched the program, the vertex array and culling. The uniforms set
  // above are kept by the program and still hold.
  cubeProgram.Use();
  glBindVertexArray(cubeVao);
  glEnable(GL_CULL_FACE);
  glEnable(GL_BLEND);
  // GL 3.3 has no draw call that takes a first instance, so the pointers move instead. For first =
  // 7 and 64-byte instances, attribute 3 starts at 7 * 64 + 16 = 464. This relies on cubeInstances
  // still being the bound array buffer from the upload.
  auto drawFrom = [&](size_t first, size_t count) {
    if (count == 0) return;
    // The instance attributes start at `first` for this draw only.
    for (GLuint i = 0; i < 4; ++i) {
      glVertexAttribPointer(2 + i, 4, GL_FLOAT, GL_FALSE, sizeof(CubeInstance),
                            reinterpret_cast<const void*>(first * sizeof(CubeInstance) + i * 4 * sizeof(float)));
    }
    glDrawElementsInstanced(GL_TRIANGLES, 36, GL_UNSIGNED_SHORT, nullptr, static_cast<GLsizei>(count));
    ++stats.drawCalls;
  };
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  // See-through cubes write depth, so glows and stars behind them are hidden. The background pass
  // may have turned writes off.
  glDepthMask(GL_TRUE);
  drawFrom(opaque, cubes - opaque);
  if (cubeStaging.size() > cubes) {
    // Glows add light and hide nothing behind them.
    glDepthMask(GL_FALSE);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE);
    const float edge = lighting.edgeWidth > 0 ? lighting.edge : 0.0f;
    // The last value, 1, makes the shader return the instance's colour without light, border or
    // haze.
    glUniform4f(cubeU.surface, edge, 0.5f - std::clamp(lighting.edgeWidth, 0.0f, 0.5f), 0, 1);
    drawFrom(cubes, cubeStaging.size() - cubes);
  }
  // Back to the start of the buffer for the next frame's single opaque draw.
  for (GLuint i = 0; i < 4; ++i) {
    glVertexAttribPointer(2 + i, 4, GL_FLOAT, GL_FALSE, sizeof(CubeInstance),
                          reinterpret_cast<const void*>(i * 4 * sizeof(float)));
  }
}

// Gathers the particles of all live emitters into one buffer and draws them as quads facing the
// camera, in a single call.
void Renderer::Impl::DrawStars(const Mat4& view, const Mat4& proj) {
  starStaging.clear();
  const float trail = std::max(look.starTrail, 0.0f);
  for (ParticleSystem* ps : ParticleSystem::All()) {
    if (!ps->IsLive()) continue;
    Affine toWorld = ps->GetTransform().LocalToWorld();
    Color c = ps->startColor;
    // Particles() first runs the steps the emitter has put off, so the cost of simulating falls
    // here, when drawing.
    for (const ParticleSystem::Particle& p : ps->Particles()) {
      Vec3 w = toWorld.Point(p.position);
      // Where it was `trail` seconds ago: particles travel along the emitter's -z.
      Vec3 tail = trail > 0 ? toWorld.Point(p.position + Vec3{0, 0, p.speed * trail}) : w;
      // Fade in and out so stars neither pop in nor vanish.
      float life = p.lifetime > 0 ? p.age / p.lifetime : 0;
      // Fades in over the first tenth of the life and out over the last fifth. With a lifetime of
      // 4, age 0.2 gives 0.05 * 10 = 0.5 and age 3.6 gives 0.1 * 5 = 0.5. A lifetime of 0 gives 0,
      // so the star does not show.
      float fade = std::min({1.0f, life * 10, (1 - life) * 5});
      // The quad's corners lie at -1 and 1, so half the size makes the star as wide as its size
      // says.
      starStaging.push_back(
          {w.x, w.y, w.z, p.size * 0.5f, c.r, c.g, c.b, std::clamp(c.a * fade, 0.f, 1.f), tail.x, tail.y, tail.z, 0});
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
  glUniformMatrix4fv(starU.view, 1, GL_FALSE, view.m);
  glUniformMatrix4fv(starU.proj, 1, GL_FALSE, proj.m);
  // The quad's winding on screen is not that of the cubes, so culling must be off. With depth
  // writes off too, stars do not cut pieces out of each other.
  glDisable(GL_CULL_FACE);
  glDepthMask(GL_FALSE);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE);  // stars add light
  glBindVertexArray(starVao);
  glDrawArraysInstanced(GL_TRIANGLE_FAN, 0, 4, static_cast<GLsizei>(starStaging.size()));
  ++stats.drawCalls;
}

// Does nothing before Init has succeeded or without a current engine. The target framebuffer is
// left untouched then.
void Renderer::Render() {
  Impl& d = *impl_;
  if (!d.ready || !Engine::HasCurrent()) return;
  Engine& engine = Engine::Current();
  d.stats = {};
  Vec2Int screen = engine.ScreenSize();
  Vec2Int vp = d.FrameSize();

  // The effects are gathered before anything is drawn because they feed all stages: glows and
  // glint, the camera's nudge, star trails, and the UI lists below and above.
  d.look.Clear();
  for (FrameLookSource* source : FrameLookSource::All()) {
    if (source->IsLive()) source->AddTo(d.look);
  }
  static const Light kDefaultLight;
  const Lighting* current = Lighting::Current();
  const Light& lighting = current ? *current : kDefaultLight;
  Camera* camera = engine.MainCamera();
  const Impl::BackgroundColors bg = d.BackgroundFor(camera, lighting);

  d.BindSceneTarget(vp);
  glViewport(0, 0, vp.x, vp.y);
  // The frame's fixed state, once: the passes below change only what differs between them.
  glEnable(GL_DEPTH_TEST);
  // The background lies exactly at the cleared depth of 1, so a strict "less" test would reject
  // all of it.
  glDepthFunc(GL_LEQUAL);
  // Matches the corner order of BuildCube; changing one without the other would show the cubes'
  // insides.
  glFrontFace(GL_CW);
  glCullFace(GL_BACK);
  glDepthMask(GL_TRUE);  // or the clear leaves depth as it was
  // Without a camera the colour is cleared even for a gradient or an image, which is then drawn
  // over it below.
  if (bg.plain || !camera) {
    glClearColor(bg.top.r, bg.top.g, bg.top.b, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  } else {
    glClear(GL_DEPTH_BUFFER_BIT);  // the background covers every pixel no cube does
  }
  if (camera) {
    float aspect = vp.y > 0 ? static_cast<float>(vp.x) / static_cast<float>(vp.y) : 1.0f;
    const Transform& t = camera->GetTransform();
    // The effects' nudge moves the picture, never the camera.
    Vec3 eye = t.Position() + d.look.cameraOffset;
    // Multiplying on the right rolls about the camera's own viewing axis, not the world's z.
    Quat rotation =
        d.look.cameraRoll != 0 ? t.Rotation() * Quat::AngleAxis(d.look.cameraRoll, {0, 0, 1}) : t.Rotation();
    Mat4 view = ViewMatrix(eye, rotation);
    Mat4 proj = Projection(camera->fieldOfView, aspect, camera->nearClip, camera->farClip);
    d.DrawScene(proj * view, eye, lighting, bg);
    d.DrawStars(view, proj);
  } else if (!bg.plain) {
    // There is no scene to hide it, so the triangle needs no depth test. The next frame turns the
    // test on again.
    glDisable(GL_DEPTH_TEST);
    d.DrawBackground(bg);
  }
  if (d.samples > 0) {
    // Resolved into the target; the user interface smooths its own edges and goes on top there.
    glBindFramebuffer(GL_READ_FRAMEBUFFER, d.msFbo);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, d.target);
    // Resolving samples needs source and destination rectangles of the same size. Only colour is
    // copied, as the UI comes after all depth testing of the scene.
    glBlitFramebuffer(0, 0, vp.x, vp.y, 0, 0, vp.x, vp.y, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    glBindFramebuffer(GL_FRAMEBUFFER, d.target);
  }

  d.uiList.Clear();
  if (d.uiSource) d.uiSource(d.uiList);
  // Drawn in this order, so later lists cover earlier ones.
  const UiDrawList* lists[] = {&d.look.belowUi, &d.uiList, &d.look.aboveUi};
  // Pixels per screen unit: a screen 800 wide shown in a viewport 1600 wide gives 2. A screen side
  // of 0 falls back to 1.
  Vec2 scale{screen.x > 0 ? static_cast<float>(vp.x) / screen.x : 1.0f,
             screen.y > 0 ? static_cast<float>(vp.y) / screen.y : 1.0f};
  d.ui.Draw(lists, scale, vp);
  d.stats.drawCalls += d.ui.LastDrawCalls();
  d.stats.uiQuads = static_cast<int>(d.ui.LastQuads());
  glDisable(GL_BLEND);
  glBindVertexArray(0);
}

// Only the width decides whether the viewport counts. Without one and without an engine the size
// is zero, which ReadPixels turns into an empty result.
Vec2Int Renderer::Impl::FrameSize() const {
  return viewport.x > 0 ? viewport : (Engine::HasCurrent() ? Engine::Current().ScreenSize() : Vec2Int{});
}

// Reads the framebuffer bound for reading, which after Render is the target, with the UI included.
// The result is RGB with the top row first.
std::vector<uint8_t> Renderer::ReadPixels() const {
  Vec2Int vp = impl_->FrameSize();
  std::vector<uint8_t> rows(static_cast<size_t>(vp.x) * vp.y * 3);
  if (rows.empty()) return rows;
  // GL pads rows to 4 bytes by default. At a width of 5 a row would take 16 bytes instead of 15,
  // shearing the image and writing past the end of `rows`.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, vp.x, vp.y, GL_RGB, GL_UNSIGNED_BYTE, rows.data());
  // GL's rows start at the bottom.
  const size_t stride = static_cast<size_t>(vp.x) * 3;
  std::vector<uint8_t> line(stride);
  // Swaps rows from both ends towards the middle. With 5 rows it swaps 0 with 4 and 1 with 3, and
  // row 2 stays.
  for (int y = 0; y < vp.y / 2; ++y) {
    uint8_t* a = rows.data() + y * stride;
    uint8_t* b = rows.data() + (vp.y - 1 - y) * stride;
    std::memcpy(line.data(), a, stride);
    std::memcpy(a, b, stride);
    std::memcpy(b, line.data(), stride);
  }
  return rows;
}

// Call it after Render with the viewport unchanged, so the size matches what was drawn. Returns
// false when the frame is empty or the file cannot be written.
bool Renderer::SaveScreenshot(const std::string& path) const {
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
