#include "profile/PlayingData.h"

#include <algorithm>
#include <cstdint>

#include "platform/core/Engine.h"
#include "platform/core/Log.h"
#include "platform/core/ProcessState.h"
#include "platform/core/SceneObject.h"
#include "platform/core/Utf8.h"
#include "platform/store/SettingsStore.h"
#include "platform/ui/InputField.h"
#include "profile/BestRun.h"
#include "profile/NameRules.h"
#include "profile/ScoreOutbox.h"
#include "profile/Table.h"
#include "progression/ScoringManager.h"
#include "run/Names.h"
#include "run/RunEvents.h"

namespace game {

namespace {
const bool reset = qf::ProcessState::OnReset([] { PlayingData::instance.Reset(); });

}  // namespace

std::string PlayingData::NameOf(std::string_view typed) {
  // The name as the board takes it (what shows nothing left out; empty when nothing shows), less
  // the spaces at its ends.
  const std::string clean = Cell::CleanName(typed);
  size_t begin = clean.size(), end = 0;
  for (size_t at = 0; at < clean.size();) {
    uint32_t cp = 0;
    const size_t n = std::max<size_t>(1, qf::utf8::DecodeAt(std::string_view(clean).substr(at), cp));
    if (!qf::leaderboard::IsSpaceInName(cp)) {
      begin = std::min(begin, at);
      end = at + n;
    }
    at += n;
  }
  return begin < end ? clean.substr(begin, end - begin) : std::string();
}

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

bool PlayingData::SavePlayerName(qf::InputField& inputField) {
  std::string name = NameOf(inputField.GetText());
  if (name.empty()) return false;
  SetPlayerName(name);
  if (nameSaved) nameSaved();
  Save(PlayerName(), BestScore());
  return true;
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
