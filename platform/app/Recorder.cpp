#include "platform/app/Recorder.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <variant>

#include <nlohmann/json.hpp>

#include "platform/app/Options.h"
#include "platform/app/Script.h"
#include "platform/core/CharConv.h"
#include "platform/core/Engine.h"
#include "platform/core/Log.h"
#include "platform/core/Utf8.h"
#include "platform/input/Input.h"
#include "platform/net/HttpClient.h"
#include "platform/net/Reachability.h"
#include "platform/store/SettingsStore.h"

namespace qf {
namespace {

// The open recorders in opening order; the input tap feeds each.
constexpr int kMaxOpen = 2;
Recorder* open[kMaxOpen] = {};
Recorder* session = nullptr;

void TapAll(const InputEvent& e) {
  for (Recorder* r : open) {
    if (r) r->Took(e);
  }
}

void AnswerAll(const HttpRequest& request, const std::string& url, const HttpReply& reply) {
  for (Recorder* r : open) {
    if (r) r->Answered(request, url, reply);
  }
}

void ReachedAll(bool reachable) {
  for (Recorder* r : open) {
    if (r) r->Reached(reachable);
  }
}

bool ValidUtf8(std::string_view s) {
  uint32_t cp = 0;
  for (size_t at = 0; at < s.size();) {
    const size_t n = utf8::DecodeAt(s.substr(at), cp);
    if (!n) return false;
    at += n;
  }
  return true;
}

// The reply as a recording may show it: the credential it names, and the request's own, as zeros
// of their length (a stand-in of the same form keeps the replay on the session's paths).
std::string Redacted(const HttpRequest& request, std::string body) {
  auto zero = [&body](const std::string& secret) {
    if (secret.empty()) return true;
    const std::string quoted = "\"" + secret + "\"";
    bool found = false;
    for (size_t at = body.find(quoted); at != std::string::npos; at = body.find(quoted, at + quoted.size())) {
      body.replace(at + 1, secret.size(), std::string(secret.size(), '0'));
      found = true;
    }
    return found;
  };
  zero(request.secret);
  if (request.replySecret.empty()) return body;
  nlohmann::json j = nlohmann::json::parse(body, nullptr, false);
  if (!j.is_object()) return body;
  auto member = j.find(request.replySecret);
  if (member == j.end() || !member->is_string()) return body;
  const std::string secret = member->get<std::string>();
  if (!zero(secret)) {
    // Written with escapes: the reply is written anew around its stand-in.
    *member = std::string(secret.size(), '0');
    body = j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
  return body;
}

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

Recorder* Recorder::Active() {
  for (Recorder* r : open) {
    if (r) return r;
  }
  return nullptr;
}

Recorder* Recorder::Session() { return session; }
void Recorder::SetSession(Recorder* recorder) { session = recorder; }

void Recorder::CommandAll(const ScriptCommand& command) {
  for (Recorder* r : open) {
    if (r) r->Command(command);
  }
}

std::string Recorder::Header(const std::string& path, const Start& start, const SettingsStore& store) {
  std::string head = "# Quadfit session: replay with quadfit --headless --script " + path + "\n";
  head += "seed " + std::to_string(start.seed) + "\n";
  if (start.date) head += "date " + UtcTimeText(*start.date) + "\n";
  if (!start.scene.empty()) head += "scene " + start.scene + "\n";
  head += "size " + std::to_string(start.size.x) + "x" + std::to_string(start.size.y) + "\n";
  size_ = start.size;
  head += "max-seconds ";
  AppendNumber(head, start.maxSeconds);
  head += "\n";
  if (!start.adsMode.empty()) head += "ads mode " + start.adsMode + "\n";
  // The exchanges follow as `http` lines where they ended; the address is only what the trace shows.
  head += "http recorded\n";
  if (!start.leaderboardUrl.empty()) head += "leaderboard-url " + QuoteText(start.leaderboardUrl) + "\n";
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
  return head;
}

void Recorder::Activate() {
  failed_ = false;
  framesAt_ = -1;
  framesCount_ = 0;
  step_ = 0;
  reachable_ = -1;
  pending_.reserve(4096);
  head_.reserve(256);
  framesLine_.reserve(64);
  framesStep_.reserve(32);
  bool placed = false;
  for (Recorder*& r : open) {
    if (!r && !placed) {
      r = this;
      placed = true;
    }
  }
  if (!placed) Log::Error("recording: too many recordings at once; this one takes no input");
  Input::SetTap(TapAll);
  HttpClient::SetEndTap(AnswerAll);
  Reachability::SetAnswerTap(ReachedAll);
}

bool Recorder::Open(const std::string& path, const Start& start, const SettingsStore& store) {
  Close();
  fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd_ < 0) {
    Log::Error("cannot write the recording " + path + ": " + std::strerror(errno));
    return false;
  }
  path_ = path;
  writeAt_ = end_ = whole_ = 0;
  writeFailed_ = false;
  Activate();
  Write(Header(path, start, store));
  if (!failed_) whole_ = end_;
  Log::Info("recording the session to " + path);
  return true;
}

void Recorder::OpenInMemory(const Start& start, const SettingsStore& store, size_t maxBytes) {
  Close();
  inMemory_ = true;
  path_ = "(memory)";
  memoryLimit_ = maxBytes;
  memory_.clear();
  memory_.reserve(maxBytes);
  Activate();
  Write(Header("FILE", start, store));
}

void Recorder::Close() {
  if (!IsOpen()) return;
  bool others = false;
  for (Recorder*& r : open) {
    if (r == this) r = nullptr;
    else if (r) others = true;
  }
  if (!others) {
    Input::SetTap(nullptr);
    HttpClient::SetEndTap(nullptr);
    Reachability::SetAnswerTap(nullptr);
  }
  if (session == this) session = nullptr;
  // Commands after the last frame (a closing `dump`) still count; input that no frame took does not,
  // and is not there.
  if (!pending_.empty()) {
    SeekTo(-1);
    Write(pending_);
    pending_.clear();
  }
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  inMemory_ = false;
  afterFrame_.clear();
}

void Recorder::SeekTo(long at) {
  if (fd_ >= 0) {
    writeAt_ = at < 0 ? end_ : at;
  } else if (at >= 0 && static_cast<size_t>(at) <= memory_.size()) {
    // Only ever back to the last line, which the next write replaces whole.
    memory_.resize(static_cast<size_t>(at));
  }
}

long Recorder::Position() const { return fd_ >= 0 ? writeAt_ : static_cast<long>(memory_.size()); }

void Recorder::Write(const std::string& text) {
  if (failed_) return;
  if (inMemory_) {
    if (memory_.size() + text.size() <= memoryLimit_) {
      memory_ += text;
      return;
    }
    failed_ = true;
    Log::Info("recording: the session is over " + std::to_string(memoryLimit_) + " bytes; it is kept no further");
    return;
  }
  const char* p = text.data();
  size_t left = text.size();
  while (left > 0) {
    const ssize_t n = ::pwrite(fd_, p, left, writeAt_);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int error = n < 0 ? errno : ENOSPC;
      failed_ = writeFailed_ = true;
      // A cut line would not parse: the file goes back to its last whole frame, which replays.
      if (::ftruncate(fd_, whole_) == 0) end_ = whole_;
      Log::Error("recording: cannot write to " + path_ + " (" + std::strerror(error) +
                 "); it ends at its last whole frame");
      return;
    }
    p += n;
    left -= static_cast<size_t>(n);
    writeAt_ += n;
  }
  end_ = std::max(end_, writeAt_);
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
  if (!IsOpen()) return;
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
  if (!IsOpen()) return;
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

void Recorder::Answered(const HttpRequest& request, const std::string& url, const HttpReply& reply) {
  if (!IsOpen()) return;
  pending_ += "http ";
  pending_ += request.method;
  pending_ += ' ';
  pending_ += QuoteText(url);
  if (!reply.status) {
    pending_ += " failed ";
    pending_ += QuoteText(reply.error);
  } else {
    pending_ += ' ';
    pending_ += std::to_string(*reply.status);
    const std::string body = Redacted(request, reply.body);
    if (ValidUtf8(body)) {
      pending_ += ' ';
      pending_ += QuoteText(body);
    } else {
      // A quoted text holds UTF-8 only; these bytes must come back as they came.
      static constexpr char kHex[] = "0123456789abcdef";
      pending_ += " hex ";
      for (unsigned char c : body) {
        pending_ += kHex[c >> 4];
        pending_ += kHex[c & 15];
      }
    }
  }
  pending_ += '\n';
  lastMoveAt_ = lastKeyDownAt_ = std::string::npos;
}

void Recorder::Reached(bool reachable) {
  if (!IsOpen() || reachable_ == static_cast<int>(reachable)) return;
  reachable_ = reachable;
  pending_ += reachable ? "network on\n" : "network off\n";
  lastMoveAt_ = lastKeyDownAt_ = std::string::npos;
}

void Recorder::Frame(double dt, Vec2Int screen) {
  if (!IsOpen()) return;
  if (failed_) {
    // Stopped: what the frames take goes nowhere, and must not pile up.
    pending_.clear();
    return;
  }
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
  // In memory the whole frame fits or none of it is written: what is kept ends on a whole frame.
  // (A frames line is well under 64 bytes.)
  if (inMemory_ && memory_.size() + head_.size() + pending_.size() + 64 > memoryLimit_) {
    failed_ = true;
    pending_.clear();
    Log::Info("recording: the session is over " + std::to_string(memoryLimit_) + " bytes; it is kept no further");
    return;
  }
  if (sameStep && head_.empty() && pending_.empty() && framesAt_ >= 0) {
    // An idle frame: the last line counts one more, rewritten where it stands. The new line is
    // never shorter, so nothing of the old one is left behind.
    ++framesCount_;
    whole_ = framesAt_;  // the line being rewritten is whole no more until it is written
    SeekTo(framesAt_);
  } else {
    Write(head_);
    Write(pending_);
    framesAt_ = Position();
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
  if (!failed_) whole_ = end_;
  pending_.clear();
  lastMoveAt_ = lastKeyDownAt_ = std::string::npos;
  if (!afterFrame_.empty()) {
    auto tasks = std::move(afterFrame_);
    afterFrame_.clear();
    for (auto& task : tasks) task(*this);
  }
}

void RunRecordedFrame(Engine& engine, double dt) {
  const Vec2Int size = engine.ScreenSize();
  engine.RunFrame(dt);
  for (Recorder* r : open) {
    if (r) r->Frame(dt, size);
  }
}

}  // namespace qf
