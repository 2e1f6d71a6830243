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
#include "run/RunEvents.h"

namespace {
constexpr const char* kPublicIdKey = "PublicID";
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
// The record's secret key: whoever has it can change the record, so neither the trace nor a
// recording ever shows it.
namespace {
const bool idIsSecret = (qf::SettingsStore::KeepSecret("ID"), true);
}  // namespace
void PlayingData::SetID(const std::string& id) {
  (void)idIsSecret;
  qf::SettingsStore::Current().SetHiddenString("ID", id);
}
std::string PlayingData::PublicID() {
  std::string id = qf::SettingsStore::Current().GetString(kPublicIdKey);
  return IsRecordId(id) ? id : std::string();
}
void PlayingData::SetPublicID(const std::string& id) { qf::SettingsStore::Current().SetString(kPublicIdKey, id); }
void PlayingData::ForgetPublicID() {
  if (qf::SettingsStore::Current().HasKey(kPublicIdKey)) qf::SettingsStore::Current().DeleteKey(kPublicIdKey);
}

bool PlayingData::IsRecordId(std::string_view id) {
  return !id.empty() && id.size() <= 64 && std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '-';
  });
}

std::string PlayingData::PlayerName() { return qf::SettingsStore::Current().GetString("PlayerName"); }
void PlayingData::SetPlayerName(const std::string& name) { qf::SettingsStore::Current().SetString("PlayerName", name); }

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
