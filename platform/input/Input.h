#pragma once
// Pointer and keyboard state for one frame, fed by the window or by a script. Feeds queue events;
// each frame takes them in order, up to the first one that would make the frame ambiguous (a
// second press, or a release of a press made this frame), so that a tap spans two frames and
// nothing is lost when a feed is faster than the frame rate.

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/Engine.h"
#include "platform/core/Math.h"

namespace qf {

enum class Key {
  None,
  A, B, C, D, E, F, G, H, I, J, K, L, M, N, O, P, Q, R, S, T, U, V, W, X, Y, Z,
  Num0, Num1, Num2, Num3, Num4, Num5, Num6, Num7, Num8, Num9,
  Keypad0, Keypad1, Keypad2, Keypad3, Keypad4, Keypad5, Keypad6, Keypad7, Keypad8, Keypad9,
  Left, Right, Up, Down, Escape, Return, Space, Backspace, Tab, Delete, Home, End, Shift,
  Pause,  // the keyboard's Pause key and a gamepad's Start button
  Count
};

// "a" or "A" for letters, "0".."9", "KP0".."KP9" (or "Keypad0"), and the names Left, Right, Up,
// Down, Escape, Return (or Enter), Space, Backspace, Tab, Delete, Home, End, Shift, Pause, in any case.
std::optional<Key> ParseKey(std::string_view name);
std::string_view KeyName(Key key);

// A game controller's buttons, by their place on an Xbox-style pad; the triggers count as
// buttons once pulled past half way.
enum class PadButton {
  A, B, X, Y, Back, Start, LeftStick, RightStick, LeftShoulder, RightShoulder, LeftTrigger, RightTrigger,
  DpadUp, DpadDown, DpadLeft, DpadRight,
  Count
};

// The names above, in any case ("A", "LeftShoulder", "DpadUp", ...).
std::optional<PadButton> ParsePadButton(std::string_view name);
std::string_view PadButtonName(PadButton button);

struct InputEvent {
  // Paste: text from the clipboard, which the window reads on Ctrl+V. FocusLost to Restored: the
  // window lost or regained the keyboard focus, was minimised or came back from it.
  // PadDown, PadUp: a pad button; PadStick: the left stick moved to `position`.
  enum class Type { PointerDown, PointerMove, PointerUp, KeyDown, KeyUp, Text, Paste,
                    FocusLost, FocusGained, Minimised, Restored, PadDown, PadUp, PadStick };
  Type type;
  Vec2 position;     // pointer events: pixels, origin top left; PadStick: -1..1 each way, y up
  Key key = Key::None;
  std::string text;  // UTF-8
  PadButton pad = PadButton::Count;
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
  // pressed or typed; all but `kept`, which a field hands on (Tab, Up, Down leave it).
  static void TakeKeys(Key kept = Key::None);
  // One key that a control has used: nothing after it in the frame sees it pressed or released.
  static void TakeKey(Key k);
  // Game controllers, all pads together (a button pressed on any pad went down).
  static bool PadWentDown(PadButton b) { return state().padDown[PadIndex(b)]; }
  static bool PadReleased(PadButton b) { return state().padUp[PadIndex(b)]; }
  static bool PadHeld(PadButton b) { return state().padHeld[PadIndex(b)]; }
  // The left stick, -1..1 each way, y up; (0, 0) at rest or with no pad.
  static Vec2 Stick() { return state().stick; }
  // A short rumble on every pad that has a motor (`strength` 0..1); nothing without a pad.
  static void Rumble(float strength, int milliseconds);
  static void SetRumbleHandler(std::function<void(float strength, int milliseconds)> handler);

  // UTF-8 text typed this frame.
  static const std::string& TypedText() { return state().text; }
  // UTF-8 text pasted this frame, as the clipboard held it (control characters and all).
  static const std::string& PastedText() { return state().pasted; }
  // This frame's typing, pastes and key presses in the order they came, so that a text field can
  // apply "Backspace, then abc" as such. Text and pastes are [begin, end) of TypedText() and
  // PastedText().
  struct Edit {
    enum class Kind { Text, Paste, Key };
    Kind kind;
    Key key = Key::None;
    size_t begin = 0, end = 0;
  };
  static const std::vector<Edit>& Edits() { return state().edits; }
  // Whether this frame's press or release landed on a user-interface widget; the UI layer sets it
  // before components step, so 3D picking can leave such a press alone.
  static bool PointerOnUi() { return state().onUi; }
  static void SetPointerOnUi(bool onUi) { state().onUi = onUi; }
  // The window: whether it lost the focus or was minimised this frame, and whether it has the
  // focus and is minimised now (focused and shown until told otherwise).
  static bool FocusWentAway() { return state().focusLost; }
  static bool WentMinimised() { return state().minimisedNow; }
  static bool Focused() { return state().focused; }
  static bool Minimised() { return state().minimised; }

  // Feeding.
  static void Queue(InputEvent e);
  static void QueueTap(Vec2 position);
  static void QueueKey(Key key);  // press and release
  static void QueuePaste(std::string text);
  // A pad button going down or up. The menu buttons also stand for keys, so that every screen
  // that answers the keyboard answers a pad: A is Return, B is Escape, Start is Pause, the D-pad
  // the arrows.
  static void QueuePad(PadButton button, bool down);
  static void QueuePadPress(PadButton button);  // down and up
  static void QueueStick(Vec2 position);
  static bool HasQueued() { return !state().queue.empty(); }
  // Takes every queued event out, each handed to `each`, for a feed that is not the game's (the
  // controls of a replay).
  template <class F>
  static void TakeQueued(F&& each) {
    for (const InputEvent& e : state().queue) each(e);
    state().queue.clear();
  }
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
  // The player asked to play: a page on a touch screen then fills the screen, the first time,
  // where the browser lets it. The window sets the handler; without one nothing happens.
  static void SetFullScreenHandler(std::function<void()> handler);
  static void AskFullScreen();

  // Where a click on an object lands on screen. Locators (the UI layer adds one for widgets) are
  // asked in order; the fallback is where the main camera sees the object's centre.
  using Locator = std::function<std::optional<Vec2>(SceneObject& object)>;
  static void AddLocator(Locator locator);
  static std::optional<Vec2> ScreenPointOf(SceneObject& object);

 private:
  static constexpr int kKeys = static_cast<int>(Key::Count);
  static int Index(Key k) { return static_cast<int>(k); }
  static constexpr int kPads = static_cast<int>(PadButton::Count);
  static int PadIndex(PadButton b) { return static_cast<int>(b); }
  struct State {
    bool wentDown = false, wentUp = false, held = false, onUi = false;
    bool focusLost = false, minimisedNow = false, focused = true, minimised = false;
    Vec2 position;
    bool keyDown[kKeys] = {}, keyUp[kKeys] = {}, keyHeld[kKeys] = {};
    bool padDown[kPads] = {}, padUp[kPads] = {}, padHeld[kPads] = {};
    Vec2 stick;
    std::string text, pasted;
    std::vector<Edit> edits;  // storage kept from frame to frame
    std::deque<InputEvent> queue;
    std::vector<Locator> locators;
    std::function<void(bool)> textInputHandler;
    std::function<void(float, int)> rumbleHandler;
    std::function<void()> fullScreenHandler;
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
