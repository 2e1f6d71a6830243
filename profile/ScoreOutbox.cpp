#include "profile/ScoreOutbox.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

#include <nlohmann/json.hpp>

#include "platform/app/App.h"
#include "platform/core/Log.h"
#include "platform/core/Utf8.h"
#include "platform/net/UrlEncode.h"
#include "platform/store/SettingsStore.h"
#include "profile/BestRun.h"
#include "profile/PlayerRecord.h"
#include "profile/Table.h"
#include "profile/User.h"

namespace game {

namespace {

ScoreOutbox* current = nullptr;

bool IsKey(const std::string& key) {
  return key.size() == 32 && std::all_of(key.begin(), key.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

// The service names a record with a short run of URL-safe characters; anything else in a reply
// (a path, a page of text) must never become the stored ID.
bool IsRecordId(const std::string& id) { return PlayerRecord::IsRecordId(id); }

// The create reply's "publicId", the name the board's pages give the record; "" when it has none
// that is a string.
std::string PublicIdIn(const std::string& body) {
  nlohmann::json j = nlohmann::json::parse(body, nullptr, false);
  if (!j.is_object()) return "";
  auto id = j.find("publicId");
  return id != j.end() && id->is_string() ? id->get<std::string>() : "";
}

// The message of the service's JSON error body, which it sends with every refusal.
std::optional<std::string> ServiceError(const std::string& body) {
  nlohmann::json j = nlohmann::json::parse(body, nullptr, false);
  auto error = j.is_object() ? j.find("error") : j.end();
  if (!j.is_object() || error == j.end() || !error->is_string()) return std::nullopt;
  // From the network, for a log line: printable and short.
  std::string message;
  qf::utf8::AppendClean(message, error->get<std::string>(), 200);
  return message;
}

// Why the service refused a request: a 4xx with its error body. Any other reply below 500 that is
// no success (a portal's or a proxy's page, a redirect, a login wall) came from something on the
// way, and the service may never have seen the request. A 429 is no refusal either: it asks to
// come back later.
std::optional<std::string> ServiceRefusal(const qf::HttpReply& reply) {
  if (!reply.status || *reply.status < 400 || *reply.status >= 500 || *reply.status == 429) return std::nullopt;
  return ServiceError(reply.body);
}

// The service's word that it took a run: a success with its JSON status body.
bool RunTaken(const qf::HttpReply& reply) {
  if (!reply.status || *reply.status < 200 || *reply.status >= 300) return false;
  nlohmann::json j = nlohmann::json::parse(reply.body, nullptr, false);
  auto status = j.is_object() ? j.find("status") : j.end();
  return j.is_object() && status != j.end() && status->is_string();
}

std::string StatusOf(const qf::HttpReply& reply) { return "status " + std::to_string(reply.status.value_or(0)); }

std::string ToJson(const ScoreOutbox::Upload& u) {
  nlohmann::ordered_json j;
  j["kind"] = u.kind == ScoreOutbox::Kind::Create ? "create" : "update";
  j["name"] = u.name;
  j["score"] = u.score;
  if (u.kind == ScoreOutbox::Kind::Create) j["key"] = u.key;
  // A stored name is not guaranteed to be UTF-8; never let it throw.
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::optional<ScoreOutbox::Upload> FromJson(const std::string& text) {
  nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
  if (!j.is_object()) return std::nullopt;
  auto kind = j.find("kind");
  auto name = j.find("name");
  auto score = j.find("score");
  if (kind == j.end() || !kind->is_string() || name == j.end() || !name->is_string() || score == j.end() ||
      !score->is_number_integer()) {
    return std::nullopt;
  }
  ScoreOutbox::Upload u;
  const std::string k = kind->get<std::string>();
  if (k != "create" && k != "update") return std::nullopt;
  u.kind = k == "create" ? ScoreOutbox::Kind::Create : ScoreOutbox::Kind::Update;
  u.name = name->get<std::string>();
  if (score->is_number_unsigned() ? score->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<int>::max())
                                  : score->get<std::int64_t>() < std::numeric_limits<int>::min()) {
    return std::nullopt;
  }
  u.score = static_cast<int>(score->get<std::int64_t>());
  if (u.kind == ScoreOutbox::Kind::Create) {
    auto key = j.find("key");
    if (key == j.end() || !key->is_string()) return std::nullopt;
    u.key = key->get<std::string>();
    if (!u.key.empty() && !IsKey(u.key)) return std::nullopt;
  }
  return u;
}

}  // namespace

ScoreOutbox::~ScoreOutbox() {
  if (current == this) current = nullptr;
  if (qf::Engine::HasCurrent()) qf::Engine::Current().RemoveSystem(this);
}

void ScoreOutbox::AddTo(qf::GameSetup& setup) {
  auto outbox = std::make_shared<ScoreOutbox>();
  setup.start = [outbox, first = std::move(setup.start), hash = setup.contentHash](qf::Engine& engine,
                                                                                   const qf::Options& options) {
    if (first) first(engine, options);
    BestRun::SetBuild(qf::GameVersion(), hash ? hash() : "none");
    outbox->baseUrl = qf::GameSettings::From(options).leaderboardUrl;
    outbox->Start(engine);
  };
  // The store changed under the game (a run watched in the session, then the player's again):
  // what waits to go up is that store's.
  setup.restart = [outbox, first = std::move(setup.restart)](qf::Engine& engine) {
    if (first) first(engine);
    outbox->Start(engine);
  };
}

ScoreOutbox* ScoreOutbox::Current() { return current; }

// The clock that runs while a run is paused: a long pause must not hold an upload back.
double ScoreOutbox::Now() { return qf::Engine::HasCurrent() ? qf::Engine::Current().RealTime() : 0; }

std::string ScoreOutbox::NewKey() {
  // Not the game's seeded random source: keys must differ between players who share a seed, and
  // drawing them must not shift the game's own sequence.
  unsigned char bytes[16];
  if (getentropy(bytes, sizeof bytes) != 0) {
    qf::Log::Error("leaderboard: no random bytes for an idempotency key; this create is sent without one");
    return "";
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string key;
  for (unsigned char b : bytes) {
    key += kHex[b >> 4];
    key += kHex[b & 0xF];
  }
  return key;
}

void ScoreOutbox::Start(qf::Engine& engine) {
  current = this;
  engine.RemoveSystem(this);
  engine.AddSystem(this);
  // A call of an earlier run went with that run's client.
  call_.Cancel();
  failures_ = 0;
  nextAttempt_ = engine.Time();
  Load();
  BestRun::Load();
}

void ScoreOutbox::Load() {
  pending_.reset();
  pendingRun_.reset();
  qf::SettingsStore& store = qf::SettingsStore::Current();
  if (store.HasKey(kRunStoreKey)) pendingRun_ = store.GetInt(kRunStoreKey);
  pendingDaily_.clear();
  if (store.HasKey(kDailyStoreKey)) pendingDaily_ = store.GetString(kDailyStoreKey);
  if (!store.HasKey(kStoreKey)) return;
  pending_ = FromJson(store.GetString(kStoreKey));
  if (!pending_) {
    qf::Log::Error(std::string("leaderboard: the stored pending upload (") + kStoreKey + ") is not readable; dropped");
    store.DeleteKey(kStoreKey);
  }
}

// A create's idempotency key makes the service answer the record's key: a recording, which a
// player may hand to anyone and which goes to the service to be checked, never carries it.
const bool pendingIsSecret = (qf::SettingsStore::KeepSecret(ScoreOutbox::kStoreKey), true);

void ScoreOutbox::Persist() {
  (void)pendingIsSecret;
  qf::SettingsStore& store = qf::SettingsStore::Current();
  if (pendingRun_) {
    if (!store.HasKey(kRunStoreKey) || store.GetInt(kRunStoreKey) != *pendingRun_)
      store.SetInt(kRunStoreKey, *pendingRun_);
  } else if (store.HasKey(kRunStoreKey)) {
    store.DeleteKey(kRunStoreKey);
  }
  if (!pendingDaily_.empty()) {
    if (store.GetString(kDailyStoreKey) != pendingDaily_) store.SetString(kDailyStoreKey, pendingDaily_);
  } else if (store.HasKey(kDailyStoreKey)) {
    store.DeleteKey(kDailyStoreKey);
  }
  if (pending_) {
    // Hidden from the trace: the key is random, and a trace must replay byte for byte.
    store.SetHiddenString(kStoreKey, ToJson(*pending_));
  } else if (store.HasKey(kStoreKey)) {
    store.DeleteKey(kStoreKey);
  }
}

void ScoreOutbox::Queue(Kind kind, const std::string& name, int score) {
  // The service refuses control characters and direction overrides in a name: they go here, so
  // that an old or odd name never costs the player the upload of a score.
  Upload u{kind, Cell::CleanName(name), score, ""};
  if (pending_ && pending_->kind == Kind::Create) {
    u.kind = Kind::Create;
    u.key = pending_->key;
  } else if (kind == Kind::Create) {
    u.key = NewKey();
  }
  pending_ = std::move(u);
  ++queued_;
  Persist();
  // The player did something new: no need to sit out the backoff of an older failure.
  nextAttempt_ = Now();
  TrySend();
}

void ScoreOutbox::Update() { TrySend(); }

void ScoreOutbox::QueueDaily(const std::string& day) {
  pendingDaily_ = day;
  Persist();
  TrySend();
}

void ScoreOutbox::TrySend() {
  // A daily run needs the record it goes on: it waits for the player's first upload.
  const bool daily = !pendingDaily_.empty() && !PlayerRecord::ID().empty();
  if ((!pending_ && !pendingRun_ && !daily) || call_.Pending() || !qf::HttpClient::HasCurrent()) return;
  if (Now() < nextAttempt_) return;
  // The score first: the service checks a run against the record's score.
  if (pending_) Send();
  else if (pendingRun_) SendRun();
  else SendDaily();
}

void ScoreOutbox::SendDaily() {
  std::optional<BestRun::Claim> claim = BestRun::DailyClaim();
  if (!claim || claim->daily != pendingDaily_) {
    qf::Log::Info("leaderboard: no kept daily run of " + pendingDaily_ + "; none sent");
    pendingDaily_.clear();
    Persist();
    return;
  }
  qf::HttpRequest request{"PUT",
                          baseUrl + "/users",
                          {{"Content-Type", "text/plain; charset=utf-8"}},
                          qf::leaderboard::ClaimedFor(BestRun::DailyText(), PlayerRecord::PublicID())};
  request.secret = qf::EncodePathSegment(PlayerRecord::ID());
  request.url += "/" + request.secret + "/daily";
  call_ = qf::HttpClient::Current().Send(std::move(request),
                                         [this](qf::HttpReply reply) { DailyAnswered(std::move(reply)); });
}

void ScoreOutbox::DailyAnswered(qf::HttpReply reply) {
  const bool taken = RunTaken(reply);
  const std::optional<std::string> refusal = reply.status == 501 ? ServiceError(reply.body) : ServiceRefusal(reply);
  if (!taken && !refusal && reply.status != 501) {
    RetryLater(reply.status ? "the service failed to take the daily run (" + StatusOf(reply) + ")"
                            : std::string("the daily run did not get through"));
    return;
  }
  failures_ = 0;
  nextAttempt_ = Now();
  if (taken) qf::Log::Info("leaderboard: the daily run of " + pendingDaily_ + " went to be checked");
  else
    qf::Log::Error("leaderboard: the service refused the daily run (" + StatusOf(reply) +
                   (refusal ? ": " + *refusal : "") + "); dropped");
  pendingDaily_.clear();
  Persist();
  TrySend();
}

void ScoreOutbox::SendRun() {
  const int score = *pendingRun_;
  std::optional<BestRun::Claim> claim = BestRun::KeptClaim();
  const std::string id = PlayerRecord::ID();
  if (!claim || claim->score != score || id.empty()) {
    // Only the run that made the record's score can prove it.
    qf::Log::Info("leaderboard: no kept run made the score " + std::to_string(score) + "; none sent for checking");
    pendingRun_.reset();
    Persist();
    return;
  }
  // The claim names the record the run is for: the service proves no other record's score with it.
  qf::HttpRequest request{"PUT", baseUrl + "/users", {{"Content-Type", "text/plain; charset=utf-8"}},
                          qf::leaderboard::ClaimedFor(BestRun::Text(), PlayerRecord::PublicID())};
  request.secret = qf::EncodePathSegment(id);
  request.url += "/" + request.secret + "/run";
  call_ = qf::HttpClient::Current().Send(std::move(request),
                                         [this](qf::HttpReply reply) { RunAnswered(std::move(reply)); });
}

// The record's key names the record; kept as secret as the "ID" it comes from.
const bool runSentIsSecret = (qf::SettingsStore::KeepSecret(ScoreOutbox::kRunSentKey), true);

std::string ScoreOutbox::RunMarker(int score) {
  (void)runSentIsSecret;
  return PlayerRecord::ID() + " " + std::to_string(score);
}

void ScoreOutbox::RetryLater(const std::string& what) {
  ++failures_;
  double wait = std::min(kLongestRetrySeconds, kFirstRetrySeconds * std::pow(2.0, std::min(failures_ - 1, 10)));
  nextAttempt_ = Now() + wait;
  qf::Log::Error("leaderboard: " + what + "; next try in " + std::to_string(static_cast<int>(wait)) + " s");
}

void ScoreOutbox::RunAnswered(qf::HttpReply reply) {
  const bool taken = RunTaken(reply);
  // 501: a board that checks no runs; asking again will not change that.
  const std::optional<std::string> refusal = reply.status == 501 ? ServiceError(reply.body) : ServiceRefusal(reply);
  if (!taken && !refusal && reply.status != 501) {
    std::string why = "the answer to the run (" + StatusOf(reply) + ") is not the service's";
    if (!reply.status) why = "the run did not get through";
    else if (*reply.status >= 500 || *reply.status == 429)
      why = "the service failed to take the run (" + StatusOf(reply) + ")";
    RetryLater(why);
    return;
  }
  failures_ = 0;
  nextAttempt_ = Now();
  if (taken) {
    qf::Log::Info("leaderboard: the run of the best score went to be checked");
    qf::SettingsStore::Current().SetHiddenString(kRunSentKey, RunMarker(*pendingRun_));
  } else if (reply.status == 501) {
    // Not a fault of the run or of the service: it is a board that checks none. It is sent no more.
    checksNoRuns_ = baseUrl;
    qf::Log::Info("leaderboard: this board checks no runs; the game sends it none");
  } else {
    qf::Log::Error("leaderboard: the service refused the run (" + StatusOf(reply) + (refusal ? ": " + *refusal : "") +
                   "); dropped");
  }
  pendingRun_.reset();
  Persist();
  TrySend();
}

void ScoreOutbox::Send() {
  if (pending_->kind == Kind::Update && PlayerRecord::ID().empty()) {
    // No record to update: the player's record is made instead.
    pending_->kind = Kind::Create;
    pending_->key = NewKey();
    Persist();
  }
  sent_ = *pending_;
  sentQueued_ = queued_;
  qf::HttpRequest request{"POST", baseUrl + "/users", {{"Content-Type", "application/json"}},
                          User(sent_.name, sent_.score).ToJson()};
  // The service answers a create or an update with the record's key.
  request.replySecret = "_id";
  if (sent_.kind == Kind::Update) {
    request.method = "PUT";
    // The identifier came from the network: it may only ever be one path segment.
    request.secret = qf::EncodePathSegment(PlayerRecord::ID());
    request.url += "/" + request.secret;
  } else if (!sent_.key.empty()) {
    request.headers.emplace_back("Idempotency-Key", sent_.key);
  }
  call_ = qf::HttpClient::Current().Send(std::move(request), [this](qf::HttpReply reply) { Answered(std::move(reply)); });
}

void ScoreOutbox::Answered(qf::HttpReply reply) {
  const bool overtaken = queued_ != sentQueued_;
  const std::optional<std::string> refusal = ServiceRefusal(reply);
  const int status = reply.status.value_or(0);
  const std::string answer =
      std::string(sent_.kind == Kind::Create ? "the create" : "the update") + " reply (" + StatusOf(reply) + ")";
  std::optional<User> record;  // the one a success names
  std::string again;           // why the upload is not acknowledged yet; "" once the service has answered it
  if (!reply.status) {
    again = "the upload did not get through";
  } else if (status >= 500 || status == 429) {
    // The service may come back, or let this address in again (429).
    again = "the service failed the upload (" + StatusOf(reply) + ")";
  } else if (status >= 200 && status < 300) {
    // The service names the record it holds the score in; anything else is no acknowledgement.
    record = User::Parse(reply.body);
    if (!record || !record->_id || record->_id->empty()) {
      again = answer + " names no record";
    } else if (!IsRecordId(*record->_id)) {
      again = answer + " names its record in a form (" + std::to_string(record->_id->size()) +
              " bytes) the service never gives; the ID is kept";
    }
  } else if (!refusal) {
    again = "the answer to the upload (" + StatusOf(reply) + ") is not the service's";
  }
  if (!again.empty()) {
    // Keep it, and try again later, each time waiting longer.
    RetryLater(again);
    return;
  }
  failures_ = 0;
  nextAttempt_ = Now();
  if (record) {
    if (sent_.kind == Kind::Create) {
      PlayerRecord::SetID(*record->_id);
      // Kept to find the player's own row; without a good one the old one, which names another
      // record now, goes.
      std::string publicId = PublicIdIn(reply.body);
      if (IsRecordId(publicId)) {
        PlayerRecord::SetPublicID(publicId);
      } else {
        if (!publicId.empty()) {
          qf::Log::Error("leaderboard: the create reply's public identifier (" + std::to_string(publicId.size()) +
                         " bytes) has a form the service never gives; not kept");
        }
        PlayerRecord::ForgetPublicID();
      }
    }
    if (!overtaken) {
      pending_.reset();
      // The record holds this score now: the run that made it goes to be checked, once.
      std::optional<BestRun::Claim> claim = BestRun::KeptClaim();
      if (claim && claim->score == sent_.score && baseUrl != checksNoRuns_ &&
          qf::SettingsStore::Current().GetString(kRunSentKey) != RunMarker(sent_.score)) {
        pendingRun_ = sent_.score;
      }
    } else if (sent_.kind == Kind::Create && pending_->kind == Kind::Create && pending_->key == sent_.key) {
      // The newer upload meant the same record, and its identifier is known now.
      pending_->kind = Kind::Update;
      pending_->key.clear();
    }
  } else if (status == 404 && sent_.kind == Kind::Update) {
    // The record is gone (the board was reset): the player gets a new one.
    qf::Log::Error("leaderboard: the player's record is gone from the service (404); creating a new one");
    if (!overtaken) pending_ = sent_;
    if (pending_->kind == Kind::Update) {
      pending_->kind = Kind::Create;
      pending_->key = NewKey();
    }
  } else {
    // Sending it again would get the same answer.
    qf::Log::Error("leaderboard: the service refused the upload (" + StatusOf(reply) + ": " + *refusal + "); dropped");
    if (!overtaken) pending_.reset();
  }
  Persist();
  TrySend();
}

}  // namespace game
