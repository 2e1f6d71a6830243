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
#include "profile/ScoreOutbox.h"
#include "progression/ScoringManager.h"
#include "run/Names.h"
#include "run/RunEvents.h"

namespace game {

namespace {
const bool reset = qf::ProcessState::OnReset([] { PlayingData::instance.Reset(); });

// Spaces of every width, and the zero-width ones: a name of them shows as nothing.
bool IsSpace(uint32_t cp) {
  return cp == 0x20 || cp == 0xA0 || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200B) || cp == 0x202F || cp == 0x205F ||
         cp == 0x3000 || cp == 0xFEFF;
}
}  // namespace

std::string PlayingData::NameOf(std::string_view typed) {
  // Invisible characters go (the board refuses a name with one), then the spaces at the ends.
  std::string shown;
  for (size_t at = 0; at < typed.size();) {
    uint32_t cp = 0;
    size_t n = qf::utf8::DecodeAt(typed.substr(at), cp);
    if (n == 0) n = 1;  // a stray byte, dropped when the name is sent
    if (!qf::utf8::IsInvisible(cp)) shown.append(typed.substr(at, n));
    at += n;
  }
  size_t begin = shown.size(), end = 0;
  for (size_t at = 0; at < shown.size();) {
    uint32_t cp = 0;
    size_t n = qf::utf8::DecodeAt(std::string_view(shown).substr(at), cp);
    if (n == 0) n = 1;  // a stray byte is no space
    if (!IsSpace(cp)) {
      begin = std::min(begin, at);
      end = at + n;
    }
    at += n;
  }
  std::string name = begin < end ? shown.substr(begin, end - begin) : std::string();
  // Nothing but joiners, accents and selectors shows as a blank row.
  return qf::utf8::ShowsSomething(name) ? name : std::string();
}

bool PlayingData::PlayerNameSaved() { return !PlayerName().empty(); }

int PlayingData::BestScore() {
  if (!qf::Engine::HasCurrent()) return 0;
  qf::SceneObject* controller = qf::Engine::Current().FindWithTag(names::kControllerTag);
  ScoringManager* scoring = controller ? controller->GetComponent<ScoringManager>() : nullptr;
  return scoring ? scoring->BestScore() : 0;
}

int PlayingData::DailyBest(const std::string& day) {
  qf::SettingsStore& store = qf::SettingsStore::Current();
  return store.GetString(kDailyDayKey) == day ? store.GetInt(kDailyBestKey) : 0;
}

void PlayingData::OnRunEnded(const RunEnded& ended) {
  BestRun::RunEnded(ended.score, ended.previousBest, ended.shape, ended.daily);
  // The day's best on the daily course goes to that day's board once its run is kept.
  if (!ended.daily.empty() && ended.score > DailyBest(ended.daily)) {
    qf::SettingsStore& store = qf::SettingsStore::Current();
    store.SetString(kDailyDayKey, ended.daily);
    store.SetInt(kDailyBestKey, ended.score);
    BestRun::DailyRunEnded(ended.score, ended.shape, ended.daily, [day = ended.daily] {
      if (ScoreOutbox* outbox = ScoreOutbox::Current()) outbox->QueueDaily(day);
    });
  }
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
  // The score argument is ignored in favour of a fresh BestScore(). Until a create is answered the
  // ID stays empty, so a second save asks for a create again, and the outbox reuses the waiting
  // create's key.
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
