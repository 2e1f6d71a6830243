#pragma once
// Game controllers through SDL's game controller interface: pads plugged in at start or later are
// opened, unplugged ones closed, and their buttons, triggers and left stick go into Input as pad
// events. Input::Rumble reaches every open pad that has a motor.

union SDL_Event;

namespace qf {

class Gamepads {
 public:
  // Starts SDL's game controller subsystem (with its joystick one); false, logged, when it cannot.
  // SDL reports the pads already plugged in as added, so they open through HandleEvent too.
  static bool Init();
  // Closes the pads and stops the subsystem.
  static void Shutdown();
  // Takes a pad's event (added, removed, button, axis); false for any other event.
  static bool HandleEvent(const SDL_Event& e);
  // Pads open now.
  static int Count();
};

}  // namespace qf
