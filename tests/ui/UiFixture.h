#pragma once
// An engine with the input and UI systems plugged in, a canvas, and helpers that feed real input
// events through frames.

#include <string>

#include "platform/core/SceneObject.h"
#include "platform/input/Input.h"
#include "platform/ui/Button.h"
#include "platform/ui/Canvas.h"
#include "platform/ui/Image.h"
#include "platform/ui/RectTransform.h"
#include "platform/ui/UiSystem.h"
#include "tests/core/EngineFixture.h"

namespace qf::test {

class UiTest : public EngineTest {
 protected:
  UiTest() {
    Input::Reset();
    engine.AddSystem(&input);
    engine.AddSystem(&ui);
  }
  ~UiTest() override {
    engine.RemoveSystem(&input);  // the UI system takes itself out
    Input::Reset();
  }

  SceneObject& MakeCanvas(std::string name = "Canvas") {
    SceneObject& o = engine.CreateObject(std::move(name));
    o.AddComponent<Canvas>();
    return o;
  }

  // An element with anchors and offsets in canvas units.
  SceneObject& Element(std::string name, SceneObject& parent, Vec2 aMin, Vec2 aMax, Vec2 offMin = {},
                       Vec2 offMax = {}, Vec2 pivot = {0.5f, 0.5f}) {
    SceneObject& o = engine.CreateObject(std::move(name), &parent);
    o.AddComponent<RectTransform>().Set(aMin, aMax, offMin, offMax, pivot);
    return o;
  }

  // A button with an image that counts its clicks into `clicks`.
  Button& MakeButton(SceneObject& o, int& clicks) {
    o.AddComponent<Image>();
    Button& b = o.AddComponent<Button>();
    b.AddClickHandler([&clicks] { ++clicks; });
    return b;
  }

  void Down(Vec2 p) { Send(InputEvent::Type::PointerDown, p); }
  void Move(Vec2 p) { Send(InputEvent::Type::PointerMove, p); }
  void Up(Vec2 p) { Send(InputEvent::Type::PointerUp, p); }
  void Tap(Vec2 p) {
    Down(p);
    Up(p);
  }
  void Type(std::string text) {
    Input::Queue({InputEvent::Type::Text, {}, Key::None, std::move(text)});
    Frames(1);
  }
  void PressKey(qf::Key k) {
    Input::QueueKey(k);
    Frames(1);
  }

  InputSystem input;
  UiSystem ui{engine};

 private:
  void Send(InputEvent::Type type, Vec2 p) {
    Input::Queue({type, p, Key::None, {}});
    Frames(1);
  }
};

}  // namespace qf::test
