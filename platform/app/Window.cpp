#include "platform/app/Window.h"

#include <SDL.h>
#ifdef __EMSCRIPTEN__
#include <emscripten.h>
#endif

#include "platform/render/Gl.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/app/App.h"
#include "platform/app/ContentPath.h"
#include "platform/app/FramePacer.h"
#include "platform/app/HeadlessDriver.h"
#include "platform/app/Multisampling.h"
#include "platform/app/Offscreen.h"
#include "platform/app/Options.h"
#include "platform/app/Recorder.h"
#include "platform/app/Watching.h"
#include "platform/core/Engine.h"
#include "platform/core/Log.h"
#include "platform/core/SceneObject.h"
#include "platform/input/Gamepad.h"
#include "platform/input/Input.h"
#include "platform/render/PngImage.h"
#include "platform/render/Renderer.h"
#include "platform/store/SettingsStore.h"
#include "platform/ui/InputField.h"
#include "platform/ui/UiSystem.h"

#ifndef QUADFIT_CONTENT_DIR
#define QUADFIT_CONTENT_DIR "content"
#endif
#ifndef QUADFIT_ICON_FILE
#define QUADFIT_ICON_FILE ""
#endif

namespace qf {
namespace {

// A longer stall (a dragged window, a debugger) counts as this much game time.
constexpr double kMaxFrameTime = 0.25;

bool& TextInputWanted() {
  static bool on = false;
  return on;
}

std::function<void(UiDrawList&)>& UiSource() {
  static std::function<void(UiDrawList&)> source;
  return source;
}

Key MapKey(SDL_Keycode k) {
  if (k >= SDLK_a && k <= SDLK_z) return static_cast<Key>(static_cast<int>(Key::A) + (k - SDLK_a));
  if (k >= SDLK_0 && k <= SDLK_9) return static_cast<Key>(static_cast<int>(Key::Num0) + (k - SDLK_0));
  switch (k) {
    // SDL's keypad digits are not in order: 1..9 come before 0.
    case SDLK_KP_0: return Key::Keypad0;
    case SDLK_KP_1: return Key::Keypad1;
    case SDLK_KP_2: return Key::Keypad2;
    case SDLK_KP_3: return Key::Keypad3;
    case SDLK_KP_4: return Key::Keypad4;
    case SDLK_KP_5: return Key::Keypad5;
    case SDLK_KP_6: return Key::Keypad6;
    case SDLK_KP_7: return Key::Keypad7;
    case SDLK_KP_8: return Key::Keypad8;
    case SDLK_KP_9: return Key::Keypad9;
    case SDLK_LEFT: return Key::Left;
    case SDLK_RIGHT: return Key::Right;
    case SDLK_UP: return Key::Up;
    case SDLK_DOWN: return Key::Down;
    case SDLK_ESCAPE: return Key::Escape;
    case SDLK_AC_BACK: return Key::Escape;  // Android's back button
    case SDLK_RETURN: return Key::Return;
    case SDLK_KP_ENTER: return Key::Return;
    case SDLK_SPACE: return Key::Space;
    case SDLK_BACKSPACE: return Key::Backspace;
    case SDLK_TAB: return Key::Tab;
    case SDLK_DELETE: return Key::Delete;
    case SDLK_HOME: return Key::Home;
    case SDLK_END: return Key::End;
    case SDLK_PAUSE: return Key::Pause;
    case SDLK_LSHIFT: return Key::Shift;
    case SDLK_RSHIFT: return Key::Shift;
    default: return Key::None;
  }
}

std::string ContentDir() { return LocateContentDir(QUADFIT_CONTENT_DIR); }

#ifdef __EMSCRIPTEN__
// What the page last said of its screen, in CSS pixels: the safe area's insets and a finger's
// width (quadfit_web_screen).
struct PageScreen {
  double left = 0, top = 0, right = 0, bottom = 0, finger = 0;
  bool changed = false;
};
PageScreen& ThePageScreen() {
  static PageScreen screen;
  return screen;
}
#endif

bool EnvironmentHas(const char* name) {
  const char* value = std::getenv(name);
  return value && *value;
}

#ifndef __EMSCRIPTEN__  // a page has no icon, no swap interval and no display modes to ask
void SetIcon(SDL_Window* window, const std::string& path) {
  PngImage image;
  if (path.empty() || !PngImage::Load(path, image)) return;  // Load logs what went wrong
  SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormatFrom(image.rgba.data(), image.width, image.height, 32,
                                                            image.width * 4, SDL_PIXELFORMAT_RGBA32);
  if (!surface) {
    Log::Error(std::string("window: cannot use the icon ") + path + ": " + SDL_GetError());
    return;
  }
  SDL_SetWindowIcon(window, surface);  // SDL keeps its own copy
  SDL_FreeSurface(surface);
}

// Adaptive vsync (a late frame is shown at once rather than a whole refresh later), else plain
// vsync; false when the driver takes neither.
bool SetVsync() { return SDL_GL_SetSwapInterval(-1) == 0 || SDL_GL_SetSwapInterval(1) == 0; }

// The rate of the display the window is on; 0 when it does not say.
int RefreshRate(SDL_Window* window) {
  SDL_DisplayMode mode{};
  const int display = SDL_GetWindowDisplayIndex(window);
  if (display < 0 || SDL_GetCurrentDisplayMode(display, &mode) != 0) return 0;
  return mode.refresh_rate;
}
#endif

}  // namespace

struct Window::Impl {
  Engine* engine = nullptr;
  SDL_Window* window = nullptr;
  SDL_GLContext context = nullptr;
  std::unique_ptr<Renderer> renderer = std::make_unique<Renderer>();
  SDL_FingerID primaryFinger = 0;
  bool fingerDown = false;
  bool vsync = false;
  int refreshRate = 0;
  bool fullscreen = false;
  bool multisampleAutomatic = false;  // the renderer's multisampling goes once frames miss their budget
  // The window's own place and size, kept while it is full screen.
  Vec2Int windowedPosition, windowedSize;
  bool swallowReturnUp = false;  // the Return of an Alt+Enter: its release is no game key either

