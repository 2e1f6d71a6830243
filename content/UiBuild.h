#pragma once
// Small builders for the game's widgets, in canvas units of the 1080 x 1920 reference.

#include <string>

#include "content/Tuning.h"
#include "platform/core/Engine.h"
#include "platform/core/SceneObject.h"
#include "platform/ui/Button.h"
#include "platform/ui/Image.h"
#include "platform/ui/RectTransform.h"
#include "platform/ui/Text.h"

namespace game {

namespace ui_build {

using qf::Color;
using qf::SceneObject;
using qf::Vec2;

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
  return Widget(e, name, parent, el.anchor, el.pivot, el.position, el.size);
}

// A label filling its parent with the entry's text, size, weight and colour (the label colour
// when the entry has none).
inline qf::Text& Label(qf::Engine& e, const std::string& name, SceneObject& parent, const UiElement& el) {
  qf::Text& label = Label(e, name, parent, el.text, el.fontSize, el.bold);
  if (el.hasColor) label.color = el.color;
  return label;
}

// A label in an area of its own: the area named `name` + "Area", placed by the entry.
inline qf::Text& PlacedLabel(qf::Engine& e, const std::string& name, SceneObject& parent, const UiElement& el) {
  return Label(e, name, Widget(e, name + "Area", parent, el), el);
}

inline qf::Button& RoundButton(qf::Engine& e, const std::string& name, SceneObject& parent, const UiElement& el) {
  qf::Button& button = RoundButton(e, name, parent, el.anchor, el.pivot, el.position, el.size, el.text, el.fontSize);
  if (el.hasColor) button.Object().GetComponent<qf::Image>()->color = el.color;
  return button;
}

// A plain picture on `o`: the entry's colour and corners; it takes no presses unless told.
inline qf::Image& Picture(SceneObject& o, const UiElement& el, bool raycastTarget = false) {
  auto& image = o.AddComponent<qf::Image>();
  image.color = el.color;
  image.cornerRadius = el.cornerRadius;
  image.raycastTarget = raycastTarget;
  return image;
}

}  // namespace ui_build

}  // namespace game
