/*
 * Works out an element's rectangle on demand from its anchors, pivot, anchored position and size
 * delta, asking up the chain of parent rectangles each time. Nothing computed here is cached. The
 * screen queries at the end instead rely on the matrix and stamp that the UI system's last layout
 * stored, so they lag behind a setter until the next layout runs.
 */
#include "platform/ui/RectTransform.h"

#include <algorithm>

#include <cmath>

#include "platform/core/SceneObject.h"
#include "platform/ui/UiSystem.h"

namespace qf {

// The product applies `o` first, then this matrix, which is why a layout composes parent * local.
UiMatrix UiMatrix::operator*(const UiMatrix& o) const {
  return {a * o.a + c * o.b, b * o.a + d * o.b, a * o.c + c * o.d, b * o.c + d * o.d,
          a * o.tx + c * o.ty + tx, b * o.tx + d * o.ty + ty};
}

bool UiMatrix::Inverse(UiMatrix& out) const {
  float det = a * d - b * c;
  // Written as a negated comparison so that a NaN determinant also fails.
  if (!(std::fabs(det) > 1e-12f)) return false;
  float inv = 1.0f / det;
  out.a = d * inv;
  out.b = -b * inv;
  out.c = -c * inv;
  out.d = a * inv;
  // The offset is undone through the inverted linear part, so `out.a` to `out.d` must be set by
  // now.
  out.tx = -(out.a * tx + out.c * ty);
  out.ty = -(out.b * tx + out.d * ty);
  return true;
}

Vec2 RectTransform::OffsetMin() const {
  return {anchoredPosition_.x - sizeDelta_.x * pivot_.x, anchoredPosition_.y - sizeDelta_.y * pivot_.y};
}

Vec2 RectTransform::OffsetMax() const {
  return {anchoredPosition_.x + sizeDelta_.x * (1 - pivot_.x), anchoredPosition_.y + sizeDelta_.y * (1 - pivot_.y)};
}

// Both setters keep the other offset where it was.
void RectTransform::SetOffsetMin(Vec2 v) {
  // Read before the size changes, since it is derived from it. With size 100, pivot 0.5 and
  // position 0, a new minimum of -30 gives size 80 and position 10, and the maximum stays 50.
  Vec2 max = OffsetMax();
  sizeDelta_ = max - v;
  anchoredPosition_ = {v.x + sizeDelta_.x * pivot_.x, v.y + sizeDelta_.y * pivot_.y};
  ++changes_;
}

void RectTransform::SetOffsetMax(Vec2 v) {
  Vec2 min = OffsetMin();
  sizeDelta_ = v - min;
  anchoredPosition_ = {v.x - sizeDelta_.x * (1 - pivot_.x), v.y - sizeDelta_.y * (1 - pivot_.y)};
  ++changes_;
}

void RectTransform::Set(Vec2 anchorMin, Vec2 anchorMax, Vec2 offsetMin, Vec2 offsetMax, Vec2 pivot) {
  anchorMin_ = anchorMin;
  anchorMax_ = anchorMax;
  pivot_ = pivot;
  sizeDelta_ = offsetMax - offsetMin;
  anchoredPosition_ = {offsetMin.x + sizeDelta_.x * pivot.x, offsetMin.y + sizeDelta_.y * pivot.y};
  ++changes_;
}

RectTransform* RectTransform::ParentRect() const {
  for (SceneObject* p = Object().Parent(); p; p = p->Parent()) {
    if (auto* rt = p->GetComponent<RectTransform>()) return rt;
  }
  return nullptr;
}

Vec2 RectTransform::Size() const {
  RectTransform* parent = ParentRect();
  // Without a parent rectangle the anchors add nothing and the size is the size delta. Anchors 0
  // to 1 in a parent 200 wide with a delta of -20 give 180.
  Vec2 ps = parent ? parent->Size() : Vec2{};
  return {(anchorMax_.x - anchorMin_.x) * ps.x + sizeDelta_.x, (anchorMax_.y - anchorMin_.y) * ps.y + sizeDelta_.y};
}

UiRect RectTransform::LocalRect() const {
  Vec2 s = Size();
  return {-pivot_.x * s.x, -pivot_.y * s.y, s.x, s.y};
}

Vec2 RectTransform::LocalPivotPosition() const {
  RectTransform* parent = ParentRect();
  UiRect pr = parent ? parent->LocalRect() : UiRect{};
  // The pivot picks a point between the two anchors, as a fraction of the parent; with equal
  // anchors it drops out.
  float rx = anchorMin_.x + (anchorMax_.x - anchorMin_.x) * pivot_.x;
  float ry = anchorMin_.y + (anchorMax_.y - anchorMin_.y) * pivot_.y;
  return {pr.x + rx * pr.width + anchoredPosition_.x, pr.y + ry * pr.height + anchoredPosition_.y};
}

UiRect RectTransform::Rect() const {
  UiRect r = LocalRect();
  Vec2 p = LocalPivotPosition();
  r.x += p.x;
  r.y += p.y;
  return r;
}

// Stamp 0 means never placed; the layout skips that number when its counter wraps.
bool RectTransform::LaidOut() const { return layoutStamp_ != 0 && layoutStamp_ == UiSystem::LayoutStamp(); }

bool RectTransform::ScreenToLocal(Vec2 pixel, Vec2& local) const {
  UiMatrix inv;
  if (!screen_.Inverse(inv)) return false;
  local = inv.Apply(pixel);
  return true;
}

UiRect RectTransform::ScreenBounds() const {
  UiRect r = LocalRect();
  // Starts inside out so the first corner sets both limits; a turn can make any corner the extreme
  // one.
  Vec2 lo{1e30f, 1e30f}, hi{-1e30f, -1e30f};
  for (Vec2 corner : {r.Min(), r.Max(), Vec2{r.x, r.y + r.height}, Vec2{r.x + r.width, r.y}}) {
    Vec2 p = screen_.Apply(corner);
    lo = {std::min(lo.x, p.x), std::min(lo.y, p.y)};
    hi = {std::max(hi.x, p.x), std::max(hi.y, p.y)};
  }
  return {lo.x, lo.y, hi.x - lo.x, hi.y - lo.y};
}

bool RectTransform::ContainsScreenPoint(Vec2 pixel) const {
  Vec2 p;
  if (!LaidOut() || !ScreenToLocal(pixel, p)) return false;
  UiRect r = LocalRect();
  return p.x >= r.x && p.x < r.x + r.width && p.y >= r.y && p.y < r.y + r.height;
}

}  // namespace qf
