// The score outbox against the real leaderboard service in process (a real SQLite file), stand-in
// servers for the answers and losses the service never makes itself, and headless runs of the real
// game: what each answer does to a waiting upload, the backoff, restarts, and the reload that no
// longer waits for the network.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>

#include <nlohmann/json.hpp>

#include "platform/core/Engine.h"
#include "platform/core/Log.h"
#include "platform/core/ProcessState.h"
#include "platform/core/Trace.h"
#include "platform/net/HttpClient.h"
#include "platform/store/SettingsStore.h"
#include "profile/BestRun.h"
#include "profile/PlayingData.h"
#include "profile/ScoreOutbox.h"
#include "tests/game/GameRun.h"
#include "tests/game/NetStandIns.h"
#include "tests/server/ServerFixture.h"

using namespace game;  // the game's classes, under test

namespace {

namespace fs = std::filesystem;
using Kind = ScoreOutbox::Kind;
using net_stand_ins::ClosedPort;
using net_stand_ins::Relay;
using net_stand_ins::SilentSocket;
using net_stand_ins::StandIn;
using qf::leaderboard::test::ServiceTest;

// An engine with the HTTP client and the outbox, as the program has them, over a settings file.
class OutboxTest : public ServiceTest {
 protected:
  OutboxTest() : settings(Quietly(dir / "game")) {
    qf::ProcessState::Reset();
    qf::SettingsStore::SetCurrent(&settings);
    PointAt(port);
    engine.AddSystem(&http);
    outbox.Start(engine);
    listener = qf::Trace::AddListener([this](std::string_view ev, const qf::Trace::Fields& f) {
      if (ev == "http") {
        exchanges.push_back({f.value("method", ""), f["status"].is_null() ? 0 : f["status"].get<int>(), engine.Time(),
                             f.value("url", "")});
      }
      if (ev == "log") logs.push_back(f.value("text", ""));
    });
  }
  ~OutboxTest() override {
    qf::Trace::RemoveListener(listener);
    engine.RemoveSystem(&http);
    qf::SettingsStore::SetCurrent(nullptr);
    qf::Log::SetEcho(true);
  }

  // The service address, as the program hands it to the outbox.
  void PointAt(int to) { outbox.baseUrl = "http://127.0.0.1:" + std::to_string(to); }

  // The store's opening line stays out of the test's output.
  static std::string Quietly(const fs::path& folder) {
    qf::Log::SetEcho(false);
    return folder.string();
  }

  struct Exchange {
    std::string method;
    int status;  // 0: failed in transport
    double t;    // game time
    std::string url;
  };

  // Frames until `done` (a broken outbox fails the test instead of hanging it).
  bool FramesUntil(const std::function<bool()>& done, double dt = 1.0 / 60) {
    auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
      if (std::chrono::steady_clock::now() > giveUp) return false;
      engine.RunFrame(dt);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }
  void GameSeconds(double s, double dt = 1.0 / 60) {
    double end = engine.Time() + s;
    FramesUntil([&] { return engine.Time() >= end; }, dt);
  }
  bool Logged(const std::string& part) const {
    for (const std::string& l : logs) {
      if (l.find(part) != std::string::npos) return true;
    }
    return false;
  }
  // As a new run of the game finds it.
  void Restart() {
    exchanges.clear();
    logs.clear();
    outbox.Start(engine);
  }
  void Forget() {
    settings.DeleteKey(ScoreOutbox::kStoreKey);
    Restart();
  }

