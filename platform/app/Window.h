#pragma once
// The windowed front end: an SDL2 window with an OpenGL 3.3 core context, its events turned into
// the engine's input events, and the frame loop that runs the game at the display's pace.
// SDL and GL stay inside Window.cpp.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/Math.h"
#include "platform/ui/UiDrawList.h"

namespace qf {

class Engine;
class Renderer;
class ScriptPlayer;
struct Options;

class Window {
 public:
  struct Settings {
    Vec2Int size{540, 960};  // window size, in window units
    std::string title = "Quadfit";
    std::string iconPath;  // a PNG; none when empty
    bool vsync = true;     // else only the frame limiter paces the frames
    std::optional<Vec2Int> position;  // the frame's top left on the desktop; none: centred
    bool fullscreen = false;          // on the desktop's own resolution
  };

  // What the window manager draws round the client area, in window units.
  struct Frame {
    int top = 0, left = 0, bottom = 0, right = 0;
  };
  // Where the window was and how it was, as the settings store keeps it from one start to the next
  // (the size and place are the window's own, not the full screen's, even while full screen).
  // `position` is the frame's top left, the place a new window is asked for (SDL reports the
  // client area's, which lies the frame's top and left inside it); `size` is the client area's.
  struct Placement {
    Vec2Int position;
    Vec2Int size;
    bool fullscreen = false;
    Frame frame;
  };
  // The frame's top left of a window whose client area starts at `client`.
  static Vec2Int FrameOrigin(Vec2Int client, const Frame& frame);
  // The last placement the settings store holds; none when it holds no whole one.
  static std::optional<Placement> StoredPlacement();
  static void StorePlacement(const Placement& placement);
  // `wanted`, frame and all, moved and shrunk onto one of `displays` (usable areas, x y w h): the
  // one it overlaps most, else the first one, where it is centred. None when there is no display.
  struct Area {
    int x = 0, y = 0, w = 0, h = 0;
  };
  static std::optional<Placement> FitToDisplays(const Placement& wanted, const std::vector<Area>& displays);

  Window();
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  // Opens the window, its context and the renderer, and sizes the engine's screen to the
  // drawable; false (and an error line) when SDL or OpenGL cannot.
  bool Open(Engine& engine, const Settings& settings);
  Renderer& GetRenderer();
  Vec2Int DrawableSize() const;
  // Turns pending events into input events; false once the window was asked to close. F11 and
  // Alt+Enter toggle full screen here and never reach the game.
  bool PollEvents();
  void SetFullscreen(bool on);
  bool Fullscreen() const;
  Placement CurrentPlacement() const;
  void Swap();
  // Saves the frame just drawn (call before Swap) as a PNG.
  bool SaveScreenshot(const std::string& path);
  // Runs frames until the window closes, the script ends, the time limit or the screenshot; the
  // exit status. Frames follow the display: vsync where it holds, else a limiter at its rate.
  int Run(const Options& options, ScriptPlayer* player);

  // Before any start-up work: "" when a window can open here, else the message to end with (no
  // DISPLAY or WAYLAND_DISPLAY, SDL's video failing, or only SDL's offscreen or dummy video, which
  // would run unseen). A driver chosen with SDL_VIDEODRIVER is taken as it is. Leaves SDL's video
  // up when it can open.
  static std::string DisplayProblem();
  static constexpr const char* kNoDisplay = "no display (set DISPLAY or use --headless)";

  // A point in window units to the engine's screen pixels (high-DPI drawables are larger).
  static Vec2 ToScreen(Vec2 windowPoint, Vec2Int windowSize, Vec2Int screenSize);

  // Text input (the on-screen keyboard on touch devices, composed text) is on only while an input
  // field has focus; the UI calls this as focus comes and goes.
  static void SetTextInput(bool on);
  // What fills the UI draw list each frame, for the window's renderer.
  static void SetUiSource(std::function<void(UiDrawList&)> source);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Makes the window the game's windowed front end (App's SetWindowDriver).
void InstallWindow();

}  // namespace qf
