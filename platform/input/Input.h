#pragma once
// Pointer and keyboard state for one frame, fed by the window or by a script. Feeds queue events;
// each frame takes them in order, up to the first one that would make the frame ambiguous (a
// second press, or a release of a press made this frame), so that a tap spans two frames and
// nothing is lost when a feed is faster than the frame rate.

#include <deque>
#include <functional>
#include <vector>
#include <optional>
#include <string>
#include <string_view>

#include "platform/core/Engine.h"
#include "platform/core/Math.h"

namespace qf {

enum class Key {
  None,
  A, B, C, D, E, F, G, H, I, J, K, L, M, N, O, P, Q, R, S, T, U, V, W, X, Y, Z,
  Num0, Num1, Num2, Num3, Num4, Num5, Num6, Num7, Num8, Num9,
  Keypad0, Keypad1, Keypad2, Keypad3, Keypad4, Keypad5, Keypad6, Keypad7, Keypad8, Keypad9,
  Left, Right, Up, Down, Escape, Return, Space, Backspace, Tab, Delete, Home, End,
  Count
};

// "a" or "A" for letters, "0".."9", "KP0".."KP9" (or "Keypad0"), and the names Left, Right, Up,
// Down, Escape, Return (or Enter), Space, Backspace, Tab, Delete, Home, End, in any case.
std::optional<Key> ParseKey(std::string_view name);
std::string_view KeyName(Key key);

struct InputEvent {
  // Paste: text from the clipboard, which the window reads on Ctrl+V.
  enum class Type { PointerDown, PointerMove, PointerUp, KeyDown, KeyUp, Text, Paste };
  Type type;
  Vec2 position;     // pointer events: pixels, origin top left
  Key key = Key::None;
  std::string text;  // UTF-8
};

class Input {
 public:
  // This frame's state.
  static bool PointerWentDown() { return state().wentDown; }
  static bool PointerWentUp() { return state().wentUp; }
  static bool PointerHeld() { return state().held; }
  static Vec2 PointerPosition() { return state().position; }
  static bool KeyWentDown(Key k) { return state().keyDown[Index(k)]; }
  static bool KeyReleased(Key k) { return state().keyUp[Index(k)]; }
  static bool KeyHeld(Key k) { return state().keyHeld[Index(k)]; }
  // Keys a focused text field has taken: nothing after it in the frame sees them released,
  // pressed or typed.
  static void TakeKeys();
  // UTF-8 text typed this frame.
  static const std::string& TypedText() { return state().text; }
  // UTF-8 text pasted this frame, as the clipboard held it (control characters and all).
  static const std::string& PastedText() { return state().pasted; }
  // Whether this frame's press or release landed on a user-interface widget; the UI layer sets it
  // before components step, so 3D picking can leave such a press alone.
  static bool PointerOnUi() { return state().onUi; }
  static void SetPointerOnUi(bool onUi) { state().onUi = onUi; }

  // Feeding.
  static void Queue(InputEvent e);
  static void QueueTap(Vec2 position);
  static void QueueKey(Key key);  // press and release
  static void QueuePaste(std::string text);
  static bool HasQueued() { return !state().queue.empty(); }
  // Sees every event as a frame takes it (a recording); nullptr for none.
  static void SetTap(std::function<void(const InputEvent&)> tap);
  // Takes this frame's events from the queue.
  static void BeginFrame();
  // Back to nothing pressed and an empty queue.
  static void Reset();

  // Whether the window should deliver typed text (an input field has focus); the window sets the
  // handler that turns its on-screen keyboard or text events on and off.
  static void SetTextInputHandler(std::function<void(bool on)> handler);
  static void SetTextInputWanted(bool on);

  // Where a click on an object lands on screen. Locators (the UI layer adds one for widgets) are
  // asked in order; the fallback is where the main camera sees the object's centre.
  using Locator = std::function<std::optional<Vec2>(SceneObject& object)>;
  static void AddLocator(Locator locator);
  static std::optional<Vec2> ScreenPointOf(SceneObject& object);

 private:
  static constexpr int kKeys = static_cast<int>(Key::Count);
  static int Index(Key k) { return static_cast<int>(k); }
  struct State {
    bool wentDown = false, wentUp = false, held = false, onUi = false;
    Vec2 position;
    bool keyDown[kKeys] = {}, keyUp[kKeys] = {}, keyHeld[kKeys] = {};
    std::string text, pasted;
    std::deque<InputEvent> queue;
    std::vector<Locator> locators;
    std::function<void(bool)> textInputHandler;
    std::function<void(const InputEvent&)> tap;
  };
  static State& state();
};

// Plugs the input state into the engine's frame.
class InputSystem : public EngineSystem {
 public:
  void PollInput() override { Input::BeginFrame(); }
};

}  // namespace qf
