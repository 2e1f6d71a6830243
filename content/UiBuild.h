#pragma once
// Small builders for the game's widgets, in canvas units of the 1080 x 1920 reference (of the
// 1440 x 1080 one on a wide screen). Those that take a layout entry give the widget the entry's
// wide spot too, where it has one.

#include <string>

#include "content/Tuning.h"
#include "platform/core/Engine.h"
#include "platform/core/SceneObject.h"
#include "platform/ui/Button.h"
#include "platform/ui/Canvas.h"
#include "platform/ui/Image.h"
#include "platform/ui/Placement.h"
#include "platform/ui/RectTransform.h"
#include "platform/ui/Text.h"

namespace game {

namespace ui_build {

using qf::Color;
using qf::SceneObject;
using qf::Vec2;
using Spot = qf::Placement::Spot;

inline Spot SpotOf(const UiElement& el) { return Spot::At(el.anchor, el.pivot, el.position, el.size); }
// Stretched over the parent, `inset` in from every side.
inline Spot InsetSpot(float inset) { return Spot::Spanning({0, 0}, {1, 1}, {inset, inset}, {-inset, -inset}); }

// The placement on `o`, added the first time.
inline qf::Placement& PlacementOf(SceneObject& o) {
  qf::Placement* p = o.GetComponent<qf::Placement>();
  return p ? *p : o.AddComponent<qf::Placement>();
}

// On a wide screen `o` takes the rectangle of `wide`, on a tall one that of `tall` (with no
// placement when the two are the same, unless `always`).
inline void PlaceRect(SceneObject& o, const Spot& tall, const Spot& wide, bool always = false) {
  auto same = [](const Spot& a, const Spot& b) {
    return a.anchorMin == b.anchorMin && a.anchorMax == b.anchorMax && a.pivot == b.pivot &&
           a.anchoredPosition == b.anchoredPosition && a.sizeDelta == b.sizeDelta &&
           a.hasTouchPosition == b.hasTouchPosition && a.touchPosition == b.touchPosition;
  };
  if (!always && same(tall, wide)) return;
  qf::Placement& p = PlacementOf(o);
  auto copy = [](Spot& to, const Spot& from) {
    to.hasRect = true;
    to.anchorMin = from.anchorMin;
    to.anchorMax = from.anchorMax;
    to.pivot = from.pivot;
    to.anchoredPosition = from.anchoredPosition;
    to.sizeDelta = from.sizeDelta;
    to.hasTouchPosition = from.hasTouchPosition;
    to.touchPosition = from.touchPosition;
  };
  copy(p.tall, tall);
  copy(p.wide, wide);
}

// The same for the font size of the label on `o`, and for the corners of its image.
inline void PlaceFont(SceneObject& o, float tall, float wide) {
  if (tall == wide) return;
  qf::Placement& p = PlacementOf(o);
  p.tall.fontSize = tall;
  p.wide.fontSize = wide;
}
inline void PlaceCorners(SceneObject& o, float tall, float wide) {
  if (tall == wide) return;
  qf::Placement& p = PlacementOf(o);
  p.tall.cornerRadius = tall;
  p.wide.cornerRadius = wide;
}

// A root canvas for the game's screens: the tall reference, and the wide one of the layout.
inline qf::Canvas& AddCanvas(SceneObject& o) {
  auto& canvas = o.AddComponent<qf::Canvas>();
  canvas.wideReference = Tuning::Get().Ui("Screen", "WideCanvas").size;
  return canvas;
}

// An element of `size` whose pivot sits at `position` from an anchor point.
inline SceneObject& Widget(qf::Engine& e, const std::string& name, SceneObject& parent, Vec2 anchor, Vec2 pivot,
                    Vec2 position, Vec2 size) {
  SceneObject& o = e.CreateObject(name, &parent);
  auto& rect = o.AddComponent<qf::RectTransform>();
  rect.SetAnchorMin(anchor);
  rect.SetAnchorMax(anchor);
  rect.SetPivot(pivot);
  rect.SetAnchoredPosition(position);
  rect.SetSizeDelta(size);
  return o;
}

// A label that fills its parent.
inline qf::Text& Label(qf::Engine& e, const std::string& name, SceneObject& parent, const std::string& text, float fontSize,
                bool bold = false) {
  SceneObject& o = e.CreateObject(name, &parent);
  o.AddComponent<qf::RectTransform>().Set({0, 0}, {1, 1}, {0, 0}, {0, 0});
  auto& label = o.AddComponent<qf::Text>(text);
  label.fontSize = fontSize;
  label.color = Tuning::Get().colors.label;
  label.bold = bold;
  return label;
}

// A rounded, translucent button with a caption.
inline qf::Button& RoundButton(qf::Engine& e, const std::string& name, SceneObject& parent, Vec2 anchor, Vec2 pivot,
                        Vec2 position, Vec2 size, const std::string& caption, float fontSize) {
  SceneObject& o = Widget(e, name, parent, anchor, pivot, position, size);
  auto& image = o.AddComponent<qf::Image>();
  image.color = Tuning::Get().colors.button;
  image.cornerRadius = size.y * 0.3f;
  Label(e, name + "Label", o, caption, fontSize, true);
  return o.AddComponent<qf::Button>();
}


// An element of `size` centred at `position` from its parent's centre.
inline SceneObject& Centered(qf::Engine& e, const std::string& name, SceneObject& parent, Vec2 position, Vec2 size) {
  return Widget(e, name, parent, {0.5f, 0.5f}, {0.5f, 0.5f}, position, size);
}

// An element stretched over its parent, inset by `inset` on every side.
inline SceneObject& Stretched(qf::Engine& e, const std::string& name, SceneObject& parent, float inset = 0) {
  SceneObject& o = e.CreateObject(name, &parent);
  o.AddComponent<qf::RectTransform>().Set({0, 0}, {1, 1}, {inset, inset}, {-inset, -inset});
  return o;
}

// The same, placed and dressed by a layout entry.
inline SceneObject& Widget(qf::Engine& e, const std::string& name, SceneObject& parent, const UiElement& el) {
  SceneObject& o = Widget(e, name, parent, el.anchor, el.pivot, el.position, el.size);
  PlaceRect(o, SpotOf(el), SpotOf(el.Wide()));
  return o;
}

// A label filling its parent with the entry's text, size, weight and colour (the label colour
// when the entry has none).
inline qf::Text& Label(qf::Engine& e, const std::string& name, SceneObject& parent, const UiElement& el) {
  qf::Text& label = Label(e, name, parent, el.text, el.fontSize, el.bold);
  if (el.hasColor) label.color = el.color;
  PlaceFont(label.Object(), el.fontSize, el.Wide().fontSize);
  return label;
}

// A label in an area of its own: the area named `name` + "Area", placed by the entry.
inline qf::Text& PlacedLabel(qf::Engine& e, const std::string& name, SceneObject& parent, const UiElement& el) {
  return Label(e, name, Widget(e, name + "Area", parent, el), el);
}

inline qf::Button& RoundButton(qf::Engine& e, const std::string& name, SceneObject& parent, const UiElement& el) {
  qf::Button& button = RoundButton(e, name, parent, el.anchor, el.pivot, el.position, el.size, el.text, el.fontSize);
  SceneObject& o = button.Object();
  if (el.hasColor) o.GetComponent<qf::Image>()->color = el.color;
  const UiElement& wide = el.Wide();
  PlaceRect(o, SpotOf(el), SpotOf(wide));
  PlaceCorners(o, el.size.y * 0.3f, wide.size.y * 0.3f);
  PlaceFont(o.Child(0), el.fontSize, wide.fontSize);
  return button;
}

// A plain picture on `o`: the entry's colour and corners; it takes no presses unless told.
inline qf::Image& Picture(SceneObject& o, const UiElement& el, bool raycastTarget = false) {
  auto& image = o.AddComponent<qf::Image>();
  image.color = el.color;
  image.cornerRadius = el.cornerRadius;
  image.raycastTarget = raycastTarget;
  PlaceCorners(o, el.cornerRadius, el.Wide().cornerRadius);
  return image;
}

}  // namespace ui_build

}  // namespace game
