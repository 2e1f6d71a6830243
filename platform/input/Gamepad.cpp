/*
 * Turns SDL controller events into queued game input. HandleEvent sorts them by type: device
 * events open or close entries in one shared list of pads, buttons go through MapButton to Press,
 * and axes go through Axis, which queues the left stick and treats the triggers as buttons. Init
 * must succeed before events are taken, and Shutdown closes the remaining pads and allows a later
 * Init.
 */
#include "platform/input/Gamepad.h"

#include <SDL.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/Log.h"
#include "platform/input/Input.h"

namespace qf {
namespace {

// Past this the stick counts as moved, and a trigger as pulled; back under the lower value it
// is at rest again, so a pad's noise about the edge does not repeat presses.
constexpr float kStickDeadZone = 0.25f;
// A trigger pressed at 0.5 stays held while it wobbles at 0.4 and is released at 0.3.
constexpr float kTriggerDown = 0.5f, kTriggerUp = 0.3f;

// An open controller and what was last heard from it. The id is SDL's instance id, which stays
// with the pad while it is connected, unlike a device index. The handle is closed by Close or
// Shutdown, and the stick values are kept as they were before the dead zone.
struct Pad {
  SDL_GameController* controller = nullptr;
  SDL_JoystickID id = -1;
  std::array<bool, static_cast<int>(PadButton::Count)> held{};
  float stickX = 0, stickY = 0;
};

struct Pads {
  bool started = false;
  std::vector<Pad> open;
};

Pads& State() {
  static Pads pads;
  return pads;
}

// Triggers are absent because SDL reports them as axes; a button not listed here is ignored.
std::optional<PadButton> MapButton(Uint8 b) {
  switch (b) {
    case SDL_CONTROLLER_BUTTON_A: return PadButton::A;
    case SDL_CONTROLLER_BUTTON_B: return PadButton::B;
    case SDL_CONTROLLER_BUTTON_X: return PadButton::X;
    case SDL_CONTROLLER_BUTTON_Y: return PadButton::Y;
    case SDL_CONTROLLER_BUTTON_BACK: return PadButton::Back;
    case SDL_CONTROLLER_BUTTON_START: return PadButton::Start;
    case SDL_CONTROLLER_BUTTON_LEFTSTICK: return PadButton::LeftStick;
    case SDL_CONTROLLER_BUTTON_RIGHTSTICK: return PadButton::RightStick;
    case SDL_CONTROLLER_BUTTON_LEFTSHOULDER: return PadButton::LeftShoulder;
    case SDL_CONTROLLER_BUTTON_RIGHTSHOULDER: return PadButton::RightShoulder;
    case SDL_CONTROLLER_BUTTON_DPAD_UP: return PadButton::DpadUp;
    case SDL_CONTROLLER_BUTTON_DPAD_DOWN: return PadButton::DpadDown;
    case SDL_CONTROLLER_BUTTON_DPAD_LEFT: return PadButton::DpadLeft;
    case SDL_CONTROLLER_BUTTON_DPAD_RIGHT: return PadButton::DpadRight;
    default: return std::nullopt;
  }
}

// The pointer goes into the list's storage, so it must not be kept across an Open or Close.
Pad* Find(SDL_JoystickID id) {
  for (Pad& p : State().open) {
    if (p.id == id) return &p;
  }
  return nullptr;
}

// Queues changes only. Held state belongs to the pad, so two pads pressing the same button queue
// two presses.
void Press(Pad& pad, PadButton b, bool down) {
  bool& held = pad.held[static_cast<int>(b)];
  if (held == down) return;
  held = down;
  Input::QueuePad(b, down);
}

void Open(int deviceIndex) {
  if (!SDL_IsGameController(deviceIndex)) return;
  // The instance id is looked up before opening, so a repeated report is dropped without taking a
  // second handle.
  SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(deviceIndex);
  if (Find(id)) return;  // SDL reports a pad plugged in before Init both ways
  SDL_GameController* c = SDL_GameControllerOpen(deviceIndex);
  if (!c) {
    Log::Error(std::string("gamepad: cannot open a controller: ") + SDL_GetError());
    return;
  }
  const char* name = SDL_GameControllerName(c);
  Log::Info(std::string("gamepad: ") + (name ? name : "a controller") + " connected");
  State().open.push_back({c, SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(c)), {}, 0, 0});
}

void Close(SDL_JoystickID id) {
  auto& open = State().open;
  auto it = std::find_if(open.begin(), open.end(), [id](const Pad& p) { return p.id == id; });
  if (it == open.end()) return;
  // What it held is let go, so no button stays down for ever.
  for (int b = 0; b < static_cast<int>(PadButton::Count); ++b) Press(*it, static_cast<PadButton>(b), false);
  // The stored values are from before the dead zone, so a slightly off-centre stick also queues a
  // centring here.
  if (it->stickX != 0 || it->stickY != 0) Input::QueueStick({0, 0});
  // The entry holds the handle, so it is closed before the entry is erased.
  SDL_GameControllerClose(it->controller);
  open.erase(it);
  Log::Info("gamepad: a controller disconnected");
}

void Axis(Pad& pad, Uint8 axis, Sint16 raw) {
  // The raw range is lopsided: -32768 / 32767 falls just below -1 and is clamped.
  float v = std::max(-1.0f, static_cast<float>(raw) / 32767.0f);
  switch (axis) {
    case SDL_CONTROLLER_AXIS_LEFTX:
    case SDL_CONTROLLER_AXIS_LEFTY: {
      // SDL's y points down; the game's stick points up.
      (axis == SDL_CONTROLLER_AXIS_LEFTX ? pad.stickX : pad.stickY) = axis == SDL_CONTROLLER_AXIS_LEFTX ? v : -v;
      // Copies are zeroed, not the stored values, because an event brings one axis and the next
      // needs the other's true position. The zone is round: 0.2 on both axes has length 0.28 and
      // passes, though either alone would not.
      float x = pad.stickX, y = pad.stickY;
      if (x * x + y * y < kStickDeadZone * kStickDeadZone) x = y = 0;
      Input::QueueStick({x, y});
      break;
    }
    case SDL_CONTROLLER_AXIS_TRIGGERLEFT:
    case SDL_CONTROLLER_AXIS_TRIGGERRIGHT: {
      PadButton b = axis == SDL_CONTROLLER_AXIS_TRIGGERLEFT ? PadButton::LeftTrigger : PadButton::RightTrigger;
      // The held state picks the threshold, so between the two limits nothing is queued.
      bool held = pad.held[static_cast<int>(b)];
      if (!held && v >= kTriggerDown) Press(pad, b, true);
      else if (held && v <= kTriggerUp) Press(pad, b, false);
      break;
    }
    default: break;
  }
}

}  // namespace