  Vec2Int WindowSize() const {
    int w = 0, h = 0;
    SDL_GetWindowSize(window, &w, &h);
    return {w, h};
  }
  void NoteWindowed() {
    if (fullscreen || (SDL_GetWindowFlags(window) & (SDL_WINDOW_FULLSCREEN | SDL_WINDOW_MINIMIZED |
                                                     SDL_WINDOW_MAXIMIZED)) != 0) {
      return;
    }
    SDL_GetWindowPosition(window, &windowedPosition.x, &windowedPosition.y);
    windowedSize = WindowSize();
  }
  void Resized() {
    int w = 0, h = 0;
    SDL_GL_GetDrawableSize(window, &w, &h);
    // A replay keeps its recording's screen (its clicks are in those pixels), drawn to the window.
    if (!Replay::Current().on) engine->SetScreenSize({w, h});
    renderer->SetViewport({w, h});
#ifdef __EMSCRIPTEN__
    // The page speaks in CSS pixels, the canvas in its own; insets round outwards.
    PageScreen& page = ThePageScreen();
    page.changed = false;
    const Vec2Int css = WindowSize();
    const double ratio = css.x > 0 && w > 0 ? static_cast<double>(w) / css.x : 1;
    auto px = [ratio](double v) { return static_cast<int>(std::ceil(std::max(0.0, v) * ratio - 1e-3)); };
    // A replay keeps the screen its recording had; the page's insets reach the game after it.
    if (!Replay::Current().on) {
      engine->SetSafeInsets({px(page.left), px(page.top), px(page.right), px(page.bottom)});
      engine->SetMinTargetSize(static_cast<float>(page.finger * ratio));
    }
#endif
  }
  void Pointer(InputEvent::Type type, Vec2 windowPoint) {
    Input::Queue({type, ToScreen(windowPoint, WindowSize(), engine->ScreenSize()), Key::None, {}});
  }
  void Finger(InputEvent::Type type, const SDL_TouchFingerEvent& f) {
    // Finger positions are fractions of the window.
    Vec2Int s = engine->ScreenSize();
    Input::Queue({type, {f.x * static_cast<float>(s.x), f.y * static_cast<float>(s.y)}, Key::None, {}});
  }
};

Window::Window() : impl_(std::make_unique<Impl>()) {}

Window::~Window() {
  Impl& d = *impl_;
  // The renderer's GL objects go while their context is still current.
  d.renderer.reset();
  Gamepads::Shutdown();
  if (d.context) SDL_GL_DeleteContext(d.context);
  if (d.window) SDL_DestroyWindow(d.window);
  // The video subsystem stays up until exit: quitting it unloads Mesa's driver, and the driver's
  // own leaks at exit could then no longer be told from ours.
}

bool Window::Open(Engine& engine, const Settings& settings) {
  Impl& d = *impl_;
  d.engine = &engine;
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    Log::Error(std::string("cannot start the video: ") + SDL_GetError());
    return false;
  }
  // SDL turns text input on by default; only a focused input field wants it.
  SDL_StopTextInput();
  // Touches are handled as touches; mice from touch are dropped below, and no fake touches.
  SDL_SetHint(SDL_HINT_MOUSE_TOUCH_EVENTS, "0");

#ifdef __EMSCRIPTEN__
  // WebGL2: OpenGL ES 3.0.
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_ES);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 0);
#else
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
#endif
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
  const Uint32 flags = SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI;
#ifdef __EMSCRIPTEN__
  // A page's canvas multisamples only as its context was made: as the player set it, and off
  // when automatic, since the page cannot tell a GPU from a software one beforehand.
  const MultisampleChoice multisample = StoredMultisampling(true);
#else
  // The renderer multisamples into its own framebuffer, chosen once the driver is known.
  const MultisampleChoice multisample{0, false};
