/*
 * Polls the advert service once a frame until it is ready, then shows a video and routes its
 * outcome. ShowAd raises the in-progress flag and HandleShowResult lowers it, so the flag spans
 * both the wait and the showing. A finished video goes to LosingManager, any other result to
 * ReviveCounter.
 */
#include "gameplay/AdsManager.h"

#include "gameplay/LosingManager.h"
#include "gameplay/ReviveCounter.h"
#include "platform/core/Engine.h"
#include "platform/core/Log.h"
#include "platform/core/SceneObject.h"

namespace game {

void AdsManager::OnStart() {
  losingManager = Object().GetComponent<LosingManager>();
  if (qf::AdsService* ads = qf::AdsService::Current()) ads->Initialize(androidGameId);
}

void AdsManager::ShowAd() {
  // One advert at a time: a second press while one is awaited or shown would revive twice.
  if (adInProgress_) return;
  adInProgress_ = true;
  StartTask(WaitAndShow());
}

qf::FrameTask AdsManager::WaitAndShow() {
  for (;;) {
    qf::AdsService* ads = qf::AdsService::Current();
    if (ads && ads->IsReady()) break;
    co_await qf::EndOfFrame();
  }
  // The result may arrive after this component is gone, so the callback holds a handle and checks
  // it first.
  qf::Ref<AdsManager> self(this);
  qf::AdsService::Current()->Show("video", [self](qf::AdResult r) {
    if (AdsManager* m = self.Get(); m && !m->IsDestroyed()) m->HandleShowResult(r);
  });
}

void AdsManager::HandleShowResult(qf::AdResult result) {
  adInProgress_ = false;
  if (result == qf::AdResult::Finished) {
    qf::Log::Info("ad finished");
    if (LosingManager* l = losingManager.Get()) l->AdFinished();
  } else {
    qf::Log::Info("skipped");
    if (ReviveCounter* c = reviveCounter.Get()) c->Continue();
  }
}

}  // namespace game