// Opens no pads itself; they arrive as device-added events through HandleEvent. A repeated call
// returns early, so SDL's count of subsystem starts stays matched by the one quit in Shutdown.
bool Gamepads::Init() {
  Pads& s = State();
  if (s.started) return true;
  if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER | SDL_INIT_JOYSTICK) != 0) {
    Log::Error(std::string("gamepad: no controller support: ") + SDL_GetError());
    return false;
  }
  s.started = true;
  Input::SetRumbleHandler([](float strength, int ms) {
    // Expects strength in 0..1, as a larger product would not fit 16 bits; 0.5 gives 32767 for
    // both motors.
    auto motor = static_cast<Uint16>(strength * 0xFFFF);
    // A pad without a motor says so by failing; that is no error.
    for (Pad& p : State().open) SDL_GameControllerRumble(p.controller, motor, motor, static_cast<Uint32>(ms));
  });
  return true;
}

void Gamepads::Shutdown() {
  Pads& s = State();
  if (!s.started) return;
  // Controllers are closed while the subsystem is still running, since quitting it ends their
  // handles' use.
  for (Pad& p : s.open) SDL_GameControllerClose(p.controller);
  s.open.clear();
  Input::SetRumbleHandler(nullptr);
  SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER | SDL_INIT_JOYSTICK);
  s.started = false;
}

// True means the event was a controller event and is dealt with, even if its pad is not open or
// its button has no mapping.
bool Gamepads::HandleEvent(const SDL_Event& e) {
  if (!State().started) return false;
  switch (e.type) {
    // The same field means different things: a device index when a pad is added, an instance id
    // when it is removed.
    case SDL_CONTROLLERDEVICEADDED: Open(e.cdevice.which); return true;
    case SDL_CONTROLLERDEVICEREMOVED: Close(e.cdevice.which); return true;
    case SDL_CONTROLLERBUTTONDOWN:
    case SDL_CONTROLLERBUTTONUP:
      if (Pad* p = Find(e.cbutton.which)) {
        if (auto b = MapButton(e.cbutton.button)) Press(*p, *b, e.type == SDL_CONTROLLERBUTTONDOWN);
      }
      return true;
    case SDL_CONTROLLERAXISMOTION:
      if (Pad* p = Find(e.caxis.which)) Axis(*p, e.caxis.axis, e.caxis.value);
      return true;
    default: return false;
  }
}

int Gamepads::Count() { return static_cast<int>(State().open.size()); }

}  // namespace qf