#endif
  // Without multisampling rather than no window.
  for (int samples : {multisample.samples, 0}) {
    SDL_GL_SetAttribute(SDL_GL_MULTISAMPLEBUFFERS, samples ? 1 : 0);
    SDL_GL_SetAttribute(SDL_GL_MULTISAMPLESAMPLES, samples);
    const int x = settings.position ? settings.position->x : static_cast<int>(SDL_WINDOWPOS_CENTERED);
    const int y = settings.position ? settings.position->y : static_cast<int>(SDL_WINDOWPOS_CENTERED);
    d.window = SDL_CreateWindow(settings.title.c_str(), x, y, settings.size.x, settings.size.y, flags);
    if (d.window) d.context = SDL_GL_CreateContext(d.window);
    if (d.context) break;
    if (d.window) SDL_DestroyWindow(d.window);
    d.window = nullptr;
    if (samples == 0) break;  // nothing else to try
  }
  if (!d.context) {
    Log::Error(std::string("cannot open an OpenGL 3.3 core window: ") + SDL_GetError());
    return false;
  }
#ifdef __EMSCRIPTEN__
  // The page sizes the canvas (it fills the page, at the device's pixel ratio) and the
  // browser paces the frames; a page has no icon and no place of its own.
  d.vsync = true;
  d.refreshRate = 0;
  d.Resized();
#else
  SetIcon(d.window, settings.iconPath);
  d.windowedSize = settings.size;
  SDL_GetWindowPosition(d.window, &d.windowedPosition.x, &d.windowedPosition.y);
  if (settings.fullscreen) SetFullscreen(true);
  // Without vsync wanted, a driver that refuses to turn it off may still wait: the pacer then
  // watches whether it does, as it does for vsync asked for.
  d.vsync = settings.vsync ? SetVsync() : SDL_GL_SetSwapInterval(0) != 0;
  d.refreshRate = RefreshRate(d.window);
  d.Resized();
#endif
  if (!d.renderer->Init(ContentDir())) return false;
#ifndef __EMSCRIPTEN__
  const std::string driver = d.renderer->DriverName();
  const MultisampleChoice chosen = StoredMultisampling(Renderer::IsSoftwareDriver(driver));
  d.renderer->SetSamples(chosen.samples);
  d.multisampleAutomatic = chosen.automatic && d.renderer->Samples() > 0;
  Log::Info("window: " + driver + ", " +
            (d.renderer->Samples() > 0 ? std::to_string(d.renderer->Samples()) + "x multisampling"
                                       : std::string("no multisampling")) +
            (chosen.automatic ? " (automatic)" : ""));
#endif
  d.renderer->SetUiSource([](UiDrawList& list) {
    if (UiSource()) UiSource()(list);
  });
  SetTextInput(TextInputWanted());
  Gamepads::Init();  // a game without pads still plays
  return true;
}

Renderer& Window::GetRenderer() { return *impl_->renderer; }

Vec2Int Window::DrawableSize() const {
  int w = 0, h = 0;
  SDL_GL_GetDrawableSize(impl_->window, &w, &h);
  return {w, h};
}

Vec2 Window::ToScreen(Vec2 p, Vec2Int windowSize, Vec2Int screenSize) {
  float sx = windowSize.x > 0 ? static_cast<float>(screenSize.x) / windowSize.x : 1.0f;
  float sy = windowSize.y > 0 ? static_cast<float>(screenSize.y) / windowSize.y : 1.0f;
  return {p.x * sx, p.y * sy};
}

namespace {

// While a replay plays, the player's input steers the replay, never the replayed game: true when
// `e` is taken here (Space pauses, 1, 2 and 4 set the speed, Escape leaves).
bool ReplayEvent(const SDL_Event& e, bool& open) {
  Replay& replay = Replay::Current();
  switch (e.type) {
    case SDL_KEYDOWN:
      if (e.key.repeat) return true;
      switch (e.key.keysym.sym) {
        case SDLK_SPACE:
        case SDLK_p: replay.paused = !replay.paused; break;
        case SDLK_1: replay.speed = 1; break;
        case SDLK_2: replay.speed = 2; break;
        case SDLK_4: replay.speed = 4; break;
        case SDLK_ESCAPE:
          open = false;
          Log::Info("replay: left");
          break;
        default: break;
      }
      return true;
    case SDL_KEYUP:
    case SDL_TEXTINPUT:
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
    case SDL_MOUSEMOTION:
    case SDL_FINGERDOWN:
    case SDL_FINGERUP:
    case SDL_FINGERMOTION:
    case SDL_CONTROLLERBUTTONDOWN:
    case SDL_CONTROLLERBUTTONUP:
    case SDL_CONTROLLERAXISMOTION: return true;
    case SDL_WINDOWEVENT:
      // The recording says when the game lost focus; the viewer's window does not.
      return e.window.event == SDL_WINDOWEVENT_FOCUS_LOST || e.window.event == SDL_WINDOWEVENT_FOCUS_GAINED ||
             e.window.event == SDL_WINDOWEVENT_MINIMIZED || e.window.event == SDL_WINDOWEVENT_RESTORED ||
             e.window.event == SDL_WINDOWEVENT_HIDDEN || e.window.event == SDL_WINDOWEVENT_SHOWN;
    default: return false;
  }
}

}  // namespace