  qf::SettingsStore settings;
  qf::HttpClient http;
  ScoreOutbox outbox;  // outlives the engine, as in the program
  qf::Engine engine;
  std::vector<Exchange> exchanges;
  std::vector<std::string> logs;
  int listener = 0;
};

// Only the service acknowledges an upload or refuses it. Whatever else answers (a captive portal,
// a proxy's redirect or login wall, a page of something else) has not taken the score: the upload
// waits and goes again, as it does when nothing answers at all.
TEST_F(OutboxTest, EachAnswerKeepsRetriesOrDropsTheUpload) {
  struct Case {
    const char* what;
    Kind kind;
    int status;  // of the stand-in; 0: nothing listens
    std::string body;
    const char* next;  // what is sent next, within the first retry's wait and a half; "" nothing
    bool kept;         // still in the store once the first answer is read
    const char* logged;
    std::string type = "application/json";
  };
  const std::string record = R"({"_id":"r2","name":"n","score":3,"order":1})";
  const std::string portal = "<html><body><form action=/login>Sign in to use the Wi-Fi</form></body></html>";
  const std::string page = R"({"pageNumber":1,"pageSize":10,"data":[],"totalPages":1})";
  const Case cases[] = {
      {"update, service busy", Kind::Update, 503, R"({"error":"busy"})", "PUT", true,
       "failed the upload (status 503); next try in 2 s"},
      {"update, service broken", Kind::Update, 500, "", "PUT", true, "next try in 2 s"},
      {"create, too many from here", Kind::Create, 429, R"({"error":"slow down"})", "POST", true,
       "(status 429); next try in 2 s"},
      {"create, nothing listens", Kind::Create, 0, "", "POST", true, "did not get through; next try in 2 s"},
      {"update, refused", Kind::Update, 400, R"({"error":"bad"})", "", false,
       "refused the upload (status 400: bad); dropped"},
      {"update, forbidden", Kind::Update, 403, R"({"error":"not from here"})", "", false,
       "(status 403: not from here); dropped"},
      {"create, no such resource", Kind::Create, 404, R"({"error":"no such resource"})", "", false,
       "(status 404: no such resource); dropped"},
      {"update, record gone", Kind::Update, 404, R"({"error":"no such user"})", "POST", true, "creating a new one"},
      {"update, done", Kind::Update, 200, record, "", false, nullptr},
      {"create, done", Kind::Create, 201, record, "", false, nullptr},
      // Not the service's answer.
      {"create, reply names no record", Kind::Create, 201, "{}", "POST", true, "names no record; next try in 2 s"},
      {"create, a portal's page", Kind::Create, 200, portal, "POST", true, "(status 200) names no record", "text/html"},
      {"update, a portal's page", Kind::Update, 200, portal, "PUT", true, "update reply (status 200) names no record",
       "text/html"},
      {"update, an empty success", Kind::Update, 200, "", "PUT", true, "names no record"},
      {"create, a board page", Kind::Create, 200, page, "POST", true, "names no record"},
      {"update, garbage", Kind::Update, 200, "\x01\xff{{", "PUT", true, "names no record", "application/octet-stream"},
      {"create, moved for good", Kind::Create, 301, portal, "POST", true,
       "(status 301) is not the service's; next try in 2 s", "text/html"},
      {"update, sent to a login", Kind::Update, 302, portal, "PUT", true, "(status 302) is not the service's",
       "text/html"},
      {"create, sent elsewhere", Kind::Create, 307, "", "POST", true, "(status 307) is not the service's"},
      {"update, a login wall", Kind::Update, 401, portal, "PUT", true, "(status 401) is not the service's",
       "text/html"},
      {"update, a proxy's refusal", Kind::Update, 403, "Forbidden", "PUT", true, "(status 403) is not the service's",
       "text/plain"},
      {"update, a proxy's missing page", Kind::Update, 404, portal, "PUT", true, "(status 404) is not the service's",
       "text/html"},
      {"create, an error of another shape", Kind::Create, 400, R"({"message":"bad"})", "POST", true,
       "(status 400) is not the service's"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::optional<StandIn> standIn;
    if (c.status) standIn.emplace(StandIn::Reply{c.status, c.body, c.type});
    PointAt(c.status ? standIn->port : ClosedPort());
    PlayingData::SetID("known");
    Forget();
    outbox.Queue(c.kind, "n", 3);
    ASSERT_TRUE(FramesUntil([&] { return !exchanges.empty(); }));
    EXPECT_EQ(exchanges[0].method, c.kind == Kind::Create ? "POST" : "PUT");
    EXPECT_EQ(settings.HasKey(ScoreOutbox::kStoreKey), c.kept);
    EXPECT_EQ(outbox.Pending().has_value(), c.kept);
    if (c.logged) {
      EXPECT_TRUE(Logged(c.logged)) << (logs.empty() ? "no log" : logs.back());
    } else {
      EXPECT_TRUE(logs.empty()) << logs.front();
    }
    EXPECT_EQ(PlayingData::ID(), c.status == 201 && c.body == record ? "r2" : "known");

    GameSeconds(ScoreOutbox::kFirstRetrySeconds * 1.5, 0.25);
    if (*c.next) {
      ASSERT_TRUE(FramesUntil([&] { return exchanges.size() >= 2; }));
      EXPECT_EQ(exchanges[1].method, c.next);
    } else {
      EXPECT_EQ(exchanges.size(), 1u);
      EXPECT_FALSE(outbox.Sending());
    }
  }
}

// Once the service holds the score, the kept run that made it follows to the record's run address;
// a run of another score is never sent, and a board that checks no runs (501) is not asked again.
TEST_F(OutboxTest, TheKeptRunFollowsTheUploadThatTookItsScore) {
  const std::string record = R"({"_id":"r2","name":"n","score":3,"order":1})";
  const StandIn::Reply taken{202, R"({"status":"queued to be checked"})"};
  struct Case {
    const char* what;
    int claimed;
    bool standIn;  // a stand-in answering 201 to all; else the real service, which checks no runs
    bool sent;
    const char* logged;
  };
  const Case cases[] = {
      {"taken", 3, true, true, "the run of the best score went to be checked"},
      {"another score's run", 2, true, false, nullptr},
      {"a board that checks no runs", 3, false, true, "this board checks no runs; the game sends it none"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::optional<StandIn> standIn;
    if (c.standIn) standIn.emplace(StandIn::Reply{201, record}, taken);
    PointAt(c.standIn ? standIn->port : port);
    std::ofstream(dir / "game" / BestRun::kFileName)
        << "#! run score=" << c.claimed << " shape=Plus seed=9 version=v content=c\nseed 9\nframes 10\n";
    settings.DeleteKey("ID");
    Forget();
    outbox.Queue(Kind::Create, "n", 3);
    ASSERT_TRUE(FramesUntil([&] { return exchanges.size() >= (c.sent ? 2u : 1u) && !outbox.Sending(); }));
    GameSeconds(0.2);
    ASSERT_EQ(exchanges.size(), c.sent ? 2u : 1u);
    EXPECT_EQ(exchanges[0].method, "POST");
    if (c.sent) {
      EXPECT_EQ(exchanges[1].method, "PUT");
      EXPECT_EQ(exchanges[1].url, outbox.baseUrl + "/users/(hidden)/run");
    }
    if (c.logged) {
      EXPECT_TRUE(Logged(c.logged));
    }
    EXPECT_FALSE(outbox.PendingRun().has_value());
    EXPECT_FALSE(settings.HasKey(ScoreOutbox::kRunStoreKey));
  }
  // Said once, without an error: the next best score's run does not go to that board.
  for (const std::string& line : logs) EXPECT_EQ(line.find("dropped"), std::string::npos) << line;
  std::ofstream(dir / "game" / BestRun::kFileName)
      << "#! run score=4 shape=Plus seed=9 version=v content=c\nframes 1\n";
  Restart();
  outbox.Queue(Kind::Update, "n", 4);
  ASSERT_TRUE(FramesUntil([&] { return !exchanges.empty() && !outbox.Sending(); }));
  GameSeconds(0.2);
  ASSERT_EQ(exchanges.size(), 1u);
  EXPECT_EQ(exchanges[0].method, "PUT");
  EXPECT_EQ(exchanges[0].url, outbox.baseUrl + "/users/(hidden)");
  // Taken once, the run is not sent again with the same score to the same record.
  StandIn standIn(StandIn::Reply{200, record}, taken);
  PointAt(standIn.port);
  std::ofstream(dir / "game" / BestRun::kFileName)
      << "#! run score=3 shape=Plus seed=9 version=v content=c\nframes 1\n";
  Restart();
  outbox.Queue(Kind::Update, "n", 3);
  ASSERT_TRUE(FramesUntil([&] { return exchanges.size() >= 2u && !outbox.Sending(); }));
  outbox.Queue(Kind::Update, "renamed", 3);
  ASSERT_TRUE(FramesUntil([&] { return exchanges.size() >= 3u && !outbox.Sending(); }));
  GameSeconds(0.2);
  ASSERT_EQ(exchanges.size(), 3u);
  EXPECT_EQ(exchanges[1].url, outbox.baseUrl + "/users/(hidden)/run");
  EXPECT_EQ(exchanges[2].url, outbox.baseUrl + "/users/(hidden)");
}

// The run is sent once and for all only when the service says it took it. Whatever else answers
// leaves it to go again; the service's refusal drops it, and so does a board that checks no runs.
TEST_F(OutboxTest, EachAnswerToTheRunKeepsRetriesOrDropsIt) {
  const std::string record = R"({"_id":"r2","name":"n","score":3,"order":1})";
  const std::string portal = "<html><body>Sign in to use the Wi-Fi</body></html>";
  struct Case {
    const char* what;
    StandIn::Reply run;
    bool kept;
    const char* logged;
  };
  const Case cases[] = {
      {"taken", {202, R"({"status":"queued to be checked"})"}, false, "the run of the best score went to be checked"},
      {"refused", {400, R"({"error":"no claim line"})"}, false, "refused the run (status 400: no claim line); dropped"},
      {"a proxy that takes no PUT",
       {501, "Not Implemented", "text/plain"},
       false,
       "this board checks no runs; the game sends it none"},
      {"too many waiting",
       {503, R"({"error":"too many runs wait"})"},
       true,
       "failed to take the run (status 503); next try in 2 s"},
      {"a portal's page",
       {200, portal, "text/html"},
       true,
       "the answer to the run (status 200) is not the service's; next try in 2 s"},
      {"an empty success", {202, ""}, true, "(status 202) is not the service's"},
      {"a record", {200, record}, true, "(status 200) is not the service's"},
      {"a redirect", {302, portal, "text/html"}, true, "(status 302) is not the service's"},
      {"a login wall", {401, portal, "text/html"}, true, "(status 401) is not the service's"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StandIn standIn(StandIn::Reply{201, record}, c.run);
    PointAt(standIn.port);
    std::ofstream(dir / "game" / BestRun::kFileName)
        << "#! run score=3 shape=Plus seed=9 version=v content=c\nframes 10\n";
    for (const char* key : {"ID", ScoreOutbox::kRunStoreKey, ScoreOutbox::kRunSentKey}) settings.DeleteKey(key);
    Forget();
    outbox.Queue(Kind::Create, "n", 3);
    ASSERT_TRUE(FramesUntil([&] { return exchanges.size() >= 2u && !outbox.Sending(); }));
    const std::string run = outbox.baseUrl + "/users/(hidden)/run";
    EXPECT_EQ(exchanges[1].url, run);
    EXPECT_TRUE(Logged(c.logged)) << (logs.empty() ? "no log" : logs.back());
    EXPECT_EQ(outbox.PendingRun().has_value(), c.kept);
    EXPECT_EQ(settings.HasKey(ScoreOutbox::kRunStoreKey), c.kept);
    GameSeconds(ScoreOutbox::kFirstRetrySeconds * 1.5, 0.25);
    ASSERT_TRUE(FramesUntil([&] { return !outbox.Sending(); }));
    ASSERT_EQ(exchanges.size(), c.kept ? 3u : 2u);
    if (c.kept) {
      EXPECT_EQ(exchanges[2].url, run);
    }
  }
}

// A daily run played offline waits in the store for the day's board, through a restart, and goes
// once the service answers; a refusal drops it.
TEST_F(OutboxTest, ADailyRunWaitsOfflineForItsDaysBoard) {
  std::ofstream(dir / "game" / BestRun::kDailyFileName)
      << "#! run score=4 shape=Plus seed=9 version=v content=c daily=2024-05-01\nseed 9\nframes 10\n";
  settings.SetString("ID", "0123456789abcdef0123456789abcdef");
  PointAt(ClosedPort());
  Restart();
  outbox.QueueDaily("2024-05-01");
  ASSERT_TRUE(FramesUntil([&] { return !exchanges.empty() && !outbox.Sending(); }));
  EXPECT_EQ(exchanges[0].status, 0);
  EXPECT_EQ(exchanges[0].url, outbox.baseUrl + "/users/(hidden)/daily");
  EXPECT_EQ(settings.GetString(ScoreOutbox::kDailyStoreKey), "2024-05-01");

  StandIn standIn(StandIn::Reply{202, R"({"status":"queued to be checked"})"});
  PointAt(standIn.port);
  Restart();  // as the next start of the game finds it
  EXPECT_EQ(outbox.PendingDaily(), "2024-05-01");
  ASSERT_TRUE(FramesUntil([&] { return !exchanges.empty() && !outbox.Sending(); }));
  EXPECT_EQ(exchanges[0].method, "PUT");
  EXPECT_EQ(exchanges[0].status, 202);
  EXPECT_TRUE(Logged("the daily run of 2024-05-01 went to be checked"));
  EXPECT_EQ(outbox.PendingDaily(), "");
  EXPECT_FALSE(settings.HasKey(ScoreOutbox::kDailyStoreKey));
}

// Only a successful create names the record, and only in the service's own form: URL-safe
// characters, at most 64 of them. Anything else keeps the ID the game had, and the upload.
TEST_F(OutboxTest, ACreateReplyNamesTheRecordOnlyInTheServicesForm) {
  struct Case {
    int status;
    std::string id;
    bool stored;
    const char* logged;  // nullptr: nothing
  };
  const Case cases[] = {
      {201, "0123456789abcdef0123456789abcdef", true, nullptr},
      {200, "Az09_-", true, nullptr},
      {201, std::string(64, 'k'), true, nullptr},
      {201, std::string(65, 'k'), false, "(65 bytes) the service never gives; the ID is kept"},
      {201, "../../etc/passwd", false, "the service never gives"},
      {201, "../" + std::string(10013, 'x'), false, "(10016 bytes)"},
      {201, "a b", false, "never gives"},
      {201, "a/b", false, "never gives"},
      {201, "id\n", false, "never gives"},
      {201, "caf\xC3\xA9", false, "never gives"},
      {201, "a%2Fb", false, "never gives"},
      // A record is no refusal: these are not the service's.
      {400, "r2", false, "(status 400) is not the service's"},
      {409, "r2", false, "(status 409) is not the service's"},
      {302, "r2", false, "(status 302) is not the service's"},
      {503, "r2", false, "failed the upload (status 503)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.id.substr(0, 40));
    StandIn standIn(c.status, nlohmann::json{{"_id", c.id}, {"name", "n"}, {"score", 3}}.dump());
    PointAt(standIn.port);
    PlayingData::SetID("");
    Forget();
    settings.SetString("ID", "known");
    outbox.Queue(Kind::Create, "n", 3);
    ASSERT_TRUE(FramesUntil([&] { return !exchanges.empty(); }));
    EXPECT_EQ(PlayingData::ID(), c.stored ? c.id : "known");
    if (c.logged) {
      EXPECT_TRUE(Logged(c.logged)) << (logs.empty() ? "no log" : logs.back());
    } else {
      EXPECT_TRUE(logs.empty()) << logs.front();
    }
  }
}

TEST_F(OutboxTest, RetriesWaitLongerEachTimeUpToAMinute) {
  PointAt(ClosedPort());
  PlayingData::SetID("known");
  outbox.Queue(Kind::Update, "n", 3);
  ASSERT_TRUE(FramesUntil([&] { return exchanges.size() >= 9; }, 0.25));
  std::vector<int> waits;
  for (const std::string& l : logs) {
    size_t at = l.find("next try in ");
    if (at != std::string::npos) waits.push_back(std::stoi(l.substr(at + 12)));
  }
  ASSERT_GE(waits.size(), 8u);
  waits.resize(8);
  EXPECT_EQ(waits, (std::vector<int>{2, 4, 8, 16, 32, 60, 60, 60}));
  // Game time: each try comes no sooner than its announced wait after the failure before it.
  for (size_t i = 0; i + 1 < 9; ++i) EXPECT_GE(exchanges[i + 1].t - exchanges[i].t, waits[i] - 1e-9) << i;
  EXPECT_TRUE(settings.HasKey(ScoreOutbox::kStoreKey));
}

TEST_F(OutboxTest, ANewerUploadReplacesTheWaitingOne) {
  struct Case {
    Kind first, second;
    Kind stored;
    bool sameKey;  // a create's key lives on: the first may have reached the service
  };
  const Case cases[] = {
      {Kind::Create, Kind::Create, Kind::Create, true},
      {Kind::Create, Kind::Update, Kind::Create, true},
      {Kind::Update, Kind::Create, Kind::Create, false},
      {Kind::Update, Kind::Update, Kind::Update, true},
  };
  PointAt(ClosedPort());
  PlayingData::SetID("known");
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(static_cast<int>(c.first)) + " then " + std::to_string(static_cast<int>(c.second)));
    Forget();
    outbox.Queue(c.first, "old", 1);
    std::string firstKey = outbox.Pending()->key;
    outbox.Queue(c.second, "new", 2);
    ASSERT_TRUE(outbox.Pending());
    const ScoreOutbox::Upload& u = *outbox.Pending();
    EXPECT_EQ(u.kind, c.stored);
    EXPECT_EQ(u.name, "new");
    EXPECT_EQ(u.score, 2);
    EXPECT_EQ(u.key == firstKey, c.sameKey);
    if (c.stored == Kind::Create) {
      EXPECT_EQ(u.key.size(), 32u);
    }
    nlohmann::json stored = nlohmann::json::parse(settings.GetString(ScoreOutbox::kStoreKey), nullptr, false);
    EXPECT_EQ(stored.value("name", ""), "new");
    EXPECT_EQ(stored.value("key", ""), u.key);
  }

  // Offline, two updates queue up; the service comes back, and only the newer arrives, once.
  std::string id = Create("before", 0);
  PlayingData::SetID(id);
  Forget();
  outbox.Queue(Kind::Update, "a", 4);
  outbox.Queue(Kind::Update, "b", 5);
  ASSERT_TRUE(FramesUntil([&] { return !exchanges.empty(); }));
  EXPECT_EQ(exchanges[0].status, 0);
  PointAt(port);
  ASSERT_TRUE(FramesUntil([&] { return exchanges.size() >= 2; }));
  EXPECT_EQ(exchanges[1].method, "PUT");
  EXPECT_EQ(exchanges[1].status, 200);
  std::vector<nlohmann::json> board = Board();
  ASSERT_EQ(board.size(), 1u);
  EXPECT_EQ(board[0]["name"], "b");
  EXPECT_EQ(board[0]["score"], 5);
  // Acknowledged: nothing more goes out, and nothing waits in the store.
  GameSeconds(2 * ScoreOutbox::kLongestRetrySeconds, 0.25);
  EXPECT_EQ(exchanges.size(), 2u);
  EXPECT_FALSE(settings.HasKey(ScoreOutbox::kStoreKey));
}

TEST_F(OutboxTest, AnUpdateOfAGoneRecordCreatesANewOneAndKeepsItsId) {
  PlayingData::SetID(std::string(32, '0'));  // the board was reset
  outbox.Queue(Kind::Update, "back", 4);
  ASSERT_TRUE(FramesUntil([&] { return exchanges.size() >= 2; }));
  EXPECT_EQ(exchanges[0].method, "PUT");
  EXPECT_EQ(exchanges[0].status, 404);
  EXPECT_EQ(exchanges[1].method, "POST");
  EXPECT_EQ(exchanges[1].status, 201);
  EXPECT_TRUE(Logged("record is gone from the service (404); creating a new one"));
  std::vector<nlohmann::json> board = Board();
  ASSERT_EQ(board.size(), 1u);
  EXPECT_EQ(board[0]["name"], "back");
  EXPECT_EQ(board[0]["score"], 4);
  EXPECT_EQ(PublicIdOf(PlayingData::ID()), board[0]["_id"]);
  EXPECT_FALSE(outbox.Pending());

  // The next upload updates the new record.
  outbox.Queue(Kind::Update, "back", 6);
  ASSERT_TRUE(FramesUntil([&] { return exchanges.size() >= 3; }));
  EXPECT_EQ(exchanges[2].method, "PUT");
  EXPECT_EQ(exchanges[2].status, 200);
  board = Board();
  ASSERT_EQ(board.size(), 1u);
  EXPECT_EQ(board[0]["score"], 6);
}

TEST_F(OutboxTest, ACreateWhoseReplyIsLostStillMakesOneRecord) {
  struct Case {
    int lost;      // replies lost after the service made the record
    bool restart;  // the game restarts after the first loss
  };
  const Case cases[] = {{1, false}, {3, false}, {1, true}};
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(std::to_string(c.lost) + (c.restart ? " then a restart" : ""));
    Relay relay(port, c.lost);
    PointAt(relay.port);
    PlayingData::SetID("");
    Forget();
    const std::string name = "once" + std::to_string(i);
    outbox.Queue(Kind::Create, name, 7);
    if (c.restart) {
      ASSERT_TRUE(FramesUntil([&] { return !exchanges.empty(); }));
      Restart();
    }
    ASSERT_TRUE(FramesUntil([&] { return !exchanges.empty() && exchanges.back().status == 201; }, 0.25));
    EXPECT_EQ(relay.relayed, c.lost + 1);  // the service saw every try
    std::vector<nlohmann::json> board = Board();
    ASSERT_EQ(board.size(), i + 1);
    int named = 0;
    for (auto& u : board) named += u["name"] == name;
    EXPECT_EQ(named, 1);
    for (auto& u : board) {
      if (u["name"] == name) {
        EXPECT_EQ(PublicIdOf(PlayingData::ID()), u["_id"]);
      }
    }
    EXPECT_FALSE(outbox.Pending());
  }
}

TEST_F(OutboxTest, AnUnreadableStoredUploadIsLoggedAndDropped) {
  const std::string bad[] = {
      "not json",
      "[]",
      "{}",
      R"({"kind":"delete","name":"a","score":1})",
      R"({"kind":"create","name":"a","score":1})",
      R"({"kind":"create","name":"a","score":1,"key":"../../etc"})",
      R"({"kind":"update","name":"a","score":"1"})",
      R"({"kind":"update","name":5,"score":1})",
      R"({"kind":"update","name":"a","score":4294967296})",
      R"({"kind":"update","name":"a","score":1.5})",
  };
  for (const std::string& value : bad) {
    settings.SetString(ScoreOutbox::kStoreKey, value);
    Restart();
    engine.RunFrame(1.0 / 60);
    EXPECT_FALSE(outbox.Pending()) << value;
    EXPECT_FALSE(settings.HasKey(ScoreOutbox::kStoreKey)) << value;
    EXPECT_TRUE(Logged("pending upload (PendingUpload) is not readable; dropped")) << value;
  }
  settings.SetInt(ScoreOutbox::kStoreKey, 7);
  Restart();
  EXPECT_FALSE(outbox.Pending());
  EXPECT_TRUE(Logged("not readable"));

  // A good one left by an earlier run goes out in the first frame.
  settings.SetString(ScoreOutbox::kStoreKey, R"({"kind":"create","name":"back","score":9,"key":"0123456789abcdef0123456789abcdef"})");
  Restart();
  ASSERT_TRUE(FramesUntil([&] { return !exchanges.empty(); }));
  EXPECT_EQ(exchanges[0].status, 201);
  std::vector<nlohmann::json> board = Board();
  ASSERT_EQ(board.size(), 1u);
  EXPECT_EQ(board[0]["name"], "back");
  EXPECT_EQ(PublicIdOf(PlayingData::ID()), board[0]["_id"]);
  EXPECT_FALSE(outbox.Pending());
  EXPECT_TRUE(logs.empty()) << logs.front();
}

// The real game, headless: a run that loses for good after its revive.
class OutboxRunTest : public ServiceTest {
 protected:
  static constexpr const char* kFinalLoss =
      "wait 0.5\nclick MainMenue\nframes 2\nclick RightDown\nuntil revive_offer 5\nwait 0.6\nclick WatchAd\n"
      "until revive 5\nwait 0.6\nclick RightDown\nuntil run_end 10\n";

  game_run::RunResult Run(const std::string& script, int to, std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"--network", "on", "--leaderboard-url", "http://127.0.0.1:" + std::to_string(to),
                                     "--data-dir", player.string()};
    args.insert(args.end(), extra.begin(), extra.end());
    game_run::RunResult run = game_run::RunGameScript(script, args);
    EXPECT_EQ(run.status, 0);
    for (auto& r : run.rows) {
      if (r["ev"] == "script_timeout") ADD_FAILURE() << r.dump();
    }
    return run;
  }
  static std::vector<nlohmann::json> Events(const game_run::RunResult& run, const std::string& ev) {
    std::vector<nlohmann::json> out;
    for (auto& r : run.rows) {
      if (r["ev"] == ev) out.push_back(r);
    }
    return out;
  }
  // The player's stored settings as the next start would find them.
  std::string Stored(const std::string& key) const {
    qf::Log::SetEcho(false);
    qf::SettingsStore store(player.string());
    qf::Log::SetEcho(true);
    return store.GetString(key);
  }
  bool StoredHas(const std::string& key) const { return !Stored(key).empty(); }

  fs::path player = dir / "player";  // the game's data folder, kept across runs
};

TEST_F(OutboxRunTest, TheReloadComesTwoSecondsAfterTheFinalLossWhateverTheUpload) {
  SilentSocket silent;
  const int closed = ClosedPort();
  struct Case {
    const char* what;
    int to;
    bool arrives;
  };
  const Case cases[] = {{"a server that never answers", silent.port, false},
                        {"nothing listening", closed, false},
                        {"the service", port, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(player);
    // Frames of one fixed step, so the reload can land on the very step it is due.
    game_run::RunResult run = Run(std::string(kFinalLoss) + "until scene 5\nwait 0.5\n", c.to, {"--frame-rate", "50"});
    std::vector<nlohmann::json> ends = Events(run, "run_end"), scenes = Events(run, "scene");
    ASSERT_EQ(ends.size(), 1u);
    ASSERT_EQ(scenes.size(), 2u);
    EXPECT_NEAR(scenes[1]["t"].get<double>() - ends[0]["t"].get<double>(), 2.0, 2e-6);
    EXPECT_EQ(StoredHas(ScoreOutbox::kStoreKey), !c.arrives);
  }
  EXPECT_EQ(Board().size(), 1u);
}

TEST_F(OutboxRunTest, AnUploadQueuedOfflineSurvivesARestartAndArrivesOnce) {
  StopService();
  game_run::RunResult offline = Run(std::string(kFinalLoss) + "wait 3\n", ClosedPort());
  std::vector<nlohmann::json> tries = Events(offline, "http");
  ASSERT_GE(tries.size(), 2u);  // the final loss's, and a retry
  for (auto& h : tries) {
    EXPECT_EQ(h["method"], "POST");
    EXPECT_TRUE(h["status"].is_null());
  }
  int best = Events(offline, "run_end")[0]["best"];
  nlohmann::json waiting = nlohmann::json::parse(Stored(ScoreOutbox::kStoreKey), nullptr, false);
  ASSERT_TRUE(waiting.is_object());
  EXPECT_EQ(waiting["kind"], "create");
  EXPECT_EQ(waiting["score"], best);
  const std::string key = waiting["key"];
  EXPECT_EQ(Stored("ID"), "");

  StartService();
  // Long enough for two of the longest waits: an upload wrongly kept would go out again.
  game_run::RunResult back = Run("wait 130\n", port, {"--frame-rate", "10"});
  std::vector<nlohmann::json> sent = Events(back, "http");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["method"], "POST");
  EXPECT_EQ(sent[0]["status"], 201);
  std::vector<nlohmann::json> board = Board();
  ASSERT_EQ(board.size(), 1u);
  EXPECT_EQ(board[0]["name"], "");
  EXPECT_EQ(board[0]["score"], best);
  EXPECT_EQ(PublicIdOf(Stored("ID")), board[0]["_id"]);
  EXPECT_FALSE(StoredHas(ScoreOutbox::kStoreKey));

  // And at the start after that, nothing.
  game_run::RunResult after = Run("wait 1\n", port);
  EXPECT_TRUE(Events(after, "http").empty());
  EXPECT_EQ(Board().size(), 1u);

  // The random key never reaches a trace, which must replay byte for byte.
  for (const auto* run : {&offline, &back, &after}) {
    for (auto& r : run->rows) EXPECT_EQ(r.dump().find(key), std::string::npos) << r.dump();
  }
}

TEST_F(OutboxRunTest, AnUploadStillOnTheWireWhenTheSceneReloadsArrives) {
  Relay relay(port, 0, /*gated*/ true);
  // The service's answer is held back until the game scene has been reloaded.
  int scenes = 0;
  int listener = qf::Trace::AddListener([&](std::string_view ev, const qf::Trace::Fields&) {
    if (ev == "scene" && ++scenes == 2) relay.Open();
  });
  game_run::RunResult run = Run(std::string(kFinalLoss) + "until scene 5\nuntil http 20\nwait 0.5\n", relay.port);
  qf::Trace::RemoveListener(listener);
  std::vector<nlohmann::json> sent = Events(run, "http"), loaded = Events(run, "scene");
  ASSERT_EQ(sent.size(), 1u);
  ASSERT_EQ(loaded.size(), 2u);
  EXPECT_EQ(sent[0]["status"], 201);
  EXPECT_GT(sent[0]["frame"].get<long long>(), loaded[1]["frame"].get<long long>());
  std::vector<nlohmann::json> board = Board();
  ASSERT_EQ(board.size(), 1u);
  EXPECT_EQ(PublicIdOf(Stored("ID")), board[0]["_id"]);
  EXPECT_FALSE(StoredHas(ScoreOutbox::kStoreKey));
}

// A session with the live board (a record made, its run sent, the board read)
// replays from its recording alone: the same events at the same frames, the board untouched, and
// the record's key nowhere in the recording.
TEST_F(OutboxRunTest, ASessionWithTheLiveBoardReplaysWithoutIt) {
  const fs::path recording = dir / "session.txt";
  game_run::RunResult original =
      Run(std::string(kFinalLoss) +
              "until scene 5\nwait 0.5\nclick RegisterName\ntype Ann\nclick RegisterConfirm\nuntil http 5\n"
              "wait 1\nclick LeaderboardButton\nuntil http 5\nwait 0.3\nclick LeaderboardClose\nwait 0.5\n",
          port, {"--record", recording.string()});
  std::vector<std::string> sent;
  for (auto& h : Events(original, "http")) sent.push_back(h["method"].get<std::string>() + " " + h["status"].dump());
  ASSERT_EQ(sent, (std::vector<std::string>{"POST 201", "PUT 200", "GET 200"}));
  ASSERT_EQ(Board().size(), 1u);
  std::ifstream in(recording);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string key = Stored("ID");
  ASSERT_FALSE(key.empty());
  EXPECT_EQ(text.find(key), std::string::npos);
  EXPECT_NE(text.find("\"_id\\\":\\\"" + std::string(key.size(), '0')), std::string::npos) << text;

  // As a replay is run: a fresh folder, no network believed, the service's address not given.
  game_run::RunResult replay = game_run::RunGameScript(text, {"--network", "off"});
  EXPECT_EQ(replay.status, 0);
  auto events = [](const game_run::RunResult& run) {
    std::vector<std::string> out;
    for (auto& r : run.rows) {
      if (r["ev"] != "log") out.push_back(r.dump());
    }
    return out;
  };
  EXPECT_EQ(events(replay), events(original));
  EXPECT_EQ(Board().size(), 1u);
}

}  // namespace
