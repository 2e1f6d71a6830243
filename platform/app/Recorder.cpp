#include "platform/app/Recorder.h"

#include <charconv>
#include <cmath>
#include <variant>

#include "platform/app/Script.h"
#include "platform/core/CharConv.h"
#include "platform/core/Engine.h"
#include "platform/core/Log.h"
#include "platform/input/Input.h"
#include "platform/store/SettingsStore.h"

namespace qf {
namespace {

Recorder* active = nullptr;

// A key that a setting line can carry: one word of printable characters.
bool PlainKey(std::string_view key) {
  if (key.empty()) return false;
  for (unsigned char c : key) {
    if (c <= ' ' || c == 0x7f) return false;
  }
  return true;
}

}  // namespace

Recorder::~Recorder() { Close(); }

Recorder* Recorder::Active() { return active; }

bool Recorder::Open(const std::string& path, const Start& start, const SettingsStore& store) {
  Close();
  file_ = std::fopen(path.c_str(), "wb");
  if (!file_) {
    Log::Error("cannot write the recording " + path);
    return false;
  }
  path_ = path;
  pending_.reserve(4096);
  head_.reserve(256);
  framesLine_.reserve(64);
  framesStep_.reserve(32);
  std::string head = "# Quadfit session: replay with quadfit --headless --script " + path + "\n";
  if (!start.note.empty()) head += "# " + start.note + "\n";
  head += "seed " + std::to_string(start.seed) + "\n";
  if (!start.scene.empty()) head += "scene " + start.scene + "\n";
  head += "size " + std::to_string(start.size.x) + "x" + std::to_string(start.size.y) + "\n";
  size_ = start.size;
  head += "max-seconds ";
  AppendNumber(head, start.maxSeconds);
  head += "\n";
  if (!start.adsMode.empty()) head += "ads mode " + start.adsMode + "\n";
  store.ForEach([&](const std::string& key, const std::variant<int, std::string>& value) {
    if (!PlainKey(key)) {
      Log::Error("recording: the setting '" + key + "' has no one-word key; left out");
      return;
    }
    head += "setting " + key + " ";
    if (SettingsStore::IsSecret(key)) {
      // A stand-in of the same kind keeps the replay on the same paths; the credential stays home.
      head += std::holds_alternative<int>(value) ? "0" : QuoteText("(secret)");
    } else {
      head += std::holds_alternative<int>(value) ? std::to_string(std::get<int>(value))
                                                 : QuoteText(std::get<std::string>(value));
    }
    head += "\n";
  });
  if (start.autoplay) head += start.autoplayRuns ? "autoplay runs\n" : "autoplay on\n";
  Write(head);
  std::fflush(file_);
  active = this;
  Input::SetTap([this](const InputEvent& e) { Took(e); });
  Log::Info("recording the session to " + path);
  return true;
}

void Recorder::Close() {
  if (!file_) return;
  if (active == this) {
    active = nullptr;
    Input::SetTap(nullptr);
  }
  // Commands after the last frame (a closing `dump`) still count; input that no frame took does not,
  // and is not there.
  if (!pending_.empty()) {
    std::fseek(file_, 0, SEEK_END);
    Write(pending_);
    pending_.clear();
  }
  std::fclose(file_);
  file_ = nullptr;
}

void Recorder::Write(const std::string& text) {
  if (failed_ || std::fwrite(text.data(), 1, text.size(), file_) == text.size()) return;
  failed_ = true;
  Log::Error("recording: cannot write to " + path_ + "; the recording stops here");
}

void Recorder::AppendNumber(std::string& to, double value) {
  // The shortest text that reads back as the very same double.
  char buffer[32];
  auto r = ToChars(buffer, buffer + sizeof buffer, value);
  to.append(buffer, r.ptr);
}

void Recorder::AppendPoint(std::string_view command, Vec2 p) {
  pending_ += command;
  pending_ += ' ';
  AppendNumber(pending_, p.x);
  pending_ += ' ';
  AppendNumber(pending_, p.y);
  pending_ += '\n';
}

void Recorder::Command(const ScriptCommand& c) {
  if (!file_) return;
  using K = ScriptCommand::Kind;
  lastMoveAt_ = lastKeyDownAt_ = std::string::npos;
  switch (c.kind) {
    case K::Ads: pending_ += c.flag ? "ads ready\n" : "ads notready\n"; break;
    case K::AdsNext: pending_ += "ads next " + c.text + "\n"; break;
    case K::Autoplay: pending_ += "autoplay " + c.text + "\n"; break;
    case K::Dump: pending_ += "dump\n"; break;
    default: break;
  }
}

void Recorder::Took(const InputEvent& e) {
  if (!file_) return;
  using T = InputEvent::Type;
  const size_t at = pending_.size();
  switch (e.type) {
    case T::PointerDown: AppendPoint("down", e.position); break;
    case T::PointerUp: AppendPoint("up", e.position); break;
    case T::PointerMove:
      // Only the last of a run of moves shows in the frame: the earlier ones need no line.
      if (lastMoveAt_ != std::string::npos) {
        pending_.resize(lastMoveAt_);
        AppendPoint("move", e.position);
        lastKeyDownAt_ = std::string::npos;
        return;
      }
      AppendPoint("move", e.position);
      lastMoveAt_ = at;
      lastKeyDownAt_ = std::string::npos;
      return;
    case T::KeyDown:
      pending_ += "keydown ";
      pending_ += KeyName(e.key);
      pending_ += '\n';
      lastMoveAt_ = std::string::npos;
      lastKeyDownAt_ = at;
      lastKeyDown_ = static_cast<int>(e.key);
      return;
    case T::KeyUp:
      if (lastKeyDownAt_ != std::string::npos && lastKeyDown_ == static_cast<int>(e.key)) {
        pending_.resize(lastKeyDownAt_);
        pending_ += "key ";
      } else {
        pending_ += "keyup ";
      }
      pending_ += KeyName(e.key);
      pending_ += '\n';
      break;
    case T::Text: {
      // A script line cannot hold a line break or other control bytes; text input has none.
      pending_ += "type ";
      size_t dropped = 0;
      for (char ch : e.text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7f) ++dropped;
        else pending_ += ch;
      }
      pending_ += '\n';
      if (dropped) Log::Error("recording: typed text had control characters; left out");
      break;
    }
    case T::Paste: pending_ += "paste " + QuoteText(e.text) + "\n"; break;
    case T::FocusLost: pending_ += "focus lost\n"; break;
    case T::FocusGained: pending_ += "focus gained\n"; break;
    case T::Minimised: pending_ += "minimise\n"; break;
    case T::Restored: pending_ += "restore\n"; break;
    case T::PadDown:
    case T::PadUp:
      pending_ += e.type == T::PadDown ? "pad down " : "pad up ";
      pending_ += PadButtonName(e.pad);
      pending_ += '\n';
      break;
    case T::PadStick: AppendPoint("stick", e.position); break;
  }
  lastMoveAt_ = lastKeyDownAt_ = std::string::npos;
}