bool Window::PollEvents() {
  Impl& d = *impl_;
  using T = InputEvent::Type;
  bool open = true;
  SDL_Event e;
  while (SDL_PollEvent(&e)) {
    // A run watched in the session takes the session's input as it comes (Watching steers by it).
    if (Replay::Current().on && !Replay::Current().inSession && ReplayEvent(e, open)) continue;
    if (Gamepads::HandleEvent(e)) continue;
    switch (e.type) {
      case SDL_QUIT:
        open = false;
        break;
      case SDL_WINDOWEVENT:
        switch (e.window.event) {
          case SDL_WINDOWEVENT_SIZE_CHANGED:
            d.Resized();
            d.NoteWindowed();
            break;
          case SDL_WINDOWEVENT_MOVED: d.NoteWindowed(); break;
          // The game pauses a run on these; the input layer reports them.
          case SDL_WINDOWEVENT_FOCUS_LOST: Input::Queue({T::FocusLost, {}, Key::None, {}}); break;
          case SDL_WINDOWEVENT_FOCUS_GAINED: Input::Queue({T::FocusGained, {}, Key::None, {}}); break;
          case SDL_WINDOWEVENT_MINIMIZED: Input::Queue({T::Minimised, {}, Key::None, {}}); break;
          case SDL_WINDOWEVENT_RESTORED: Input::Queue({T::Restored, {}, Key::None, {}}); break;
#ifdef __EMSCRIPTEN__
          // A browser tab that is hidden is what a minimised window is on the desktop.
          case SDL_WINDOWEVENT_HIDDEN: Input::Queue({T::Minimised, {}, Key::None, {}}); break;
          case SDL_WINDOWEVENT_SHOWN: Input::Queue({T::Restored, {}, Key::None, {}}); break;
#endif
          default: break;
        }
        break;
      case SDL_MOUSEBUTTONDOWN:
      case SDL_MOUSEBUTTONUP:
        // A touch already came as a finger event.
        if (e.button.which == SDL_TOUCH_MOUSEID || e.button.button != SDL_BUTTON_LEFT) break;
        d.Pointer(e.type == SDL_MOUSEBUTTONDOWN ? T::PointerDown : T::PointerUp,
                  {static_cast<float>(e.button.x), static_cast<float>(e.button.y)});
        break;
      case SDL_MOUSEMOTION:
        if (e.motion.which == SDL_TOUCH_MOUSEID) break;
        d.Pointer(T::PointerMove, {static_cast<float>(e.motion.x), static_cast<float>(e.motion.y)});
        break;
      case SDL_FINGERDOWN:
        // The first finger down is the pointer until it lifts; others are ignored.
        if (d.fingerDown) break;
        d.fingerDown = true;
        d.primaryFinger = e.tfinger.fingerId;
        d.Finger(T::PointerDown, e.tfinger);
        break;
      case SDL_FINGERMOTION:
        if (d.fingerDown && e.tfinger.fingerId == d.primaryFinger) d.Finger(T::PointerMove, e.tfinger);
        break;
      case SDL_FINGERUP:
        if (d.fingerDown && e.tfinger.fingerId == d.primaryFinger) {
          d.fingerDown = false;
          d.Finger(T::PointerUp, e.tfinger);
        }
        break;
      case SDL_KEYDOWN:
      case SDL_KEYUP: {
        const SDL_Keycode sym = e.key.keysym.sym;
        const bool enter = sym == SDLK_RETURN || sym == SDLK_KP_ENTER;
        if (e.type == SDL_KEYDOWN && (sym == SDLK_F11 || (enter && (e.key.keysym.mod & KMOD_ALT) != 0))) {
          if (!e.key.repeat) SetFullscreen(!d.fullscreen);
          d.swallowReturnUp = d.swallowReturnUp || enter;
          break;
        }
        if (e.type == SDL_KEYUP && enter && d.swallowReturnUp) {
          d.swallowReturnUp = false;
          break;
        }
        Key k = MapKey(sym);
        // Held keys repeat only for editing a field: Backspace or an arrow held down.
        const bool editing = k == Key::Backspace || k == Key::Delete || k == Key::Left || k == Key::Right;
        if (e.key.repeat && !(editing && TextInputWanted())) break;
        if (k != Key::None) Input::Queue({e.type == SDL_KEYDOWN ? T::KeyDown : T::KeyUp, {}, k, {}});
        // Paste into the field being edited; the clipboard is only read then.
        const bool ctrl = (e.key.keysym.mod & (KMOD_CTRL | KMOD_GUI)) != 0;
        if (e.type == SDL_KEYDOWN && !e.key.repeat && ctrl && e.key.keysym.sym == SDLK_v && TextInputWanted() &&
            SDL_HasClipboardText()) {
          if (char* clip = SDL_GetClipboardText()) {
            Input::QueuePaste(clip);
            SDL_free(clip);
          }
        }
        break;
      }
      case SDL_TEXTINPUT:
        Input::Queue({T::Text, {}, Key::None, e.text.text});
        break;
      default:
        break;
    }
  }
  // Leaving full screen does not always come with a size event: the drawable is the truth.
  bool resized = DrawableSize() != d.engine->ScreenSize();
#ifdef __EMSCRIPTEN__
  resized = resized || ThePageScreen().changed;
#endif
  if (resized && !Replay::Current().on) d.Resized();
  return open;
}

