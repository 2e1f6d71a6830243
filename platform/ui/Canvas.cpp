/*
 * Turns the screen's size into a canvas's scale and size, and writes that size into the canvas
 * object's rectangle. The static functions do the arithmetic on plain numbers; the members feed
 * them the engine's current screen less its insets, and the reference that shape selects. Nothing
 * is cached, so a resize shows in Size() at once but in the rectangle only after Refresh().
 * Constructor and destructor keep the shared list behind Count() and At().
 */
#include "platform/ui/Canvas.h"

#include <algorithm>
#include <vector>

#include "platform/core/Engine.h"
#include "platform/core/SceneObject.h"
#include "platform/ui/RectTransform.h"

namespace qf {
namespace {
std::vector<Canvas*>& All() {
  static std::vector<Canvas*> all;
  return all;
}
}  // namespace

Canvas::Canvas() { All().push_back(this); }
Canvas::~Canvas() { std::erase(All(), this); }

int Canvas::Count() { return static_cast<int>(All().size()); }
// The index is unchecked and must be below Count(); destroying a canvas shifts later ones down by
// one.
Canvas& Canvas::At(int index) { return *All()[index]; }

float Canvas::ScaleFor(Vec2Int screen, Vec2 reference) {
  if (reference.x <= 0 || reference.y <= 0) return 1;
  float sx = static_cast<float>(screen.x) / reference.x;
  float sy = static_cast<float>(screen.y) / reference.y;
  float s = std::min(sx, sy);
  // A zero-sized window yields 1, so the factor is always positive and can be divided by.
  return s > 0 ? s : 1;
}

Vec2 Canvas::SizeFor(Vec2Int screen, Vec2 reference) {
  if (reference.x <= 0 || reference.y <= 0 || screen.x <= 0 || screen.y <= 0) return reference;
  float sx = static_cast<float>(screen.x) / reference.x;
  float sy = static_cast<float>(screen.y) / reference.y;
  // The limiting side keeps its reference length exactly; dividing back could miss it by a unit
  // in the last place, and game code measures the canvas.
  if (sx <= sy) return {reference.x, static_cast<float>(screen.y) / sx};
  return {static_cast<float>(screen.x) / sy, reference.y};
}

bool Canvas::IsWide(Vec2Int screen, Vec2 wide) {
  if (wide.x <= 0 || wide.y <= 0 || screen.x <= 0 || screen.y <= 0) return false;
  // Cross-multiplied to avoid comparing rounded quotients: 1280 x 720 against 1920 x 1080 gives
  // 1382400 on both sides, and equality counts as wide.
  return static_cast<double>(screen.x) * wide.y >= static_cast<double>(screen.y) * wide.x;
}

Vec2Int Canvas::SafeSize(Vec2Int screen, Engine::Insets insets) {
  Vec2Int safe{screen.x - insets.left - insets.right, screen.y - insets.top - insets.bottom};
  // Insets that leave nothing are a page's mistake: the whole screen is better than none.
  return safe.x > 0 && safe.y > 0 ? safe : screen;
}

Vec2Int Canvas::Screen() const { return SafeSize(GetEngine().ScreenSize(), GetEngine().SafeInsets()); }

bool Canvas::Wide() const { return IsWide(Screen(), wideReference); }

float Canvas::ScaleFactor() const { return ScaleFor(Screen(), Reference()); }
Vec2 Canvas::Size() const { return SizeFor(Screen(), Reference()); }

RectTransform& Canvas::Rect() {
  RectTransform* rt = Object().GetComponent<RectTransform>();
  return rt ? *rt : Object().AddComponent<RectTransform>();
}

bool Canvas::IsRoot() const {
  for (SceneObject* p = Object().Parent(); p; p = p->Parent()) {
    if (p->GetComponent<Canvas>()) return false;
  }
  return true;
}

void Canvas::Refresh() {
  if (!IsRoot()) return;
  RectTransform& rt = Rect();
  Vec2 size = Size();
  rt.SetAnchorMin({0, 0});
  rt.SetAnchorMax({0, 0});
  rt.SetPivot({0.5f, 0.5f});
  rt.SetSizeDelta(size);
  // With the pivot central, half the size puts the rectangle's corner at the origin: 1080 x 1920
  // sits at (540, 960).
  rt.SetAnchoredPosition(size * 0.5f);
}

void Canvas::OnCreate() { Refresh(); }

}  // namespace qf
