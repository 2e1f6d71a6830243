#include "platform/ads/AdsService.h"

#include "platform/ads/AdScreen.h"
#include "platform/core/Log.h"
#include "platform/core/SceneObject.h"
#include "platform/core/Trace.h"

namespace qf {
namespace {
AdsService* current = nullptr;
}  // namespace

const char* AdResultName(AdResult r) {
  switch (r) {
    case AdResult::Failed: return "failed";
    case AdResult::Skipped: return "skipped";
    case AdResult::Finished: return "finished";
  }
  return "failed";
}

AdsService::AdsService(Mode mode) : mode_(mode), previous_(current) {
  ready_ = mode != Mode::Never;
  current = this;
}

AdsService::~AdsService() {
  if (current == this) current = previous_;
}

AdsService* AdsService::Current() { return current; }

void AdsService::Initialize(std::string gameId) {
  gameId_ = std::move(gameId);
  Log::Info("ads: initialised with game " + gameId_);
}

bool AdsService::IsReady() const { return ready_ && !callback_; }

void AdsService::Show(std::string placement, std::function<void(AdResult)> callback) {
  if (callback_) {
    // One advert at a time: a second request fails at once, like a busy service.
    if (callback) callback(AdResult::Failed);
    return;
  }
  callback_ = std::move(callback);
  Log::Info("ads: showing \"" + placement + "\"");
  if (!next_.empty()) {
    pending_ = next_.front();
    next_.pop_front();
  } else if (mode_ == Mode::Screen) {
    OpenScreen();
    return;
  } else {
    pending_ = mode_ == Mode::Finish ? AdResult::Finished : mode_ == Mode::Skip ? AdResult::Skipped : AdResult::Failed;
  }
  decidedFrame_ = Engine::HasCurrent() ? Engine::Current().FrameCount() : 0;
}

void AdsService::OpenScreen() {
  if (!Engine::HasCurrent()) {
    pending_ = AdResult::Failed;
    return;
  }
  screen_ = &AdScreen::Open(Engine::Current(), *this, kAdSeconds);
}

void AdsService::ScreenClosed(bool early) {
  screen_.Reset();
  pending_ = early ? AdResult::Skipped : AdResult::Finished;
  decidedFrame_ = Engine::HasCurrent() ? Engine::Current().FrameCount() : 0;
}

void AdsService::Update() {
  // Report in a later frame than the one that decided, as a service's callback would come.
  if (!pending_ || !Engine::HasCurrent() || Engine::Current().FrameCount() <= decidedFrame_) return;
  AdResult r = *pending_;
  pending_.reset();
  Report(r);
}

void AdsService::Report(AdResult result) {
  auto callback = std::move(callback_);
  callback_ = nullptr;
  Trace::Emit("ad_result", {{"result", AdResultName(result)}});
  if (callback) callback(result);
}

void AdsService::SceneUnloading() {
  // The callback belongs to the scene that asked; a reload drops the advert unreported.
  callback_ = nullptr;
  pending_.reset();
  screen_.Reset();
}

}  // namespace qf