void Window::SetFullscreen(bool on) {
  Impl& d = *impl_;
  if (!d.window) return;
  if (on) d.NoteWindowed();
  // The desktop's own resolution: no mode change, so switching is quick and other windows stay put.
  if (SDL_SetWindowFullscreen(d.window, on ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0) != 0) {
    Log::Error(std::string("window: cannot ") + (on ? "go full screen: " : "leave full screen: ") + SDL_GetError());
    return;
  }
  d.fullscreen = on;
  if (!on) {
    // Back where it was: not every window manager (or none) puts it back by itself.
    SDL_SetWindowSize(d.window, d.windowedSize.x, d.windowedSize.y);
    SDL_SetWindowPosition(d.window, d.windowedPosition.x, d.windowedPosition.y);
  }
  Log::Info(on ? "window: full screen" : "window: windowed");
}

bool Window::Fullscreen() const { return impl_->fullscreen; }

Window::Placement Window::CurrentPlacement() const {
  impl_->NoteWindowed();
  Frame frame;
  // 0 where the window has no frame (no window manager) or SDL cannot tell.
  if (SDL_GetWindowBordersSize(impl_->window, &frame.top, &frame.left, &frame.bottom, &frame.right) != 0) frame = {};
  return {FrameOrigin(impl_->windowedPosition, frame), impl_->windowedSize, impl_->fullscreen, frame};
}

Vec2Int Window::FrameOrigin(Vec2Int client, const Frame& frame) {
  return {client.x - frame.left, client.y - frame.top};
}

namespace {
constexpr const char* kX = "Window.X";
constexpr const char* kY = "Window.Y";
constexpr const char* kWidth = "Window.Width";
constexpr const char* kHeight = "Window.Height";
constexpr const char* kFullscreen = "Window.Fullscreen";
constexpr const char* kFrame[] = {"Window.FrameTop", "Window.FrameLeft", "Window.FrameBottom", "Window.FrameRight"};
}  // namespace

std::optional<Window::Placement> Window::StoredPlacement() {
  const SettingsStore& store = SettingsStore::Current();
  for (const char* key : {kX, kY, kWidth, kHeight}) {
    if (!store.HasKey(key)) return std::nullopt;
  }
  Placement p{{store.GetInt(kX), store.GetInt(kY)},
              {store.GetInt(kWidth), store.GetInt(kHeight)},
              store.GetInt(kFullscreen) != 0,
              {}};
  if (p.size.x < 16 || p.size.y < 16) return std::nullopt;  // not a size a window was ever given
  // Kept from a start before frames were: none. A frame is never negative nor larger than a screen.
  int* sides[] = {&p.frame.top, &p.frame.left, &p.frame.bottom, &p.frame.right};
  for (int i = 0; i < 4; ++i) *sides[i] = store.HasKey(kFrame[i]) ? std::clamp(store.GetInt(kFrame[i]), 0, 1024) : 0;
  return p;
}

void Window::StorePlacement(const Placement& p) {
  SettingsStore& store = SettingsStore::Current();
  store.SetInt(kX, p.position.x);
  store.SetInt(kY, p.position.y);
  store.SetInt(kWidth, p.size.x);
  store.SetInt(kHeight, p.size.y);
  store.SetInt(kFullscreen, p.fullscreen ? 1 : 0);
  const int sides[] = {p.frame.top, p.frame.left, p.frame.bottom, p.frame.right};
  for (int i = 0; i < 4; ++i) store.SetInt(kFrame[i], sides[i]);
}

