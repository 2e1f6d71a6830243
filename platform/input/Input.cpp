/*
 * Keeps one process-wide input state: feeds append events through the Queue functions, and
 * BeginFrame turns them into what a single frame sees. It clears the per-frame flags, then takes
 * events from the front until one would blur a transition already recorded; that one stays queued
 * and opens the next frame. Held flags, pointer position, stick and window state carry over
 * between frames. TakeKeys and TakeKey hide keys from later readers of the same frame, so they
 * have effect only after BeginFrame. The rest maps names to keys and pad buttons and back, and
 * passes requests to handlers set from outside.
 */
#include "platform/input/Input.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>

#include "platform/core/Camera.h"
#include "platform/core/SceneObject.h"

namespace qf {
namespace {

struct NamedKey {
  std::string_view name;
  Key key;
};

// Order matters where a key has two names: KeyName reports the first, so Return stands before
// Enter and Escape before Esc, while ParseKey accepts either.
constexpr std::array<NamedKey, 16> kNamed = {{
    {"Left", Key::Left}, {"Right", Key::Right}, {"Up", Key::Up}, {"Down", Key::Down},
    {"Escape", Key::Escape}, {"Return", Key::Return}, {"Enter", Key::Return},
    {"Space", Key::Space}, {"Backspace", Key::Backspace}, {"Tab", Key::Tab},
    {"Delete", Key::Delete}, {"Esc", Key::Escape}, {"Home", Key::Home}, {"End", Key::End},
    {"Pause", Key::Pause}, {"Shift", Key::Shift},
}};

bool EqualNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // The casts keep bytes above 0x7F from reaching tolower as negative values, which is
           // undefined behaviour.
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && EqualNoCase(s.substr(0, prefix.size()), prefix);
}

// Indexed by PadButton's value, so the order must match the enum exactly.
constexpr std::array<std::string_view, static_cast<int>(PadButton::Count)> kPadNames = {
    "A", "B", "X", "Y", "Back", "Start", "LeftStick", "RightStick", "LeftShoulder", "RightShoulder",
    "LeftTrigger", "RightTrigger", "DpadUp", "DpadDown", "DpadLeft", "DpadRight",
};

// The key a pad button also stands for.
Key KeyOfPad(PadButton b) {
  switch (b) {
    case PadButton::A: return Key::Return;
    case PadButton::B: return Key::Escape;
    case PadButton::Start: return Key::Pause;
    case PadButton::DpadUp: return Key::Up;
    case PadButton::DpadDown: return Key::Down;
    case PadButton::DpadLeft: return Key::Left;
    case PadButton::DpadRight: return Key::Right;
    // The other buttons have no key, and QueuePad then sends the pad event alone.
    default: return Key::None;
  }
}

}  // namespace

std::optional<PadButton> ParsePadButton(std::string_view name) {
  for (size_t i = 0; i < kPadNames.size(); ++i) {
    if (EqualNoCase(name, kPadNames[i])) return static_cast<PadButton>(i);
  }
  return std::nullopt;
}

std::string_view PadButtonName(PadButton button) {
  int i = static_cast<int>(button);
  // PadButton::Count, the default in an InputEvent, falls outside the table and reads as "None".
  return i >= 0 && i < static_cast<int>(kPadNames.size()) ? kPadNames[i] : "None";
}

std::optional<Key> ParseKey(std::string_view name) {
  if (name.size() == 1) {
    char c = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
    // Relies on the letters, and below the digits, being consecutive in Key: "c" gives Key::A + 2,
    // which is Key::C.
    if (c >= 'A' && c <= 'Z') return static_cast<Key>(static_cast<int>(Key::A) + (c - 'A'));
    if (c >= '0' && c <= '9') return static_cast<Key>(static_cast<int>(Key::Num0) + (c - '0'));
    return std::nullopt;
  }
  for (std::string_view prefix : {std::string_view("Keypad"), std::string_view("KP")}) {
    // Exactly one character may follow the prefix: "KP7" passes, while "KP12" falls through to the
    // named keys and finds nothing.
    if (StartsWithNoCase(name, prefix) && name.size() == prefix.size() + 1) {
      char d = name.back();
      if (d >= '0' && d <= '9') return static_cast<Key>(static_cast<int>(Key::Keypad0) + (d - '0'));
    }
  }
  for (const NamedKey& k : kNamed) {
    if (EqualNoCase(name, k.name)) return k.key;
  }
  return std::nullopt;
}

