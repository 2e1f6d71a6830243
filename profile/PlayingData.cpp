#include "profile/PlayingData.h"

#include "gameplay/GameManager.h"
#include "platform/app/Options.h"
#include "platform/core/Engine.h"
#include "platform/core/Log.h"
#include "platform/core/ProcessState.h"
#include "platform/core/SceneObject.h"
#include "platform/net/HttpClient.h"
#include "platform/net/UrlEncode.h"
#include "platform/store/SettingsStore.h"
#include "platform/ui/InputField.h"
#include "progression/ScoringManager.h"

namespace {
const bool reset = qf::ProcessState::OnReset([] { PlayingData::instance.Reset(); });

qf::HttpRequest JsonRequest(std::string method, std::string address, std::string body) {
  return qf::HttpRequest{std::move(method), std::move(address), {{"Content-Type", "application/json"}}, std::move(body)};
}
}  // namespace

std::string PlayingData::url() { return qf::Options::Current().leaderboardUrl + "/users"; }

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
  if (GameManager* gm = GameManager::instance.Get()) gm->UpdateSettingsInputField();
  Save(PlayerName(), BestScore());
}

void PlayingData::Save(const std::string& name, int /*score*/) {
  if (ID().empty()) {
    PostUser(name, BestScore());
  } else {
    PutUser(name, BestScore());
  }
}

void PlayingData::PostUser(const std::string& name, int score) { StartTask(Create(url(), User(name, score).ToJson())); }

void PlayingData::PutUser(const std::string& name, int score) { StartTask(Update(url(), User(name, score).ToJson())); }

qf::FrameTask PlayingData::Create(std::string address, std::string body) {
  if (!qf::HttpClient::HasCurrent()) co_return;
  qf::HttpRequest request = JsonRequest("POST", std::move(address), std::move(body));
  qf::HttpReply reply = co_await qf::HttpClient::Current().Send(std::move(request));
  if (!reply.status) co_return;  // offline: the next save creates the record again
  std::optional<User> created = User::Parse(reply.body);
  if (!created || !created->_id || created->_id->empty()) {
    qf::Log::Error("leaderboard: the create reply (status " + std::to_string(*reply.status) + ") names no record");
    co_return;
  }
  SetID(*created->_id);
}

qf::FrameTask PlayingData::Update(std::string address, std::string body) {
  if (!qf::HttpClient::HasCurrent()) co_return;
  // The identifier came from the network: it may only ever be one path segment.
  address += "/" + qf::EncodePathSegment(ID());
  qf::HttpRequest request = JsonRequest("PUT", std::move(address), std::move(body));
  co_await qf::HttpClient::Current().Send(std::move(request));
}