std::optional<Window::Placement> Window::FitToDisplays(const Placement& wanted, const std::vector<Area>& displays) {
  if (displays.empty()) return std::nullopt;
  // The display it overlaps most (wide arithmetic: a stored value may be anything an int holds).
  const Area* on = nullptr;
  long long best = 0;
  // The frame's outer size: the client area and the frame round it.
  const int fw = wanted.frame.left + wanted.frame.right, fh = wanted.frame.top + wanted.frame.bottom;
  for (const Area& a : displays) {
    const long long w = std::min<long long>(static_cast<long long>(wanted.position.x) + wanted.size.x + fw,
                                            static_cast<long long>(a.x) + a.w) -
                        std::max<long long>(wanted.position.x, a.x);
    const long long h = std::min<long long>(static_cast<long long>(wanted.position.y) + wanted.size.y + fh,
                                            static_cast<long long>(a.y) + a.h) -
                        std::max<long long>(wanted.position.y, a.y);
    if (w > 0 && h > 0 && w * h > best) {
      best = w * h;
      on = &a;
    }
  }
  const Area& a = on ? *on : displays.front();
  Placement p = wanted;
  p.size = {std::clamp(wanted.size.x, 16, std::max(16, a.w - fw)),
            std::clamp(wanted.size.y, 16, std::max(16, a.h - fh))};
  const int outerW = p.size.x + fw, outerH = p.size.y + fh;
  if (on) {
    p.position = {static_cast<int>(std::clamp<long long>(
                      wanted.position.x, a.x, std::max<long long>(a.x, static_cast<long long>(a.x) + a.w - outerW))),
                  static_cast<int>(std::clamp<long long>(
                      wanted.position.y, a.y, std::max<long long>(a.y, static_cast<long long>(a.y) + a.h - outerH)))};
  } else {
    p.position = {a.x + (a.w - outerW) / 2, a.y + (a.h - outerH) / 2};
  }
  return p;
}

void Window::Swap() { SDL_GL_SwapWindow(impl_->window); }

bool Window::SaveScreenshot(const std::string& path) {
  impl_->renderer->SetViewport(DrawableSize());
  return impl_->renderer->SaveScreenshot(path);
}

std::string Window::DisplayProblem() {
  if (!EnvironmentHas("SDL_VIDEODRIVER")) {
    // Left to itself SDL falls back to its offscreen driver, which runs the game unseen at full
    // speed; offer it only the drivers that this environment names a display for.
    std::string drivers;
    if (EnvironmentHas("DISPLAY")) drivers = "x11";
    if (EnvironmentHas("WAYLAND_DISPLAY")) drivers += drivers.empty() ? "wayland" : ",wayland";
    if (drivers.empty()) return kNoDisplay;
    SDL_SetHint(SDL_HINT_VIDEODRIVER, drivers.c_str());
  }
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return kNoDisplay;
  const char* driver = SDL_GetCurrentVideoDriver();
  const bool unseen = driver && (std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0);
  if (unseen && !EnvironmentHas("SDL_VIDEODRIVER")) {
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return kNoDisplay;
  }
  return {};
}

#ifdef __EMSCRIPTEN__
namespace {

// The browser owns the loop: it calls one frame at each of its animation frames, and the page
// stays responsive in between. Everything the frames use lives on past Run's call (which never
// returns: the program's stack is kept, as in an endless loop).
struct BrowserLoop {
  Window* window = nullptr;
  Engine* engine = nullptr;
  ScriptPlayer* player = nullptr;
  double maxSeconds = 0;
  double last = 0;  // ms
  double owed = 0;
  double dt = 0;
  bool drawn = false;
};

BrowserLoop& TheLoop() {
  static BrowserLoop loop;
  return loop;
}

void EndBrowserSession(int status) {
  emscripten_cancel_main_loop();
  TheLoop().engine->RemoveSystem(&TheLoop().window->GetRenderer());
  Log::Info("the session is over (status " + std::to_string(status) + ")");
  // The page learns of it (a test waits for it); the last frame stays on the canvas.
  EM_ASM({ if (Module.onSessionEnd) Module.onSessionEnd($0); }, status);
}

void BrowserFrame(void*) {
  BrowserLoop& l = TheLoop();
  Engine& engine = *l.engine;
  if (l.maxSeconds > 0 && engine.RealTime() + kTimeEpsilon >= l.maxSeconds) return EndBrowserSession(0);
  if (!l.window->PollEvents()) return EndBrowserSession(0);
  int status = 0;
  const int frames = RunSessionFrame(engine, l.player, l.dt, status);
  if (frames < 0) return EndBrowserSession(status);
  if (frames == 0) l.window->GetRenderer().Draw();
  if (!l.drawn) {
    l.drawn = true;
    EM_ASM({ Module.quadfitFirstFrameMs = performance.now(); });  // the page's time to its first frame
  }
  // The browser shows the frame when this returns; the time until the next one is its time.
  const double now = emscripten_get_now();
  l.owed += (now - l.last) / 1000.0;
  l.last = now;
  l.dt = std::clamp(std::round(l.owed * 1e6) / 1e6, 1e-6, kMaxFrameTime);
  l.owed = l.dt < kMaxFrameTime ? l.owed - l.dt : 0;
}

}  // namespace

