#include "profile/PlayingData.h"

#include <algorithm>

#include "platform/core/Engine.h"
#include "platform/core/Log.h"
#include "platform/core/ProcessState.h"
#include "platform/core/SceneObject.h"
#include "platform/store/SettingsStore.h"
#include "platform/ui/InputField.h"
#include "profile/BestRun.h"
#include "profile/ScoreOutbox.h"
#include "progression/ScoringManager.h"
#include "run/Names.h"
#include "run/RunEvents.h"

namespace game {

namespace {
const bool reset = qf::ProcessState::OnReset([] { PlayingData::instance.Reset(); });
}  // namespace

bool PlayingData::PlayerNameSaved() { return !PlayerName().empty(); }

int PlayingData::BestScore() {
  if (!qf::Engine::HasCurrent()) return 0;
  qf::SceneObject* controller = qf::Engine::Current().FindWithTag(names::kControllerTag);
  ScoringManager* scoring = controller ? controller->GetComponent<ScoringManager>() : nullptr;
  return scoring ? scoring->BestScore() : 0;
}

void PlayingData::OnRunEnded(const RunEnded& ended) {
  BestRun::RunEnded(ended.score, ended.previousBest, ended.shape);
  // The upload belongs to the program's outbox, not to this scene, so the reload never waits
  // for it and never cuts it off.
  if (ended.lostForGood) Save(PlayerName(), ended.best);
}

void PlayingData::OnCreate() {
  (void)reset;
  instance = this;
}

void PlayingData::SavePlayerName(qf::InputField& inputField) {
  std::string text = inputField.GetText();
  if (text.empty()) return;
  SetPlayerName(text);
  if (nameSaved) nameSaved();
  Save(PlayerName(), BestScore());
}

void PlayingData::Save(const std::string& name, int /*score*/) {
  if (ID().empty()) {
    PostUser(name, BestScore());
  } else {
    PutUser(name, BestScore());
  }
}

namespace {
void Queue(ScoreOutbox::Kind kind, const std::string& name, int score) {
  if (ScoreOutbox* outbox = ScoreOutbox::Current()) {
    outbox->Queue(kind, name, score);
  } else {
    qf::Log::Error("leaderboard: no score outbox runs; the upload is dropped");
  }
}
}  // namespace

void PlayingData::PostUser(const std::string& name, int score) { Queue(ScoreOutbox::Kind::Create, name, score); }

void PlayingData::PutUser(const std::string& name, int score) { Queue(ScoreOutbox::Kind::Update, name, score); }

}  // namespace game