std::string_view KeyName(Key key) {
  // Built once and kept, because the views handed out point into these strings.
  static const std::array<std::string, static_cast<int>(Key::Count)> names = [] {
    std::array<std::string, static_cast<int>(Key::Count)> n;
    n[0] = "None";
    for (int i = 0; i < 26; ++i) n[static_cast<int>(Key::A) + i] = std::string(1, static_cast<char>('A' + i));
    for (int i = 0; i < 10; ++i) {
      n[static_cast<int>(Key::Num0) + i] = std::string(1, static_cast<char>('0' + i));
      n[static_cast<int>(Key::Keypad0) + i] = "KP" + std::string(1, static_cast<char>('0' + i));
    }
    for (const NamedKey& k : kNamed) {
      if (n[static_cast<int>(k.key)].empty()) n[static_cast<int>(k.key)] = std::string(k.name);
    }
    return n;
  }();
  int i = static_cast<int>(key);
  return i >= 0 && i < static_cast<int>(Key::Count) ? std::string_view(names[i]) : "None";
}

Input::State& Input::state() {
  static State s;
  return s;
}

void Input::Queue(InputEvent e) { state().queue.push_back(std::move(e)); }

void Input::QueueTap(Vec2 position) {
  // Both events are queued at once, but BeginFrame stops at a release that follows a press. Two
  // taps queued together therefore take four frames: down, up, down, up.
  Queue({InputEvent::Type::PointerDown, position, Key::None, {}});
  Queue({InputEvent::Type::PointerUp, position, Key::None, {}});
}

void Input::QueueKey(Key key) {
  Queue({InputEvent::Type::KeyDown, {}, key, {}});
  Queue({InputEvent::Type::KeyUp, {}, key, {}});
}

void Input::QueuePaste(std::string text) { Queue({InputEvent::Type::Paste, {}, Key::None, std::move(text)}); }

void Input::QueuePad(PadButton button, bool down) {
  // Count used as an index would lie one past the end of the pad arrays.
  if (button == PadButton::Count) return;
  InputEvent e{down ? InputEvent::Type::PadDown : InputEvent::Type::PadUp, {}, Key::None, {}};
  e.pad = button;
  Queue(e);
  if (Key k = KeyOfPad(button); k != Key::None) Queue({down ? InputEvent::Type::KeyDown : InputEvent::Type::KeyUp, {}, k, {}});
}

void Input::QueuePadPress(PadButton button) {
  QueuePad(button, true);
  QueuePad(button, false);
}

void Input::QueueStick(Vec2 position) {
  // Each axis is clamped by itself, so a full diagonal may be (1, 1), longer than 1.
  Vec2 p{std::clamp(position.x, -1.0f, 1.0f), std::clamp(position.y, -1.0f, 1.0f)};
  Queue({InputEvent::Type::PadStick, p, Key::None, {}});
}

void Input::SetRumbleHandler(std::function<void(float, int)> handler) { state().rumbleHandler = std::move(handler); }

void Input::Rumble(float strength, int milliseconds) {
  if (state().rumbleHandler) state().rumbleHandler(std::clamp(strength, 0.0f, 1.0f), milliseconds);
}

void Input::BeginFrame() {
  State& s = state();
  s.wentDown = s.wentUp = s.onUi = false;
  s.focusLost = s.minimisedNow = false;
  std::memset(s.keyDown, 0, sizeof s.keyDown);
  std::memset(s.keyUp, 0, sizeof s.keyUp);
  std::memset(s.padDown, 0, sizeof s.padDown);
  std::memset(s.padUp, 0, sizeof s.padUp);
  // The strings and the edits are cleared together, since edits hold offsets into both strings.
  s.text.clear();
  s.pasted.clear();
  s.edits.clear();

  while (!s.queue.empty()) {
    // A reference into the queue, popped only once handled; a return below leaves the event at the
    // front for the next frame.
    const InputEvent& e = s.queue.front();
    using T = InputEvent::Type;
    int k = Index(e.key);
    switch (e.type) {
      case T::PointerDown:
        if (s.wentDown || s.wentUp) return;  // a second transition waits for the next frame
        s.wentDown = s.held = true;
        s.position = e.position;
        break;
      case T::PointerUp:
        if (s.wentDown || s.wentUp) return;  // a press made this frame is released next frame
        s.wentUp = true;
        s.held = false;
        s.position = e.position;
        break;
      case T::PointerMove:
        // Keep this frame's press or release position; the move shows next frame.
        if (s.wentDown || s.wentUp) return;
        s.position = e.position;
        break;
      case T::KeyDown:
        // A repeated press waits, and holds back all events behind it, so two Backspaces take two
        // frames and keep their place among typed text.
        if (s.keyDown[k] || s.keyUp[k]) return;
        s.keyDown[k] = s.keyHeld[k] = true;
        s.edits.push_back({Edit::Kind::Key, e.key, 0, 0});
        break;
      case T::KeyUp:
        // Unlike the pointer, a key may go down and up within one frame: keyDown and keyUp are
        // then both set and keyHeld is false.
        if (s.keyUp[k]) return;
        s.keyUp[k] = true;
        s.keyHeld[k] = false;
        break;
      case T::Text:
        // The range is taken before the text is appended: "ab" then "c" gives [0, 2) and [2, 3).
        s.edits.push_back({Edit::Kind::Text, Key::None, s.text.size(), s.text.size() + e.text.size()});
        s.text += e.text;
        break;
      case T::Paste:
        s.edits.push_back({Edit::Kind::Paste, Key::None, s.pasted.size(), s.pasted.size() + e.text.size()});
        s.pasted += e.text;
        break;
      case T::FocusLost:
        s.focusLost = s.focused;
        s.focused = false;
        break;
      case T::FocusGained:
        // focusLost is left as it is, so a loss and return within one frame still shows as a loss.
        s.focused = true;
        break;
      case T::Minimised:
        s.minimisedNow = !s.minimised;
        s.minimised = true;
        break;
      case T::Restored:
        s.minimised = false;
        break;
      case T::PadDown: {
        int b = PadIndex(e.pad);
        if (s.padDown[b] || s.padUp[b]) return;
        s.padDown[b] = s.padHeld[b] = true;
        break;
      }
      case T::PadUp: {
        int b = PadIndex(e.pad);
        if (s.padUp[b]) return;
        s.padUp[b] = true;
        s.padHeld[b] = false;
        break;
      }
      case T::PadStick:
        // Stick moves never end the frame; the last one taken wins.
        s.stick = e.position;
        break;
    }
    // Runs after the event has changed the state and before it is popped, so a tap must not empty
    // the queue.
    if (s.tap) s.tap(e);
    s.queue.pop_front();
  }
}