int Window::Run(const Options& options, ScriptPlayer* player) {
  Impl& d = *impl_;
  d.engine->AddSystem(d.renderer.get());
  Log::Info("window: frames paced by the browser");
  if (!options.screenshotPath.empty()) Log::Error("window: no screenshots in the browser (capture the page instead)");
  BrowserLoop& l = TheLoop();
  l = {this, d.engine, player, options.MaxSecondsInForce(), emscripten_get_now(), 0, std::round(1e6 / 60) / 1e6, false};
  emscripten_set_main_loop_arg(BrowserFrame, nullptr, 0, 1);
  return 0;  // not reached: the browser runs the frames from here on
}
#else
int Window::Run(const Options& options, ScriptPlayer* player) {
  Impl& d = *impl_;
  Engine& engine = *d.engine;
  engine.AddSystem(d.renderer.get());
  const double maxSeconds = options.MaxSecondsInForce();
  const double frequency = static_cast<double>(SDL_GetPerformanceFrequency());
  FramePacer pacer(d.refreshRate, d.vsync);
  const std::string display =
      d.refreshRate > 0 ? std::to_string(d.refreshRate) + " Hz display" : std::string("display rate unknown");
  const std::string limit = std::to_string(std::lround(pacer.Rate())) + " a second";
  Log::Info("window: " + display + (d.vsync ? ", vsync on" : ", no vsync: frames limited to " + limit));
  FrameBudget budget(pacer.Rate() > 0 ? 1.0 / pacer.Rate() : 0.0);
  Uint64 last = SDL_GetPerformanceCounter();
  double dt = std::round(1e6 / 60) / 1e6;
  double owed = 0;  // real time not yet given to the game
  int status = 0;
  bool shot = false;
  while (true) {
    // Real time: a run paused in the background must still end.
    if (maxSeconds > 0 && engine.RealTime() + kTimeEpsilon >= maxSeconds) break;
    if (!PollEvents()) break;  // the close button ends the run normally
    // A replay runs its game frames at its speed, or none while paused (the frame is drawn again).
    const int frames = RunSessionFrame(engine, player, dt, status);
    if (frames < 0) break;
    if (frames == 0) d.renderer->Draw();
    if (!options.screenshotPath.empty() && engine.RealTime() + kTimeEpsilon >= options.screenshotAfter) {
      // The back buffer still holds this frame: read it before the swap.
      status = SaveScreenshot(options.screenshotPath) ? 0 : 1;
      shot = true;
      break;
    }
    Swap();
    const double wait = pacer.AfterSwap(static_cast<double>(SDL_GetPerformanceCounter()) / frequency);
    if (pacer.JustStartedLimiting()) {
      Log::Info("window: vsync does not hold (" + std::to_string(std::lround(pacer.MeasuredRate())) +
                " frames a second); frames limited to " + limit);
    }
    // The limiter's wait: the one sleep in the loop, in place of the swap's wait for the display.
    if (wait > 0) std::this_thread::sleep_for(std::chrono::duration<double>(wait));
    Uint64 now = SDL_GetPerformanceCounter();
    const double frameSeconds = static_cast<double>(now - last) / frequency;
    if (d.multisampleAutomatic && budget.Missed(frameSeconds)) {
      d.multisampleAutomatic = false;
      d.renderer->SetSamples(0);
      Log::Info("window: frames miss the display's pace with multisampling; drawing without it");
    }
    // Whole microseconds of game time a frame (the rest is carried to the next), so that a
    // recording's steps are short; never a frame of no time: a replay's step is more than 0.
    owed += frameSeconds;
    last = now;
    dt = std::clamp(std::round(owed * 1e6) / 1e6, 1e-6, kMaxFrameTime);
    owed = dt < kMaxFrameTime ? owed - dt : 0;  // a longer stall is cut, not caught up
  }
  engine.RemoveSystem(d.renderer.get());
  return options.screenshotPath.empty() || shot ? status : MissedScreenshot(options, status);
}
#endif

void Window::SetTextInput(bool on) {
  TextInputWanted() = on;
#ifdef __EMSCRIPTEN__
  // On a touch screen the page focuses a field of its own, which brings up the on-screen
  // keyboard, and hands its typing back (below).
  EM_ASM({ if (Module.quadfitTextInput) Module.quadfitTextInput($0 != 0); }, on ? 1 : 0);
#endif
  if (!SDL_WasInit(SDL_INIT_VIDEO)) return;
  if (on) SDL_StartTextInput();
  else SDL_StopTextInput();
}

#ifdef __EMSCRIPTEN__
// What the page's field was given: typed text, and the keys that edit or leave a field.
extern "C" EMSCRIPTEN_KEEPALIVE void quadfit_web_text(const char* utf8) {
  if (TextInputWanted() && utf8 && *utf8) Input::Queue({InputEvent::Type::Text, {}, Key::None, utf8});
}

// The page's safe-area insets and a finger's width, in CSS pixels: taken at the next frame.
extern "C" EMSCRIPTEN_KEEPALIVE void quadfit_web_screen(double left, double top, double right, double bottom,
                                                        double finger) {
  ThePageScreen() = {left, top, right, bottom, finger, true};
}