void Recorder::Frame(double dt, Vec2Int screen) {
  if (!file_ || failed_) return;
  // The frame's size comes first, then what it took, then the frame itself with its step when
  // that changed: `frames N S` counts N frames of S seconds.
  head_.clear();
  if (screen.x != size_.x || screen.y != size_.y) {
    head_ += "size ";
    AppendNumber(head_, screen.x);
    head_ += 'x';
    AppendNumber(head_, screen.y);
    head_ += '\n';
    size_ = screen;
  }
  const bool sameStep = dt == step_;
  if (sameStep && head_.empty() && pending_.empty() && framesAt_ >= 0) {
    // An idle frame: the last line counts one more, rewritten where it stands. The new line is
    // never shorter, so nothing of the old one is left behind.
    ++framesCount_;
    std::fseek(file_, framesAt_, SEEK_SET);
  } else {
    Write(head_);
    Write(pending_);
    framesAt_ = std::ftell(file_);
    framesCount_ = 1;
    framesStep_.clear();
    if (!sameStep) {
      framesStep_ += ' ';
      AppendNumber(framesStep_, dt);
      step_ = dt;
    }
  }
  framesLine_.assign("frames ");
  AppendNumber(framesLine_, static_cast<double>(framesCount_));
  framesLine_ += framesStep_;
  framesLine_ += '\n';
  Write(framesLine_);
  std::fflush(file_);
  pending_.clear();
  lastMoveAt_ = lastKeyDownAt_ = std::string::npos;
}

void RunRecordedFrame(Engine& engine, double dt) {
  Recorder* r = Recorder::Active();
  const Vec2Int size = engine.ScreenSize();
  engine.RunFrame(dt);
  if (r) r->Frame(dt, size);
}

}  // namespace qf
