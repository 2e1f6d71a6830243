#include "platform/app/Watching.h"

#include <algorithm>
#include <array>
#include <memory>
#include <utility>
#include <vector>

#include "platform/ads/AdsService.h"
#include "platform/app/App.h"
#include "platform/app/HeadlessDriver.h"
#include "platform/app/Recorder.h"
#include "platform/app/Script.h"
#include "platform/core/Engine.h"
#include "platform/core/Log.h"
#include "platform/core/ProcessState.h"
#include "platform/core/Random.h"
#include "platform/core/Trace.h"
#include "platform/input/Input.h"
#include "platform/net/HttpClient.h"
#include "platform/net/Reachability.h"
#include "platform/store/SettingsStore.h"
#include "platform/ui/UiDrawList.h"

namespace qf {
namespace {

using Control = Watching::Control;
constexpr int kControls = static_cast<int>(Control::Count);

// A replay in the session: what it plays on, and what it gives back to the player afterwards.
struct Playing {
  std::unique_ptr<ScriptPlayer> player;
  SettingsStore store;  // in memory only
  std::unique_ptr<HttpClient> http;
  std::unique_ptr<AdsService> ads;
  SettingsStore* playerStore = nullptr;
  std::string playerScene;
  Vec2Int playerSize;
  Vec2Int replaySize;  // the recording's screen: its clicks are in its pixels, whatever the window does
  Reachability::Mode reachability = Reachability::Mode::Auto;
  uint64_t nextSeed = 0;
  double playerTime = 0;  // the session's game time when the replay began
  std::function<void(bool)> adsReady;
  std::function<void(std::string_view)> adsNext;
  int pressed = -1;  // the control a press went down on
  bool leave = false;
};

std::optional<Watching::Host>& TheHost() {
  static std::optional<Watching::Host> host;
  return host;
}

std::optional<ScriptParse>& Asked() {
  static std::optional<ScriptParse> asked;
  return asked;
}

std::unique_ptr<Playing>& Now() {
  static std::unique_ptr<Playing> now;
  return now;
}

bool returning = false;

// The session's trace keeps counting the session's time while the replay's clock runs from zero.
void TraceClock(Engine& engine, double base) {
  Trace::SetClock([&engine, base] { return base + engine.Time(); }, [&engine] { return engine.FrameCount(); });
}

// The texts the draw list points into.
std::string markText;
std::array<std::string, kControls> controlTexts;

AdsService::Mode AdsModeNamed(const std::string& name) {
  return name == "screen"  ? AdsService::Mode::Screen
         : name == "skip"  ? AdsService::Mode::Skip
         : name == "fail"  ? AdsService::Mode::Fail
         : name == "never" ? AdsService::Mode::Never
                           : AdsService::Mode::Finish;
}

void Begin(Engine& engine) {
  ScriptParse run = std::move(*Asked());
  Asked().reset();
  const Watching::Host& host = *TheHost();
  auto p = std::make_unique<Playing>();
  p->playerStore = &SettingsStore::Current();
  p->playerScene = engine.CurrentScene().Name();
  p->playerSize = engine.ScreenSize();
  p->reachability = Reachability::Override();
  // The session goes on afterwards from a seed of its own sequence, so it stays reproducible.
  p->nextSeed = Random::Next();
  p->adsReady = ScriptHooks::Current().adsReady;
  p->adsNext = ScriptHooks::Current().adsNext;
  Trace::Emit("replay", {{"seed", run.header.seed.value_or(0)}});
  Log::Info("replay: the player's session waits while a recorded run plays");
  if (host.suspendRecording) host.suspendRecording();

  // As a fresh process would start the recorded session, on its own store and services.
  engine.UnloadSceneNow();
  ProcessState::Reset();
  Input::Reset();
  Reachability::SetOverride(p->reachability);
  Trace::SetOutput(nullptr);  // the settings it started from are no part of what it did
  for (const ScriptHeader::Setting& s : run.header.settings) {
    if (s.isText) p->store.SetString(s.key, s.text);
    else p->store.SetInt(s.key, s.number);
  }
  Trace::SetOutput(host.trace);
  SettingsStore::SetCurrent(&p->store);
  p->http = std::make_unique<HttpClient>();
  if (run.header.httpRecorded) p->http->ReplayAnswers();
  engine.AddSystem(p->http.get());
  p->ads = std::make_unique<AdsService>(AdsModeNamed(run.header.adsMode));
  engine.AddSystem(p->ads.get());
  AdsService* ads = p->ads.get();
  ScriptHooks::Current().adsReady = [ads](bool ready) { ads->SetReady(ready); };
  ScriptHooks::Current().adsNext = [ads](std::string_view result) {
    ads->SetNextResult(result == "finished"  ? AdResult::Finished
                       : result == "skipped" ? AdResult::Skipped
                                             : AdResult::Failed);
  };
  Random::Seed(run.header.seed.value_or(0));
  p->playerTime = engine.Time();
  engine.SetGameTime(0);
  TraceClock(engine, p->playerTime);
  if (run.header.size) engine.SetScreenSize(*run.header.size);
  p->replaySize = engine.ScreenSize();
  Replay::Current() = Replay{true, 1, false, true};
  if (host.restart) host.restart(engine);
  p->player = std::make_unique<ScriptPlayer>(engine, std::move(run.commands));
  Playing& playing = *p;
  Now() = std::move(p);
  const bool loaded = run.header.scene.empty() ? engine.LoadSceneNow(0) : engine.LoadSceneNow(run.header.scene);
  if (!loaded) playing.leave = true;
}

// Gives the engine back to the player's session; `reload`: its scene comes back too.
void End(Engine& engine, const std::string& reason, bool reload) {
  std::unique_ptr<Playing> p = std::move(Now());
  const Watching::Host& host = *TheHost();
  p->player.reset();
  engine.UnloadSceneNow();
  ProcessState::Reset();
  Input::Reset();
  ScriptHooks::Current().adsReady = p->adsReady;
  ScriptHooks::Current().adsNext = p->adsNext;
  engine.RemoveSystem(p->ads.get());
  p->ads.reset();
  engine.RemoveSystem(p->http.get());
  p->http.reset();  // its exchanges end unanswered
  SettingsStore::SetCurrent(p->playerStore);
  Reachability::SetOverride(p->reachability);
  engine.SetScreenSize(p->playerSize);
  Random::Seed(p->nextSeed);
  engine.SetGameTime(p->playerTime + engine.Time());
  TraceClock(engine, 0);
  Replay::Current() = Replay{};
  Trace::Emit("replay_end", {{"reason", reason}});
  Log::Info("replay: " + reason + "; back to the player's session");
  if (!reload) return;
  if (host.restart) host.restart(engine);
  if (host.resumeRecording) host.resumeRecording(p->nextSeed, p->playerScene);
  returning = true;
  engine.LoadSceneNow(p->playerScene);
}

void Press(Playing& p, Control c) {
  Replay& replay = Replay::Current();
  Trace::Emit("click", {{"name", Watching::ControlName(c)}});
  switch (c) {
    case Control::Pause: replay.paused = !replay.paused; break;
    case Control::Speed: replay.speed = replay.speed >= 4 ? 1 : replay.speed * 2; break;
    case Control::Leave: p.leave = true; break;
    case Control::Count: break;
  }
}

Watching::Area AreaOn(Control c, const Engine& engine) {
  return Watching::ControlArea(c, engine.ScreenSize(), engine.SafeInsets(), engine.MinTargetSize());
}

int ControlAt(Vec2 point, const Engine& engine) {
  for (int i = 0; i < kControls; ++i) {
    if (AreaOn(static_cast<Control>(i), engine).Holds(point)) return i;
  }
  return -1;
}

// The session's input this frame, which steers the replay: a press and release on one control,
// or a key (Space or P pauses, 1, 2 and 4 set the speed, Escape leaves).
void Steer(Playing& p, const Engine& engine) {
  Replay& replay = Replay::Current();
  Input::TakeQueued([&](const InputEvent& e) {
    switch (e.type) {
      case InputEvent::Type::PointerDown: p.pressed = ControlAt(e.position, engine); break;
      case InputEvent::Type::PointerUp: {
        const int at = ControlAt(e.position, engine);
        if (at >= 0 && at == p.pressed) Press(p, static_cast<Control>(at));
        p.pressed = -1;
        break;
      }
      case InputEvent::Type::KeyDown:
        switch (e.key) {
          case Key::Space:
          case Key::P:
          case Key::Pause: replay.paused = !replay.paused; break;
          case Key::Num1:
          case Key::Keypad1: replay.speed = 1; break;
          case Key::Num2:
          case Key::Keypad2: replay.speed = 2; break;
          case Key::Num4:
          case Key::Keypad4: replay.speed = 4; break;
          case Key::Escape: p.leave = true; break;
          default: break;
        }
        break;
      default: break;
    }
  });
}

}  // namespace

void Watching::SetHost(Host host) { TheHost() = std::move(host); }

void Watching::ClearHost() {
  Asked().reset();
  returning = false;
  TheHost().reset();
}

std::string Watching::Watch(std::string recording) {
  if (!TheHost()) return "this session cannot play a run";
  if (Active()) return "a run is playing already";
  const std::string first = recording.substr(0, recording.find('\n'));
  if (TheHost()->problem) {
    std::string problem = TheHost()->problem(first);
    if (!problem.empty()) return problem;
  }
  ScriptParse run = ParseScript(recording, "the run");
  if (!run.error.empty()) return run.error;
  Asked() = std::move(run);
  return "";
}

bool Watching::Active() { return Asked().has_value() || Now() != nullptr; }

bool Watching::Returning() { return returning; }

const char* Watching::ControlName(Control c) {
  switch (c) {
    case Control::Pause: return "ReplayPause";
    case Control::Speed: return "ReplaySpeed";
    case Control::Leave: return "ReplayLeave";
    case Control::Count: break;
  }
  return "";
}

// A row at the foot of the screen, which the game leaves empty: pause, the mark, speed, leave.
// Squares of 6.5 % of the height (some 60 pixels on a phone's portrait screen) or a finger's,
// whichever is more, with the mark centred; a row that would leave the safe area moves into it,
// and one wider than it shrinks to fit.
namespace {

struct Row {
  float side, gap, markHalf, x, y;  // (x, y): the mark's centre
};

Row RowOn(Vec2Int screen, const Engine::Insets& safe, float minSide) {
  const float w = static_cast<float>(screen.x), h = static_cast<float>(screen.y);
  Row r{std::max(h * 0.065f, minSide), h * 0.01f, h * 0.09f, w / 2, h * 0.955f};
  const float left = static_cast<float>(safe.left), right = w - static_cast<float>(safe.right);
  const float width = 2 * r.markHalf + 3 * r.gap + 3 * r.side;
  if (width > right - left && right > left) {
    const float scale = (right - left) / width;
    r.side *= scale;
    r.gap *= scale;
    r.markHalf *= scale;
  }
  const float before = r.markHalf + r.gap + r.side, after = r.markHalf + 2 * r.gap + 2 * r.side;
  r.x = std::max(left + before, std::min(r.x, right - after));
  const float bottom = std::min(h * 0.9875f, h - static_cast<float>(safe.bottom));
  if (r.y + r.side / 2 > bottom) r.y = bottom - r.side / 2;
  return r;
}

}  // namespace

Watching::Area Watching::ControlArea(Control c, Vec2Int screen, const Engine::Insets& safe, float minSide) {
  const Row r = RowOn(screen, safe, minSide);
  float left = 0;
  switch (c) {
    case Control::Pause: left = r.x - r.markHalf - r.gap - r.side; break;
    case Control::Speed: left = r.x + r.markHalf + r.gap; break;
    case Control::Leave: left = r.x + r.markHalf + 2 * r.gap + r.side; break;
    case Control::Count: break;
  }
  return {{left, r.y - r.side / 2}, {left + r.side, r.y + r.side / 2}};
}

std::optional<Vec2> Watching::ControlPoint(std::string_view name, const Engine& engine) {
  if (!Now()) return std::nullopt;
  for (int i = 0; i < kControls; ++i) {
    const auto c = static_cast<Control>(i);
    if (name != ControlName(c)) continue;
    const Area a = AreaOn(c, engine);
    return Vec2{(a.min.x + a.max.x) / 2, (a.min.y + a.max.y) / 2};
  }
  return std::nullopt;
}

void Watching::Collect(UiDrawList& list, const Engine& engine) {
  const Replay& replay = Replay::Current();
  if (!replay.on) return;
  // Drawn over the game, outside its widgets: the replayed game neither sees nor lays it out.
  markText = replay.paused      ? "REPLAY  paused"
             : replay.speed > 1 ? "REPLAY  " + std::to_string(replay.speed) + "x"
                                : "REPLAY";
  const Row row = RowOn(engine.ScreenSize(), engine.SafeInsets(), engine.MinTargetSize());
  auto box = [&](Vec2 min, Vec2 max, std::string_view text, Color textColor) {
    UiDrawItem back;
    back.min = min;
    back.max = max;
    back.color = {0, 0, 0, 0.55f};
    back.cornerRadius = row.markHalf * (0.008f / 0.09f);
    list.items.push_back(back);
    UiDrawItem label;
    label.kind = UiDrawItem::Kind::Text;
    label.min = min;
    label.max = max;
    label.color = textColor;
    label.text = text;
    label.fontSize = row.markHalf * (0.024f / 0.09f);
    label.bold = true;
    list.items.push_back(label);
  };
  // As tall as the controls, so that "REPLAY  paused" has room for its two lines.
  box({row.x - row.markHalf, row.y - row.side / 2}, {row.x + row.markHalf, row.y + row.side / 2}, markText,
      {1, 0.3f, 0.3f, 1});
  if (!Now()) return;  // a --watch replay is steered by keys alone
  controlTexts[static_cast<int>(Control::Pause)] = replay.paused ? "\u25B6" : "II";
  controlTexts[static_cast<int>(Control::Speed)] = std::to_string(replay.speed >= 4 ? 1 : replay.speed * 2) + "x";
  controlTexts[static_cast<int>(Control::Leave)] = "\u2715";
  for (int i = 0; i < kControls; ++i) {
    const Area a = AreaOn(static_cast<Control>(i), engine);
    box(a.min, a.max, controlTexts[static_cast<size_t>(i)], {1, 1, 1, 1});
  }
}

int RunSessionFrame(Engine& engine, ScriptPlayer* player, double dt, int& status) {
  if (Asked() && !Now() && TheHost()) Begin(engine);
  Replay& replay = Replay::Current();
  if (!Now()) {
    // A --watch replay runs its game frames at its speed, or none while paused.
    const int frames = replay.on ? (replay.paused ? 0 : replay.speed) : 1;
    for (int i = 0; i < frames; ++i) {
      if (player && !player->BeforeFrame()) {
        status = player->ExitStatus();
        return -1;
      }
      RunRecordedFrame(engine, player && player->Step() > 0 ? player->Step() : dt);
      returning = false;
    }
    return frames;
  }
  Playing& p = *Now();
  // The session's own script goes on; what it feeds steers the replay.
  if (player && !player->BeforeFrame()) {
    status = player->ExitStatus();
    End(engine, "the session ended", false);
    return -1;
  }
  if (engine.ScreenSize() != p.replaySize) {
    // The session's screen changed: it gets that size back after the replay.
    p.playerSize = engine.ScreenSize();
    engine.SetScreenSize(p.replaySize);
  }
  Steer(p, engine);
  if (p.leave) {
    End(engine, "left", true);
    return 0;
  }
  const int frames = replay.paused ? 0 : replay.speed;
  for (int i = 0; i < frames; ++i) {
    if (!p.player->BeforeFrame()) {
      End(engine, p.player->ExitStatus() == 0 ? "finished" : "failed", true);
      return i;
    }
    engine.RunFrame(p.player->Step() > 0 ? p.player->Step() : dt);
    p.replaySize = engine.ScreenSize();
  }
  if (frames == 0) engine.PassRealTime(dt);
  return frames;
}

}  // namespace qf