// The controls on screen now and the safe area, in canvas pixels, as JSON: what a test measures.
// {"safe": [x, y, w, h], "controls": [{"name": NAME, "rect": [x, y, w, h]}, ...]}
extern "C" EMSCRIPTEN_KEEPALIVE const char* quadfit_web_controls() {
  static std::string json;
  json = "{\"safe\":";
  auto rect = [](const UiRect& r) {
    return "[" + std::to_string(r.x) + "," + std::to_string(r.y) + "," + std::to_string(r.width) + "," +
           std::to_string(r.height) + "]";
  };
  UiSystem* ui = Engine::HasCurrent() ? UiSystem::Of(Engine::Current()) : nullptr;
  if (!ui) return json.append("null,\"controls\":[]}").c_str();
  const std::vector<UiSystem::Control> controls = ui->Controls();
  json += rect(ui->SafeArea()) + ",\"controls\":[";
  for (size_t i = 0; i < controls.size(); ++i) {
    std::string name;
    for (char c : controls[i].object->Name()) {
      if (c == '"' || c == '\\') name += '\\';
      name += c;
    }
    json += (i ? ",{\"name\":\"" : "{\"name\":\"") + name + "\",\"rect\":" + rect(controls[i].bounds) + "}";
  }
  return json.append("]}").c_str();
}

extern "C" EMSCRIPTEN_KEEPALIVE void quadfit_web_key(const char* name) {
  static const std::pair<const char*, Key> keys[] = {
      {"Backspace", Key::Backspace}, {"Enter", Key::Return}, {"Escape", Key::Escape}, {"Tab", Key::Tab},
      {"ArrowLeft", Key::Left},      {"ArrowRight", Key::Right}, {"Delete", Key::Delete}, {"Home", Key::Home},
      {"End", Key::End}};
  for (const auto& [text, key] : keys) {
    if (std::strcmp(name, text) != 0) continue;
    Input::Queue({InputEvent::Type::KeyDown, {}, key, {}});
    Input::Queue({InputEvent::Type::KeyUp, {}, key, {}});
  }
}
#endif

void Window::SetUiSource(std::function<void(UiDrawList&)> source) { UiSource() = std::move(source); }

#ifdef __EMSCRIPTEN__
void InstallWindow() {
  Window::SetUiSource(CollectUi);
  Input::SetTextInputHandler(Window::SetTextInput);
  Input::SetFullScreenHandler([] {
    EM_ASM({
      if (Module.quadfitFullScreen) Module.quadfitFullScreen();
    });
  });
  // The page is the display; there is no offscreen drawing in the browser (the page itself can be
  // captured), so a headless --screenshot says so.
  SetWindowDriver([](Engine& engine, const Options& options, ScriptPlayer* player) {
    InputField::SetCaretBlinks(true);
    // Lives as long as the page: the browser calls its frames after this returns to it.
    static Window window;
    Window::Settings settings;
    settings.size = options.size;
    if (!window.Open(engine, settings)) return 1;
    return window.Run(options, player);
  });
}
#else
void InstallWindow() {
  Window::SetUiSource(CollectUi);
  Input::SetTextInputHandler(Window::SetTextInput);
  SetFrontEndCheck([](const Options& options) -> std::string {
    if (!options.headless) return Window::DisplayProblem();
    return options.screenshotPath.empty() ? std::string() : OffscreenProblem(options);
  });
  SetOffscreenDriver(RunHeadlessScreenshot);
  SetWindowDriver([](Engine& engine, const Options& options, ScriptPlayer* player) {
    // A screenshot should catch a focused field's caret, not the off half of its blink.
    InputField::SetCaretBlinks(options.screenshotPath.empty());
    Window window;
    Window::Settings settings;
    settings.size = options.size;
    settings.iconPath = LocateIconFile(QUADFIT_ICON_FILE);
    // The place and size the player left the window in, unless this run asks for a size; onto a
    // display that is still there.
    if (auto stored = Window::StoredPlacement(); stored && !options.sizeGiven && SDL_WasInit(SDL_INIT_VIDEO)) {
      std::vector<Window::Area> displays;
      for (int i = 0; i < SDL_GetNumVideoDisplays(); ++i) {
        SDL_Rect r{};
        if (SDL_GetDisplayUsableBounds(i, &r) == 0 && r.w > 0 && r.h > 0) displays.push_back({r.x, r.y, r.w, r.h});
      }
      if (auto fit = Window::FitToDisplays(*stored, displays)) {
        settings.size = fit->size;
        settings.position = fit->position;
        settings.fullscreen = fit->fullscreen;
      }
    }
    if (!window.Open(engine, settings)) return 1;
    int status = window.Run(options, player);
    // Kept once the session is over, so a replay's trace need not hold it.
    const Window::Placement placement = window.CurrentPlacement();
    AtSessionEnd([placement] { Window::StorePlacement(placement); });
    return status;
  });
}

#endif

}  // namespace qf