void Input::Reset() {
  // Locators and handlers are set up from outside and must outlive the reset; a new State field
  // that should survive has to be carried across here too.
  auto locators = std::move(state().locators);
  auto handler = std::move(state().textInputHandler);
  auto rumble = std::move(state().rumbleHandler);
  auto fullScreen = std::move(state().fullScreenHandler);
  auto tap = std::move(state().tap);
  state() = State();
  state().locators = std::move(locators);
  state().textInputHandler = std::move(handler);
  state().rumbleHandler = std::move(rumble);
  state().fullScreenHandler = std::move(fullScreen);
  state().tap = std::move(tap);
}

void Input::SetTextInputHandler(std::function<void(bool)> handler) { state().textInputHandler = std::move(handler); }

void Input::SetTextInputWanted(bool on) {
  if (state().textInputHandler) state().textInputHandler(on);
}

void Input::SetFullScreenHandler(std::function<void()> handler) { state().fullScreenHandler = std::move(handler); }

void Input::AskFullScreen() {
  if (state().fullScreenHandler) state().fullScreenHandler();
}

void Input::SetTap(std::function<void(const InputEvent&)> tap) { state().tap = std::move(tap); }

void Input::AddLocator(Locator locator) { state().locators.push_back(std::move(locator)); }

void Input::TakeKeys(Key kept) {
  State& s = state();
  // Read before the arrays are wiped, to be put back for the kept key. keyHeld is not touched, so
  // KeyHeld still answers for taken keys.
  const bool down = s.keyDown[Index(kept)], up = s.keyUp[Index(kept)];
  std::fill(std::begin(s.keyDown), std::end(s.keyDown), false);
  std::fill(std::begin(s.keyUp), std::end(s.keyUp), false);
  if (kept != Key::None) {
    s.keyDown[Index(kept)] = down;
    s.keyUp[Index(kept)] = up;
  }
  s.text.clear();
  s.pasted.clear();
  // Text and paste edits must go because their strings were just cleared. With Tab kept, the edits
  // Text, Tab, Backspace shrink to Tab alone.
  std::erase_if(s.edits, [kept](const Edit& e) { return e.kind != Edit::Kind::Key || e.key != kept || kept == Key::None; });
}

void Input::TakeKey(Key k) {
  state().keyDown[Index(k)] = false;
  state().keyUp[Index(k)] = false;
  // Typed text stays, so the offsets in the remaining edits still hold.
  std::erase_if(state().edits, [k](const Edit& e) { return e.kind == Edit::Kind::Key && e.key == k; });
}

std::optional<Vec2> Input::ScreenPointOf(SceneObject& object) {
  // The first locator to give a point wins; one that returns nothing passes the object on.
  for (auto& locate : state().locators) {
    if (auto p = locate(object)) return p;
  }
  Camera* camera = object.GetEngine().MainCamera();
  if (!camera) return std::nullopt;
  auto p = camera->WorldToScreenPoint(object.transform.Position());
  if (!p) return std::nullopt;
  return Vec2{p->x, p->y};
}

}  // namespace qf
