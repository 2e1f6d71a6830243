// A run played with a game controller: SDL's virtual joystick stands in for a pad plugged in
// while the menu shows, and its events go through the game's controller code into the game.

#include <SDL.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gameplay/GameManager.h"
#include "platform/core/Engine.h"
#include "platform/input/Gamepad.h"
#include "platform/input/Input.h"
#include "tests/game/GameRun.h"

using namespace game;  // the game's classes, under test

namespace {

using game_run::RunGameScript;
using game_run::RunResult;

// The pad's side of the run: what a player's hands do, frame by frame.
class PadPlayer : public qf::EngineSystem {
 public:
  int rumbles = 0;

  ~PadPlayer() override {
    if (joystick_) SDL_JoystickClose(joystick_);
    if (device_ >= 0) SDL_JoystickDetachVirtual(device_);
  }

  void PollInput() override {
    ++frame_;
    if (frame_ == 20) Plug();
    if (joystick_) Play();
    // The window's event pump, as the game runs it.
    SDL_Event e;
    while (SDL_PollEvent(&e)) qf::Gamepads::HandleEvent(e);
  }

 private:
  static int Rumble(void* self, Uint16 low, Uint16 high) {
    if (low > 0 || high > 0) ++static_cast<PadPlayer*>(self)->rumbles;
    return 0;
  }

  void Plug() {
    SDL_VirtualJoystickDesc desc{};
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
    desc.naxes = SDL_CONTROLLER_AXIS_MAX;
    desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
    desc.name = "test pad";
    desc.userdata = this;
    desc.Rumble = &PadPlayer::Rumble;
    device_ = SDL_JoystickAttachVirtualEx(&desc);
    ASSERT_GE(device_, 0) << SDL_GetError();
    joystick_ = SDL_JoystickOpen(device_);
    ASSERT_NE(joystick_, nullptr) << SDL_GetError();
  }

  void Button(SDL_GameControllerButton b, bool down) { SDL_JoystickSetVirtualButton(joystick_, b, down ? 1 : 0); }
  void Axis(SDL_GameControllerAxis a, Sint16 v) { SDL_JoystickSetVirtualAxis(joystick_, a, v); }

  void Play() {
    // A on the menu: PLAY has the focus, so the run starts.
    if (frame_ == 90) Button(SDL_CONTROLLER_BUTTON_A, true);
    if (frame_ == 93) Button(SDL_CONTROLLER_BUTTON_A, false);
    if (!GameManager::gameIsRunning) return;
    if (runFrame_ == 0) runFrame_ = frame_;
    int t = frame_ - runFrame_;
    // Right shoulder: right-up; left trigger: left-down; the stick up and right: right-up.
    if (t == 20) Button(SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, true);
    if (t == 23) Button(SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, false);
    if (t == 40) Axis(SDL_CONTROLLER_AXIS_TRIGGERLEFT, 32767);
    if (t == 43) Axis(SDL_CONTROLLER_AXIS_TRIGGERLEFT, -32768);
    if (t == 60) {
      Axis(SDL_CONTROLLER_AXIS_LEFTX, 30000);
      Axis(SDL_CONTROLLER_AXIS_LEFTY, -30000);  // SDL's y points down
    }
    // Felt the wrong wall: unplugged.
    if (t > 60 && rumbles > 0) {
      SDL_JoystickClose(joystick_);
      joystick_ = nullptr;
      SDL_JoystickDetachVirtual(device_);
      device_ = -1;
    }
  }

  int frame_ = 0, runFrame_ = 0;
  int device_ = -1;
  SDL_Joystick* joystick_ = nullptr;
};

TEST(GamepadRun, APadPluggedInMidGameStartsAndSteersARunAndFeelsTheWrongWall) {
  ASSERT_TRUE(qf::Gamepads::Init());
  PadPlayer pad;
  RunResult run = RunGameScript("until run_start 10\nuntil wrong_wall 60\nwait 1\n", {},
                                [&pad](qf::Engine& engine) { engine.AddSystem(&pad); });
  EXPECT_EQ(run.status, 0);
  std::vector<std::string> clicks;
  for (auto& r : run.rows) {
    if (r["ev"] == "click") clicks.push_back(r["name"]);
  }
  EXPECT_EQ(clicks, (std::vector<std::string>{"MainMenue", "RightUp", "LeftDown", "RightUp"}));
  EXPECT_EQ(pad.rumbles, 1);
  EXPECT_EQ(qf::Gamepads::Count(), 0);  // unplugged: closed
  qf::Gamepads::Shutdown();
}

}  // namespace
