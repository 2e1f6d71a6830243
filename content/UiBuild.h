#pragma once
// Small builders for the game's widgets, in canvas units of the 1080 x 1920 reference.

#include <string>

#include "platform/core/Engine.h"
#include "platform/core/SceneObject.h"
#include "platform/ui/Button.h"
#include "platform/ui/Image.h"
#include "platform/ui/RectTransform.h"
#include "platform/ui/Text.h"

namespace ui_build {

using qf::Color;
using qf::SceneObject;
using qf::Vec2;

constexpr Color kButtonColor{1, 1, 1, 0.16f};
constexpr Color kLabelColor{1, 1, 1, 0.9f};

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
  label.color = kLabelColor;
  label.bold = bold;
  return label;
}

// A rounded, translucent button with a caption.
inline qf::Button& RoundButton(qf::Engine& e, const std::string& name, SceneObject& parent, Vec2 anchor, Vec2 pivot,
                        Vec2 position, Vec2 size, const std::string& caption, float fontSize) {
  SceneObject& o = Widget(e, name, parent, anchor, pivot, position, size);
  auto& image = o.AddComponent<qf::Image>();
  image.color = kButtonColor;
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

}  // namespace ui_build
