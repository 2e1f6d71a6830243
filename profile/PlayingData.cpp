#include "profile/PlayingData.h"

#include "platform/core/Engine.h"
#include "platform/core/Log.h"
#include "platform/core/ProcessState.h"
#include "platform/core/SceneObject.h"
#include "platform/store/SettingsStore.h"
#include "platform/ui/InputField.h"
#include "profile/ScoreOutbox.h"
#include "progression/ScoringManager.h"

namespace {
const bool reset = qf::ProcessState::OnReset([] { PlayingData::instance.Reset(); });
}  // namespace

bool PlayingData::PlayerNameSaved() { return !PlayerName().empty(); }

int PlayingData::BestScore() {
  if (!qf::Engine::HasCurrent()) return 0;
  qf::SceneObject* controller = qf::Engine::Current().FindWithTag("GameController");
  ScoringManager* scoring = controller ? controller->GetComponent<ScoringManager>() : nullptr;
  return scoring ? scoring->BestScore() : 0;
}

std::string PlayingData::ID() { return qf::SettingsStore::Current().GetString("ID"); }
void PlayingData::SetID(const std::string& id) { qf::SettingsStore::Current().SetString("ID", id); }
std::string PlayingData::PlayerName() { return qf::SettingsStore::Current().GetString("PlayerName"); }
void PlayingData::SetPlayerName(const std::string& name) { qf::SettingsStore::Current().SetString("PlayerName", name); }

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
