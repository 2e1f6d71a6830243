#pragma once
// Connects the revive screen to the rewarded-video service: shows an advert on request and turns
// its result into the revive or the countdown's resumption.

#include <string>

#include "platform/ads/AdsService.h"
#include "platform/core/Component.h"
#include "platform/core/Handle.h"

namespace game {

class LosingManager;
class ReviveCounter;

class AdsManager : public qf::Component {
 public:
  qf::Ref<ReviveCounter> reviveCounter;
  qf::Ref<LosingManager> losingManager;
  // The service's game identifiers, one a platform; the Android one is used.
  std::string androidGameId = "3698145";
  std::string iosGameId = "3698144";

  void ShowAd();
  void HandleShowResult(qf::AdResult result);
  // An advert is being waited for or shown.
  bool AdInProgress() const { return adInProgress_; }

 protected:
  void OnStart() override;

 private:
  qf::FrameTask WaitAndShow();
  bool adInProgress_ = false;  // an advert is being waited for or shown: a second press waits
};

}  // namespace game
