#pragma once
// The rewarded-video advertising service. The stand-in either shows its own advert screen (a
// full-screen panel that plays for five seconds; closing it early skips) or, for headless runs,
// scripted results. Results reach the callback on the main thread, in a later frame, as a real
// service's would.

#include <deque>
#include <functional>
#include <optional>
#include <string>

#include "platform/core/Engine.h"
#include "platform/core/Handle.h"

namespace qf {

enum class AdResult { Failed = 0, Skipped = 1, Finished = 2 };

const char* AdResultName(AdResult r);  // "failed", "skipped", "finished"

class AdsService : public EngineSystem {
 public:
  enum class Mode { Screen, Finish, Skip, Fail, Never };

  explicit AdsService(Mode mode);
  ~AdsService() override;
  AdsService(const AdsService&) = delete;
  AdsService& operator=(const AdsService&) = delete;

  // The service the game uses: the newest one alive (none: adverts are never ready).
  static AdsService* Current();

  void Initialize(std::string gameId);
  const std::string& GameId() const { return gameId_; }
  bool IsReady() const;
  // Shows the advert of `placement`; `callback` gets the result once.
  void Show(std::string placement, std::function<void(AdResult)> callback);
  bool Showing() const { return static_cast<bool>(callback_); }

  // The script's `ads ready|notready` and `ads next ...`.
  void SetReady(bool ready) { ready_ = ready; }
  void SetNextResult(AdResult result) { next_.push_back(result); }

  // The stand-in screen's length and what the player did with it.
  static constexpr double kAdSeconds = 5;
  void ScreenClosed(bool early);

  void Update() override;
  void SceneUnloading() override;

 private:
  void Report(AdResult result);
  void OpenScreen();

  Mode mode_;
  AdsService* previous_;
  std::string gameId_;
  bool ready_ = true;
  std::deque<AdResult> next_;
  std::function<void(AdResult)> callback_;
  std::optional<AdResult> pending_;  // decided, reported in the next update
  long long decidedFrame_ = -1;
  Ref<SceneObject> screen_;
};

}  // namespace qf
