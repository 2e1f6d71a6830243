#include "platform/app/HeadlessDriver.h"

#include <chrono>
#include <thread>

#include "platform/app/Recorder.h"
#include "platform/app/Watching.h"
#include "platform/core/Engine.h"
#include "platform/core/Log.h"
#include "platform/core/SceneObject.h"
#include "platform/core/Trace.h"
#include "platform/input/Input.h"
#include "platform/net/HttpClient.h"
#include "platform/net/Reachability.h"
#include "platform/ui/RectTransform.h"
#include "platform/ui/UiSystem.h"

namespace qf {

ScriptHooks& ScriptHooks::Current() {
  static ScriptHooks hooks;
  return hooks;
}

ScriptPlayer::ScriptPlayer(Engine& engine, std::vector<ScriptCommand> commands)
    : engine_(engine), commands_(std::move(commands)) {
  listener_ = Trace::AddListener([this](std::string_view ev, const Trace::Fields&) {
    if (active_ && active_->kind == ScriptCommand::Kind::Until && ev == active_->text) seen_ = true;
  });
}

ScriptPlayer::~ScriptPlayer() { Trace::RemoveListener(listener_); }

bool ScriptPlayer::BeforeFrame() {
  using K = ScriptCommand::Kind;
  CheckPendingClicks();
  while (true) {
    if (quit_) return false;
    if (active_) {
      // Real time, which runs through a pause: a script waits out a paused game like a player.
      const double now = engine_.RealTime();
      switch (active_->kind) {
        case K::Wait:
          if (now + kTimeEpsilon < target_) return true;
          break;
        case K::Frames:
          if (framesLeft_ > 0) {
            --framesLeft_;
            return true;
          }
          break;
        case K::Until:
          if (seen_) break;
          if (now + kTimeEpsilon >= target_) {
            Trace::Emit("script_timeout", {{"line", active_->line}});
            Log::Error("script line " + std::to_string(active_->line) + ": no '" + active_->text +
                       "' event within " + std::to_string(active_->seconds) + " s");
            exitStatus_ = 3;
            quit_ = true;
            return false;
          }
          return true;
        default:
          break;
      }
      active_ = nullptr;
    }
    if (next_ >= commands_.size()) {
      // The script is over; let input it queued reach the game first (a press is judged before
      // its release is taken, so every click has been heard by then).
      return Input::HasQueued();
    }
    Execute(commands_[next_++]);
  }
}

void ScriptPlayer::Execute(const ScriptCommand& c) {
  using K = ScriptCommand::Kind;
  using T = InputEvent::Type;
  // What acts on the game directly is recorded as it runs; input is recorded as frames take it.
  Recorder::CommandAll(c);
  switch (c.kind) {
    case K::Wait:
      active_ = &c;
      target_ = engine_.RealTime() + c.seconds;
      break;
    case K::Frames:
      active_ = &c;
      framesLeft_ = c.count;
      if (c.seconds > 0) step_ = c.seconds;
      break;
    case K::Until:
      active_ = &c;
      seen_ = false;
      target_ = engine_.RealTime() + c.seconds;
      break;
    case K::Click:
      Click(c);
      break;
    case K::Tap:
      Input::QueueTap(c.point);
      break;
    case K::Down:
      Input::Queue({T::PointerDown, c.point, Key::None, {}});
      break;
    case K::Move:
      Input::Queue({T::PointerMove, c.point, Key::None, {}});
      break;
    case K::Up:
      Input::Queue({T::PointerUp, c.point, Key::None, {}});
      break;
    case K::Key:
      if (c.flag) Input::Queue({T::KeyDown, {}, Key::Shift, {}});
      Input::QueueKey(c.key);
      if (c.flag) Input::Queue({T::KeyUp, {}, Key::Shift, {}});
      break;
    case K::Pad:
      Input::QueuePadPress(c.pad);
      break;
    case K::PadDown:
    case K::PadUp:
      Input::QueuePad(c.pad, c.kind == K::PadDown);
      break;
    case K::Stick:
      Input::QueueStick(c.point);
      break;
    case K::KeyDown:
      Input::Queue({T::KeyDown, {}, c.key, {}});
      break;
    case K::KeyUp:
      Input::Queue({T::KeyUp, {}, c.key, {}});
      break;
    case K::Paste:
      Input::QueuePaste(c.text);
      break;
    case K::Step:
      step_ = c.seconds;
      break;
    case K::Size:
      // As a window's resize does: the next frame lays out for the new size.
      engine_.SetScreenSize(c.size);
      break;
    case K::Seed:
    case K::Date:
    case K::Scene:
    case K::Setting:
    case K::AdsMode:
    case K::MaxSeconds:
    case K::HttpRecorded:
    case K::LeaderboardUrl:
      break;  // the header's: read before the session starts
    case K::HttpAnswer:
      if (HttpClient::HasCurrent()) {
        HttpReply reply;
        if (c.flag) reply.error = c.body;
        else reply = {static_cast<int>(c.count), c.body, {}};
        HttpClient::Current().Answer(c.text, c.value, std::move(reply));
      }
      break;
    case K::Network:
      Reachability::SetOverride(c.flag ? Reachability::Mode::On : Reachability::Mode::Off);
      break;
    case K::Type:
      Input::Queue({T::Text, {}, Key::None, c.text});
      break;
    case K::Ads:
      if (auto& hook = ScriptHooks::Current().adsReady) hook(c.flag);
      else Log::Error("script line " + std::to_string(c.line) + ": no advertising service to set");
      break;
    case K::AdsNext:
      if (auto& hook = ScriptHooks::Current().adsNext) hook(c.text);
      else Log::Error("script line " + std::to_string(c.line) + ": no advertising service to set");
      break;
    case K::Autoplay:
      if (auto& hook = ScriptHooks::Current().autoplay) hook(c.flag);
      else
        Log::Error("script line " + std::to_string(c.line) +
                   ": autoplay is the game scene's bot, and no game scene has loaded yet");
      break;
    case K::Dump:
      Trace::EmitState();
      break;
    case K::Quit:
      quit_ = true;
      break;
    case K::Focus:
      Input::Queue({c.flag ? T::FocusGained : T::FocusLost, {}, Key::None, {}});
      break;
    case K::Minimise:
      Input::Queue({T::Minimised, {}, Key::None, {}});
      break;
    case K::Restore:
      Input::Queue({T::Restored, {}, Key::None, {}});
      break;
  }
}

void ScriptPlayer::Click(const ScriptCommand& c) {
  if (std::optional<Vec2> control = Watching::ControlPoint(c.text, engine_)) {
    // A replay's control, drawn over the replayed game and no object of it.
    Input::QueueTap(*control);
    return;
  }
  SceneObject* target = engine_.Find(c.text);
  if (!target) return ClickMissed(c.text, c.line, "not found");
  UiSystem* ui = UiSystem::Of(engine_);
  bool widget = target->GetComponent<RectTransform>() != nullptr;
  std::string why;
  std::optional<Vec2> point;
  if (widget) {
    if (ui) point = ui->PlaceOf(*target, why);
    else why = "no user interface";
  } else {
    // A 3D object is pressed where the main camera sees it.
    point = Input::ScreenPointOf(*target);
    if (point && !engine_.OnScreen(*point)) point.reset();
    if (!point) why = "off screen";
  }
  if (!point) return ClickMissed(c.text, c.line, why);
  // Whether the press reaches the object is told by the frame that takes it: the screen may
  // still move (a slide, a pop) before then.
  if (ui) {
    unsigned expected = ui->PressCount() + 1 + static_cast<unsigned>(pendingClicks_.size());
    pendingClicks_.push_back({Ref<SceneObject>(target), c.text, c.line, expected, widget});
  }
  Input::QueueTap(*point);
}

void ScriptPlayer::CheckPendingClicks() {
  UiSystem* ui = UiSystem::Of(engine_);
  if (!ui) {
    pendingClicks_.clear();
    return;
  }
  while (!pendingClicks_.empty() && ui->PressCount() >= pendingClicks_.front().press) {
    PendingClick p = std::move(pendingClicks_.front());
    pendingClicks_.pop_front();
    SceneObject* target = p.target.Get();
    if (!target || ui->PressCount() != p.press) continue;  // gone, or the record has moved on
    UiSystem::Target hit = ui->LastPress().Get();
    std::string why;
    if (p.widget ? !UiSystem::Reaches(hit, *target, why) : hit.Widget()) {
      if (!p.widget) why = "covered by " + hit.object->Name();
      ClickMissed(p.name, p.line, why);
    }
  }
}

void ScriptPlayer::ClickMissed(const std::string& name, int line, const std::string& reason) {
  Trace::Emit("click_missed", {{"name", name}, {"reason", reason}});
  Log::Error("script line " + std::to_string(line) + ": click " + name + " hit nothing (" + reason + ")");
  if (strict_) {
    exitStatus_ = 4;
    quit_ = true;
  }
}

int RunHeadless(Engine& engine, double frameRate, double maxSeconds, ScriptPlayer* player) {
  const double dt = 1.0 / frameRate;
  while (true) {
    if (maxSeconds > 0 && engine.RealTime() + kTimeEpsilon >= maxSeconds) return 0;
    int status = 0;
    if (RunSessionFrame(engine, player, dt, status) < 0) return status;
    // A reply comes in wall-clock time: while an exchange is out, frames go at most at about ten
    // thousand a second (as fast as headless frames went before they got cheap), so a script that
    // waits ten game seconds for a server's answer still gives the server some 60 ms.
    if (HttpClient::HasCurrent() && HttpClient::Current().ActiveCount() > 0) {
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
  }
}

}  // namespace qf
