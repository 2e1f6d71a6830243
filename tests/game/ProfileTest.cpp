// The player profile and the leaderboard table against the real leaderboard service in process
// (a real SQLite file in a temp folder), a stand-in server for replies the service never sends,
// and a headless run of the real game that saves a name, loses for good and finds itself on the board.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "content/LeaderboardScreen.h"
#include "content/Scenes.h"
#include "gameplay/StateDump.h"
#include "platform/app/App.h"
#include "platform/core/Engine.h"
#include "platform/core/Log.h"
#include "platform/core/ProcessState.h"
#include "platform/core/SceneObject.h"
#include "platform/core/Trace.h"
#include "platform/input/Input.h"
#include "platform/net/HttpClient.h"
#include "platform/net/UrlEncode.h"
#include "platform/store/SettingsStore.h"
#include "platform/ui/Button.h"
#include "platform/ui/Image.h"
#include "platform/ui/InputField.h"
#include "platform/ui/Text.h"
#include "profile/DataInstaller.h"
#include "profile/PlayingData.h"
#include "profile/ScoreOutbox.h"
#include "profile/Table.h"
#include "progression/ScoringManager.h"
#include "tests/game/GameRun.h"
#include "tests/game/NetStandIns.h"
#include "tests/server/ServerFixture.h"

using namespace game;  // the game's classes, under test

namespace {

namespace fs = std::filesystem;
using qf::leaderboard::test::ServiceTest;

using net_stand_ins::Relay;
using net_stand_ins::StandIn;

class ProfileTest : public ServiceTest {
 protected:
  ProfileTest() {
    qf::ProcessState::Reset();
    qf::Log::SetEcho(false);
    qf::SettingsStore::SetCurrent(&settings);
    PointAt(port);
    engine.AddSystem(&http);
    outbox.Start(engine);
    listener = qf::Trace::AddListener([this](std::string_view ev, const qf::Trace::Fields& f) {
      if (ev == "http") exchanges.push_back(f);
      traced.push_back(f);
    });
    controller = &engine.CreateObject("GameController");
    controller->SetTag("GameController");
    scoring = &controller->AddComponent<ScoringManager>();
    profile = &controller->AddComponent<PlayingData>();
    engine.RunFrame(1.0 / 60);
  }
  ~ProfileTest() override {
    qf::Trace::RemoveListener(listener);
    engine.RemoveSystem(&http);
    qf::SettingsStore::SetCurrent(nullptr);
    qf::Log::SetEcho(true);
  }

  // The service address the program hands the outbox and the scene hands the leaderboard table.
  void PointAt(int to) {
    outbox.baseUrl = "http://127.0.0.1:" + std::to_string(to);
    if (table) table->baseUrl = outbox.baseUrl;
  }
  std::string Base() const { return outbox.baseUrl; }

  // Runs frames until `count` exchanges have ended (a broken client fails instead of hanging).
  void FramesUntilExchanges(size_t count) {
    auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (exchanges.size() < count && std::chrono::steady_clock::now() < giveUp) {
      engine.RunFrame(1.0 / 60);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(exchanges.size(), count);
    engine.RunFrame(1.0 / 60);
  }
  std::string LastUrl() const { return exchanges.back().value("url", ""); }
  std::vector<qf::Trace::Fields> traced;  // every event's fields
  std::string LastMethod() const { return exchanges.back().value("method", ""); }

  qf::InputField& Field(const std::string& text) {
    auto& f = engine.CreateObject("Field").AddComponent<qf::InputField>();
    f.SetText(text);
    return f;
  }

  qf::SettingsStore settings;
  qf::HttpClient http;
  ScoreOutbox outbox;  // outlives the engine, as in the program
  Table* table = nullptr;  // the leaderboard's, where a case builds it
  qf::Engine engine;
  qf::SceneObject* controller = nullptr;
  ScoringManager* scoring = nullptr;
  PlayingData* profile = nullptr;
  std::vector<qf::Trace::Fields> exchanges;
  int listener = 0;
};

TEST(UserJson, IsCompactInFieldOrderWithNullForUnset) {
  EXPECT_EQ(User("abc", 7).ToJson(), R"({"_id":null,"name":"abc","score":7,"order":0})");
  EXPECT_EQ(User().ToJson(), R"({"_id":null,"name":null,"score":0,"order":0})");
  EXPECT_EQ(User("a\"b\\\n", -1).ToJson(), R"({"_id":null,"name":"a\"b\\\n","score":-1,"order":0})");
}

TEST(UserJson, ReadsOnlyRecordsAndPagesOfTheRightShape) {
  struct Case {
    const char* text;
    bool isUser;
    bool isPage;
  };
  const Case cases[] = {
      {R"({"_id":"x","name":"n","score":3,"order":1,"extra":[1]})", true, false},
      {R"({"pageNumber":2,"pageSize":10,"totalPages":4,"data":[{"name":"n","score":3}]})", true, true},
      {R"({"data":[]})", true, true},
      {R"({"data":"no"})", true, false},
      {R"({"data":[{"name":5}]})", true, false},
      {R"({"data":[],"totalPages":"4"})", true, false},
      {R"({"data":[],"totalPages":4294967296})", true, false},
      {R"({"score":1.5})", false, false},
      {R"({"_id":7})", false, false},
      {R"([1,2])", false, false},
      {"not json", false, false},
      {"", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(User::Parse(c.text).has_value(), c.isUser) << c.text;
    EXPECT_EQ(ServerRespons::Parse(c.text).has_value(), c.isPage) << c.text;
  }
  std::optional<User> u = User::Parse(R"({"name":"n"})");
  ASSERT_TRUE(u);
  EXPECT_FALSE(u->_id);
  EXPECT_EQ(u->score, 0);
}

TEST(DataInstallerTest, SampleRowsAndFiveAtATime) {
  DataInstaller d;
  EXPECT_EQ(d.database.PlayersCount(), 10000);
  EXPECT_EQ(d.database.GetPlayer(0), "1,Talvendrik,1");
  EXPECT_EQ(d.database.GetPlayer(9999), "10000,Talvendrik,5000");
  std::array<User, 5> first = d.GetPlayerTableCellDatas(0);
  const int scores[] = {1, 1, 2, 2, 3};
  for (int k = 0; k < 5; ++k) {
    EXPECT_EQ(first[k].name, "Talvendrik");
    EXPECT_EQ(first[k].score, scores[k]);
  }
  std::array<User, 5> end = d.GetPlayerTableCellDatas(9998);
  EXPECT_EQ(end[1].score, 5000);
  EXPECT_FALSE(end[2].name);
}

TEST_F(ProfileTest, FirstSaveCreatesTheRecordAndTheNextUpdatesIt) {
  scoring->SetBestScore(7);
  profile->SavePlayerName(Field(""));  // nothing to save, nothing sent
  engine.RunFrame(1.0 / 60);
  EXPECT_EQ(PlayingData::PlayerName(), "");

  profile->SavePlayerName(Field("abc"));
  FramesUntilExchanges(1);
  EXPECT_EQ(LastMethod(), "POST");
  EXPECT_EQ(LastUrl(), Base() + "/users");
  EXPECT_EQ(exchanges.back()["status"], 201);
  std::vector<nlohmann::json> board = Board();
  ASSERT_EQ(board.size(), 1u);
  EXPECT_EQ(board[0]["name"], "abc");
  EXPECT_EQ(board[0]["score"], 7);
  std::string id = PlayingData::ID();
  EXPECT_EQ(PublicIdOf(id), board[0]["_id"]);
  EXPECT_EQ(PlayingData::PlayerName(), "abc");

  // The upload carries the best score at the moment of the save, not the argument.
  scoring->SetBestScore(12);
  profile->Save("abd", 1);
  FramesUntilExchanges(2);
  EXPECT_EQ(LastMethod(), "PUT");
  // The update went to the record's own key, which neither the trace nor a pref event shows.
  EXPECT_EQ(LastUrl(), Base() + "/users/(hidden)");
  EXPECT_EQ(exchanges.back()["status"], 200);
  for (const qf::Trace::Fields& row : traced) EXPECT_EQ(row.dump().find(id), std::string::npos) << row.dump();
  board = Board();
  ASSERT_EQ(board.size(), 1u);
  EXPECT_EQ(board[0]["name"], "abd");
  EXPECT_EQ(board[0]["score"], 12);
}

// A name is what is left of the typed text without invisible characters and the spaces at its
// ends, inner spaces kept; a text that shows nothing (spaces of any width, fillers, joiners) is no
// name: nothing is stored and nothing sent.
TEST_F(ProfileTest, ABlankNameIsRefusedAndTheSpacesAtANamesEndsAreDropped) {
  for (const char* blank : {"", " ", "    ", "\u00A0\u2003\u3000", "\u200B ", "\u3164", "\u200D\u0301 \u2028"}) {
    profile->SavePlayerName(Field(blank));
    EXPECT_EQ(PlayingData::PlayerName(), "") << "[" << blank << "]";
  }
  for (int i = 0; i < 30; ++i) engine.RunFrame(1.0 / 60);
  EXPECT_TRUE(exchanges.empty());
  EXPECT_FALSE(outbox.Sending());

  // The first name is sent; the one stored is the one on the board.
  profile->SavePlayerName(Field("  Ann  Q  "));
  EXPECT_EQ(PlayingData::PlayerName(), "Ann  Q");
  FramesUntilExchanges(1);
  std::vector<nlohmann::json> board = Board();
  ASSERT_EQ(board.size(), 1u);
  EXPECT_EQ(board[0]["name"], "Ann  Q");

  struct Case {
    const char* typed;
    const char* stored;
  };
  const Case names[] = {{"Ann Q", "Ann Q"},         {"\u3000Ada\u00A0", "Ada"},
                        {"Bo\u200Bb\u2028", "Bob"}, {"\u00C9mile ", "\u00C9mile"},
                        {"  ", "\u00C9mile"},       {"\u3164", "\u00C9mile"}};
  for (const Case& c : names) {
    profile->SavePlayerName(Field(c.typed));
    EXPECT_EQ(PlayingData::PlayerName(), c.stored) << "[" << c.typed << "]";  // a blank one keeps the name
  }
}

TEST_F(ProfileTest, TwoSavesBeforeTheFirstReplyMakeOneRecord) {
  scoring->SetBestScore(3);
  profile->SavePlayerName(Field("first"));
  scoring->SetBestScore(4);
  profile->SavePlayerName(Field("second"));  // no identifier yet: a create again
  FramesUntilExchanges(2);
  EXPECT_EQ(exchanges[0]["method"], "POST");
  EXPECT_EQ(exchanges[1]["method"], "PUT");  // the first create's record, once it is known
  std::vector<nlohmann::json> board = Board();
  ASSERT_EQ(board.size(), 1u);
  EXPECT_EQ(board[0]["name"], "second");
  EXPECT_EQ(board[0]["score"], 4);
  EXPECT_EQ(PublicIdOf(PlayingData::ID()), board[0]["_id"]);
}

TEST_F(ProfileTest, AStoredIdIsOnePathSegment) {
  PlayingData::SetID("../a/b?c=1#d");
  profile->PutUser("abc", 1);
  FramesUntilExchanges(1);
  EXPECT_EQ(qf::EncodePathSegment("../a/b?c=1#d"), "..%2Fa%2Fb%3Fc%3D1%23d");
  EXPECT_EQ(LastUrl(), Base() + "/users/(hidden)");
  EXPECT_EQ(exchanges.back()["status"], 404);
  EXPECT_TRUE(Board().empty());
  // No such record: the player gets a new one, and its identifier replaces the stale one.
  FramesUntilExchanges(2);
  EXPECT_EQ(LastMethod(), "POST");
  EXPECT_EQ(LastUrl(), Base() + "/users");
  std::vector<nlohmann::json> board = Board();
  ASSERT_EQ(board.size(), 1u);
  EXPECT_EQ(board[0]["name"], "abc");
  EXPECT_EQ(PublicIdOf(PlayingData::ID()), board[0]["_id"]);
}

// Quotes and emoji go through as they are; control characters and a direction override, which
// the service refuses, are dropped before the upload so the score still gets there.
TEST_F(ProfileTest, NamesWithQuotesEmojiAndControlsRoundTrip) {
  const std::string names[] = {"say \"hi\" \\o/", "\xF0\x9F\x98\x80 smile", "tab\there\nline\x01\u202Eevil"};
  const std::string stored[] = {names[0], names[1], "tabherelineevil"};
  for (size_t i = 0; i < std::size(names); ++i) {
    profile->PostUser(names[i], static_cast<int>(10 - i));
    FramesUntilExchanges(i + 1);
    EXPECT_EQ(exchanges.back()["status"], 201) << i;
  }
  std::vector<nlohmann::json> board = Board();
  ASSERT_EQ(board.size(), std::size(names));
  for (size_t i = 0; i < std::size(names); ++i) EXPECT_EQ(board[i]["name"], stored[i]);
  EXPECT_EQ(PublicIdOf(PlayingData::ID()), board[2]["_id"]);  // the last create read names the record
}

TEST_F(ProfileTest, ACreateReplyThatNamesNoRecordKeepsTheId) {
  struct Case {
    int status;
    std::string body;
  };
  const Case cases[] = {
      {201, R"({"name":"abc","score":1})"},
      {201, R"({"_id":42})"},
      {201, R"({"_id":""})"},
      {201, "<html>nope</html>"},
      {201, ""},
      {400, R"({"error":"bad"})"},
      {201, R"({"_id":")" + std::string(2 << 20, 'x') + "\"}"},  // past the client's reply cap
  };
  for (const Case& c : cases) {
    StandIn standIn(c.status, c.body);
    PointAt(standIn.port);
    PlayingData::SetID("");
    settings.SetString("ID", "kept");
    profile->PostUser("abc", 1);
    FramesUntilExchanges(exchanges.size() + 1);
    EXPECT_EQ(PlayingData::ID(), "kept") << c.body.substr(0, 40);
  }
  // No server at all.
  StopService();
  PointAt(port);
  profile->PostUser("abc", 1);
  FramesUntilExchanges(exchanges.size() + 1);
  EXPECT_TRUE(exchanges.back()["status"].is_null());
  EXPECT_EQ(PlayingData::ID(), "kept");
}

// The create reply's public identifier is kept beside the secret key, only in the form the service
// gives; a create that names its record without one forgets the old one, which names another record.
TEST_F(ProfileTest, ACreateKeepsThePublicIdentifierOnlyInTheServicesForm) {
  profile->PostUser("abc", 1);
  FramesUntilExchanges(1);
  ASSERT_FALSE(PlayingData::ID().empty());
  EXPECT_EQ(PlayingData::PublicID(), PublicIdOf(PlayingData::ID()));
  EXPECT_NE(PlayingData::PublicID(), PlayingData::ID());

  struct Case {
    std::string publicId;  // the reply's "publicId" member, as JSON; "" for none
    std::string kept;
  };
  const Case cases[] = {
      {R"("pub_1-A")", "pub_1-A"}, {"", ""}, {R"("../x")", ""}, {"17", ""}, {'"' + std::string(65, 'a') + '"', ""}};
  for (const Case& c : cases) {
    settings.SetString("PublicID", "earlier");
    std::string member = c.publicId.empty() ? "" : R"(,"publicId":)" + c.publicId;
    StandIn standIn(201, R"({"_id":"key9","name":"abc","score":1,"order":0)" + member + "}");
    PointAt(standIn.port);
    profile->PostUser("abc", 1);
    FramesUntilExchanges(exchanges.size() + 1);
    EXPECT_EQ(PlayingData::ID(), "key9") << c.publicId;
    EXPECT_EQ(PlayingData::PublicID(), c.kept) << c.publicId;
  }
}

class TableTest : public ProfileTest {
 protected:
  TableTest() {
    qf::SceneObject& canvas = engine.CreateObject("Canvas");
    board = BuildLeaderboardScreen(engine, canvas);
    table = board.table;
    table->baseUrl = outbox.baseUrl;
    engine.RunFrame(1.0 / 60);
  }
  // Fills the board with `count` players, the best first.
  void Seed(int count) {
    for (int i = 0; i < count; ++i) Create("p" + std::to_string(i), 1000 - i);
  }
  std::string Label(const std::string& name) const {
    qf::SceneObject* o = engine.Find(name);
    qf::Text* t = o ? o->GetComponent<qf::Text>() : nullptr;
    return t ? t->GetText() : "<none>";
  }
  bool RowShown(int i) const { return table->cells[static_cast<size_t>(i)]->Object().ActiveSelf(); }
  bool Loading() const { return table->loadingMenue->ActiveSelf(); }
  std::vector<int> Labels() const {
    std::vector<int> v;
    for (int i = 0; i < 3; ++i) v.push_back(table->PageLabel(i));
    return v;
  }
  qf::Color ImageColor(int i) const { return table->pagesButtons[static_cast<size_t>(i)]->Object().GetComponent<qf::Image>()->color; }
  Cell& Row(int i) const { return *table->cells[static_cast<size_t>(i)].Get(); }
  qf::Color Band(int i) const { return Row(i).Object().GetComponent<qf::Image>()->color; }
  bool OfflineShown() const { return Loading() && table->offlineLine->ActiveSelf(); }
  // Runs long frames of game time until `count` exchanges have ended, noting when each did.
  void LongFramesUntilExchanges(size_t count) {
    auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (exchanges.size() < count && std::chrono::steady_clock::now() < giveUp) {
      size_t before = exchanges.size();
      engine.RunFrame(0.1);
      if (exchanges.size() > before) ended.push_back(engine.Time());
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(exchanges.size(), count);
  }
  std::vector<double> ended;  // game time at which each exchange ended
  qf::Color LabelColor(int i) const {
    return table->pagesButtons[static_cast<size_t>(i)]->Object().Child(0).GetComponent<qf::Text>()->color;
  }

  LeaderboardScreen board;
};

TEST_F(TableTest, PagesAreFetchedNumberedAndShort) {
  Seed(25);
  table->GoToFirstPagePressed();
  EXPECT_TRUE(Loading());
  FramesUntilExchanges(1);
  EXPECT_EQ(LastUrl(), Base() + "/users");
  EXPECT_FALSE(Loading());
  EXPECT_EQ(table->totalPages, 3);
  EXPECT_EQ(Label("Row0Order"), "1");
  EXPECT_EQ(Label("Row0Name"), "p0");
  EXPECT_EQ(Label("Row0Score"), "1000");
  EXPECT_EQ(Label("Row9Order"), "10");

  table->NextPagePressed();
  FramesUntilExchanges(2);
  EXPECT_EQ(LastUrl(), Base() + "/users?pageNumber=2");
  EXPECT_EQ(Label("Row0Order"), "11");
  EXPECT_EQ(Label("Row0Name"), "p10");
  EXPECT_EQ(table->currentHightlightIndex, 1);

  table->NextPagePressed();
  FramesUntilExchanges(3);
  EXPECT_EQ(LastUrl(), Base() + "/users?pageNumber=3");
  EXPECT_EQ(Label("Row0Order"), "21");
  EXPECT_EQ(Label("Row4Name"), "p24");
  for (int i = 0; i < 10; ++i) EXPECT_EQ(RowShown(i), i < 5) << i;
  EXPECT_EQ(ImageColor(2), table->hightlightColor);

  // On the last page next sends nothing and changes nothing.
  table->NextPagePressed();
  for (int i = 0; i < 5; ++i) engine.RunFrame(1.0 / 60);
  EXPECT_EQ(exchanges.size(), 3u);
  EXPECT_EQ(table->currentPageNumber, 3);

  // Previous down to page 1, then once more: page 1 again, relabelled from 1.
  table->PreviousPagePressed();
  FramesUntilExchanges(4);
  table->PreviousPagePressed();
  FramesUntilExchanges(5);
  table->PreviousPagePressed();
  FramesUntilExchanges(6);
  EXPECT_EQ(LastUrl(), Base() + "/users");
  EXPECT_EQ(Labels(), (std::vector<int>{1, 2, 3}));
  for (int i = 0; i < 10; ++i) EXPECT_TRUE(RowShown(i)) << i;

  table->PageButtonPressed(2);
  FramesUntilExchanges(7);
  EXPECT_EQ(LastUrl(), Base() + "/users?pageNumber=3");
}

// Until a row has had an entry it shows bars in place of a name and a score, also while the
// board cannot be reached; the first three ranks wear gold, silver and bronze, the rest nothing.
TEST_F(TableTest, RowsWaitAsBarsAndTheFirstThreeRanksWearMedals) {
  auto placeholder = [&](int i) { return Row(i).placeholder->ActiveSelf(); };
  auto medal = [&](int i) -> const qf::Image* {
    const qf::Image* m = Row(i).medal.Get();
    return m && m->Object().ActiveSelf() ? m : nullptr;
  };
  for (int i = 0; i < 10; ++i) EXPECT_TRUE(placeholder(i)) << i;
  {
    Relay relay(port, 1);  // the first answer lost on the way
    PointAt(relay.port);
    Seed(15);
    table->GoToFirstPagePressed();
    LongFramesUntilExchanges(1);
    ASSERT_TRUE(OfflineShown());
    for (int i = 0; i < 10; ++i) EXPECT_TRUE(placeholder(i)) << i;
    LongFramesUntilExchanges(2);
  }
  PointAt(port);
  for (int i = 0; i < 10; ++i) {
    SCOPED_TRACE(i);
    EXPECT_FALSE(placeholder(i));
    ASSERT_EQ(medal(i) != nullptr, i < 3);
    const qf::Color rank = Row(i).orderText->color;
    EXPECT_EQ(rank, i < 3 ? Row(i).medalTextColor : Row(i).orderColor);
    if (i < 3) {
      EXPECT_EQ(medal(i)->color, Row(i).medalColors[static_cast<size_t>(i)]);
    }
  }
  EXPECT_NE(Row(0).medalColors[0], Row(0).medalColors[1]);
  table->NextPagePressed();  // ranks 11 to 15
  FramesUntilExchanges(3);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(medal(i), nullptr) << i;
}

TEST_F(TableTest, RanksFollowThePageSizeTheServiceUsed) {
  // The service pages by five; the screen has ten rows.
  StopService();
  pageSize = 5;
  StartService();
  PointAt(port);
  Seed(12);
  struct Page {
    int button;
    std::vector<std::string> ranks;  // of the rows shown, top to bottom
  };
  const Page pages[] = {{0, {"1", "2", "3", "4", "5"}}, {1, {"6", "7", "8", "9", "10"}}, {2, {"11", "12"}}};
  for (const Page& p : pages) {
    table->PageButtonPressed(p.button);
    FramesUntilExchanges(exchanges.size() + 1);
    for (int i = 0; i < 10; ++i) {
      ASSERT_EQ(RowShown(i), i < static_cast<int>(p.ranks.size())) << p.button << " " << i;
      if (RowShown(i)) {
        EXPECT_EQ(Label("Row" + std::to_string(i) + "Order"), p.ranks[static_cast<size_t>(i)]) << p.button;
      }
    }
  }
  EXPECT_EQ(Label("Row0Name"), "p10");
  EXPECT_EQ(table->totalPages, 3);

  // A reply that does not say its page size, or says one no page can have, counts pages of the
  // screen's rows.
  struct Case {
    std::string pageSize;
    int firstRank;
  };
  const Case cases[] = {{"", 11}, {R"("pageSize":0,)", 11}, {R"("pageSize":-4,)", 11}, {R"("pageSize":3,)", 4}};
  for (const Case& c : cases) {
    StandIn standIn(200, R"({"pageNumber":2,)" + c.pageSize +
                             R"("data":[{"name":"a","score":2},{"name":"b","score":1}],"totalPages":3})");
    PointAt(standIn.port);
    table->PageButtonPressed(1);
    FramesUntilExchanges(exchanges.size() + 1);
    EXPECT_EQ(Label("Row0Order"), std::to_string(c.firstRank)) << c.pageSize;
    EXPECT_EQ(Label("Row1Order"), std::to_string(c.firstRank + 1)) << c.pageSize;
    EXPECT_FALSE(RowShown(2)) << c.pageSize;
  }
}

TEST_F(TableTest, ButtonsPastTheTotalTurnGreyAndLastRelabels) {
  Seed(12);  // two pages
  table->GoToFirstPagePressed();
  FramesUntilExchanges(1);
  EXPECT_EQ(table->totalPages, 2);
  EXPECT_EQ(ImageColor(0), table->hightlightColor);
  EXPECT_EQ(ImageColor(1), (qf::Color{1, 1, 1, 1}));
  EXPECT_EQ(LabelColor(1), (qf::Color{0, 0, 0, 1}));
  EXPECT_EQ(ImageColor(2), (qf::Color{0.5f, 0.5f, 0.5f, 1}));
  EXPECT_EQ(LabelColor(2), (qf::Color{0.25f, 0.25f, 0.25f, 0.5f}));

  table->totalPages = 10;  // as if an earlier reply had said so
  table->GoToLastPagePressed();
  EXPECT_EQ(Labels(), (std::vector<int>{10, 11, 12}));
  EXPECT_EQ(table->currentHightlightIndex, 0);
  FramesUntilExchanges(2);
  EXPECT_EQ(LastUrl(), Base() + "/users?pageNumber=10");
  // Page 10 is empty on a two-page board: every row hides, the total comes from the reply.
  for (int i = 0; i < 10; ++i) EXPECT_FALSE(RowShown(i)) << i;
  EXPECT_EQ(table->totalPages, 2);
  const qf::Color grey{0.5f, 0.5f, 0.5f, 1};
  for (int i = 0; i < 3; ++i) EXPECT_EQ(ImageColor(i), i == 0 ? table->hightlightColor : grey) << i;
}

// A reply that is no page of the service's is answered as no answer at all: the rows and the
// total stay, the board says it is offline and asks again, and fills in once a page comes.
TEST_F(TableTest, FailedFetchesKeepRowsAndTotalSayTheBoardIsOfflineAndRetry) {
  Seed(3);
  table->GoToFirstPagePressed();
  FramesUntilExchanges(1);
  ASSERT_EQ(Label("Row2Name"), "p2");
  ASSERT_EQ(table->totalPages, 1);

  const std::string portal = "<html><body><form action=/login>Sign in to use the Wi-Fi</form></body></html>";
  const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
  const StandIn::Reply replies[] = {
      {200, "garbage"},
      {200, ""},
      {200, portal, "text/html"},
      {200, R"({"pageNumber":1,"totalPages":9})"},
      {200, R"({"data":[{"name":[]}],"totalPages":9})"},
      {200, R"({"pageNumber":"1","data":[],"totalPages":9})"},
      {200, R"({"pageNumber":1,"data":{"name":"x"},"totalPages":9})"},
      {200, R"({"pageNumber":1,"data":[{"name":"x","score":"9"}],"totalPages":9})"},
      {200, R"({"_id":"r2","name":"n","score":3,"order":1})"},  // a record, not a page
      {200, deep},
      {200, R"({"pageNumber":1,"data":[)" + deep + R"(],"totalPages":9})"},
      // ranks no row can show
      {200, R"({"pageNumber":2147483647,"pageSize":1000,"data":[{"name":"x","score":1}],"totalPages":9})"},
      {200, R"({"data":[],"totalPages":9,"pad":")" + std::string(2 << 20, 'x') + "\"}"},  // past the reply cap
      {301, portal, "text/html"},
      {302, portal, "text/html"},
      {307, ""},
      {401, portal, "text/html"},
      {403, "Forbidden", "text/plain"},
      {404, portal, "text/html"},
      {429, R"({"error":"too many requests from this address; retry in 1 s"})"},
      {400, R"({"error":"pageNumber must be a positive integer"})"},
  };
  for (const StandIn::Reply& reply : replies) {
    SCOPED_TRACE(std::to_string(reply.status) + " " + reply.body.substr(0, 40));
    StandIn standIn(reply);
    PointAt(standIn.port);
    table->PageButtonPressed(0);
    FramesUntilExchanges(exchanges.size() + 1);
    EXPECT_TRUE(OfflineShown());
    EXPECT_EQ(table->totalPages, 1);
    EXPECT_EQ(Label("Row2Name"), "p2");
    EXPECT_FALSE(RowShown(3));
    // Asked again a second later.
    const size_t asked = exchanges.size();
    for (int i = 0; i < 70; ++i) engine.RunFrame(1.0 / 60);
    FramesUntilExchanges(asked + 1);
    EXPECT_TRUE(OfflineShown());
  }

  // No server listening: a transport failure.
  PointAt(port);
  StopService();
  table->GoToFirstPagePressed();
  FramesUntilExchanges(exchanges.size() + 1);
  EXPECT_TRUE(exchanges.back()["status"].is_null());
  EXPECT_TRUE(OfflineShown());
  EXPECT_EQ(table->totalPages, 1);
  EXPECT_EQ(Label("Row0Name"), "p0");
  EXPECT_FALSE(RowShown(3));

  // The service back, the next try fills the board.
  StartService();
  PointAt(port);
  Seed(4);
  table->GoToFirstPagePressed();
  FramesUntilExchanges(exchanges.size() + 1);
  EXPECT_FALSE(Loading());
  EXPECT_FALSE(table->offlineLine->ActiveSelf());
  EXPECT_TRUE(RowShown(3));
}

// A name that is not UTF-8 shows what can be shown of it, and the rest of the page shows as sent.
TEST_F(TableTest, AnIllFormedNameShowsReplacedAndTheOtherRowsAsTheyAre) {
  struct Case {
    std::string sent;  // raw bytes inside the JSON string
    std::string shown;
  };
  const std::string bad = "\xEF\xBF\xBD";  // U+FFFD
  const Case cases[] = {
      {"Ann", "Ann"},
      {"caf\xE9", "caf" + bad},       // Latin-1, not UTF-8
      {"x\xC3(y", "x" + bad + "(y"},  // a lead byte without its continuation
      {"\xC0\xAF\xFF", bad + bad},    // an overlong form, and a byte UTF-8 never uses
      {"\xED\xA0\x80z", bad + "z"},   // a surrogate
      {"\xF0\x9F\x98", bad},          // a sequence cut short
      {"Bo \xF0\x9F\x98\x80", "Bo \xF0\x9F\x98\x80"},
  };
  std::string body = R"({"pageNumber":1,"pageSize":10,"totalPages":1,"data":[)";
  for (const Case& c : cases) body += R"({"name":")" + c.sent + R"(","score":1},)";
  body.back() = ']';
  body += "}";
  StandIn standIn(200, body);
  PointAt(standIn.port);
  table->PageButtonPressed(0);
  FramesUntilExchanges(1);
  EXPECT_FALSE(Loading());
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_TRUE(RowShown(static_cast<int>(i))) << i;
    EXPECT_EQ(Label("Row" + std::to_string(i) + "Name"), cases[i].shown) << i;
  }
  EXPECT_FALSE(RowShown(static_cast<int>(std::size(cases))));
}

TEST_F(TableTest, NamesFromTheNetworkShowWithoutControlsOverridesOrOverflow) {
  struct Case {
    std::string sent;
    std::string shown;
  };
  const std::string ell = "\xE2\x80\xA6";
  const std::string grin = "\xF0\x9F\x98\x80";  // four bytes, one code point
  // The row's label cuts a name to its column by width; the row itself only bounds the length.
  const size_t most = Cell::kNameLength;
  std::string grins, grinsShown;
  for (size_t i = 0; i < most + 4; ++i) grins += grin;
  for (size_t i = 0; i + 1 < most; ++i) grinsShown += grin;
  const Case cases[] = {
      {"Quinn \"Q\"", "Quinn \"Q\""},
      {"a\x1b[31mred\x1b[0m", "a[31mred[0m"},
      {"two\nlines\r", "twolines"},
      {"tab\there\x7f", "tabhere"},
      {"c1\xC2\x85\xC2\x9B"
       "x",
       "c1x"},  // NEL and CSI
      {"\xE2\x80\xAE"
       "evil"
       "\xE2\x80\xAC",
       "evil"},  // right-to-left override, then its pop
      {"\xE2\x80\xAB"
       "a\xE2\x80\xAA"
       "b",
       "ab"},  // embeddings
      {"\xE2\x81\xA7"
       "x\xE2\x81\xA6y\xE2\x81\xA8z\xE2\x81\xA9",
       "xyz"},                                                                                           // isolates
      {"caf\xC3\xA9 \xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D", "caf\xC3\xA9 \xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D"},  // Hebrew stays
      {"abcdefghijklmnop", "abcdefghijklmnop"},
      {"abcdefghijklmnopq", "abcdefghijklmnopq"},  // past the name field's limit: the width decides
      {std::string(most, 'n'), std::string(most, 'n')},
      {std::string(10016, 'n'), std::string(most - 1, 'n') + ell},
      {grins, grinsShown + ell},
      {std::string(40, '\n') + "ok" + std::string(40, '\x01'), "ok"},
      {std::string(20, '\x1b'), ""},
  };
  nlohmann::json data = nlohmann::json::array();
  for (const Case& c : cases) data.push_back({{"name", c.sent}, {"score", 1}});
  // The screen's ten rows: the cases go out in pages of ten.
  ASSERT_EQ(table->cells.size(), 10u);
  for (size_t first = 0; first < data.size(); first += 10) {
    nlohmann::json rows = nlohmann::json::array();
    for (size_t i = first; i < std::min(data.size(), first + 10); ++i) rows.push_back(data[i]);
    StandIn standIn(200, nlohmann::json{{"pageNumber", 1}, {"pageSize", 10}, {"totalPages", 2}, {"data", rows}}.dump());
    PointAt(standIn.port);
    table->PageButtonPressed(0);
    FramesUntilExchanges(exchanges.size() + 1);
    for (size_t i = first; i < std::min(data.size(), first + 10); ++i) {
      EXPECT_EQ(Label("Row" + std::to_string(i - first) + "Name"), cases[i].shown) << cases[i].sent.substr(0, 40);
    }
  }
}

// Names are not unique: the player's row is the one whose record is the player's.
TEST_F(TableTest, TheOwnRowIsTheRecordsNotTheNames) {
  Create("twin", 50);
  scoring->SetBestScore(40);
  profile->SavePlayerName(Field("twin"));
  FramesUntilExchanges(1);
  Create("twin", 30);
  table->GoToFirstPagePressed();
  FramesUntilExchanges(2);
  ASSERT_EQ(Label("Row1Name"), "twin");
  const qf::Color own = Row(0).ownColor;
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(Label("Row" + std::to_string(i) + "Name"), "twin");
    EXPECT_EQ(Row(i).Own(), i == 1) << i;
    EXPECT_EQ(Band(i) == own, i == 1) << i;
  }
  EXPECT_EQ(Band(0), Row(0).color);

  // Pushed to the second page, the own row shows there and no longer on the first.
  Seed(10);
  table->GoToFirstPagePressed();
  FramesUntilExchanges(3);
  for (int i = 0; i < 10; ++i) EXPECT_FALSE(Row(i).Own()) << i;
  table->NextPagePressed();
  FramesUntilExchanges(4);
  EXPECT_TRUE(Row(1).Own());
  EXPECT_EQ(Band(1), own);
  // Registered before the service gave public identifiers, or a store edited by hand: no row.
  for (const char* stored : {"", "../x"}) {
    settings.SetString("PublicID", stored);
    table->PageButtonPressed(1);
    FramesUntilExchanges(exchanges.size() + 1);
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(Row(i).Own()) << stored << " " << i;
    EXPECT_EQ(Band(1), Row(1).color) << stored;
  }
}

// Opened by a player with a record, the board shows the page that holds their row, its button lit
// where paging there would have left it; without a record, or one the board does not list, the
// first page.
TEST_F(TableTest, TheBoardOpensOnThePlayersOwnPage) {
  Seed(60);
  scoring->SetBestScore(976);  // behind the older 976: 26th, page 3 of 7
  profile->SavePlayerName(Field("me"));
  FramesUntilExchanges(1);
  table->OpenOnPlayer();
  FramesUntilExchanges(2);
  EXPECT_NE(exchanges.back().value("url", "").find("/users/around/"), std::string::npos) << exchanges.back().dump();
  EXPECT_EQ(table->currentPageNumber, 3);
  EXPECT_EQ(Label("Row5Name"), "me");
  EXPECT_EQ(Label("Row5Order"), "26");
  EXPECT_TRUE(Row(5).Own());
  EXPECT_EQ(Labels(), (std::vector<int>{3, 4, 5}));
  EXPECT_EQ(table->currentHightlightIndex, 0);
  // The top is a press away.
  table->GoToFirstPagePressed();
  FramesUntilExchanges(3);
  EXPECT_EQ(Label("Row0Order"), "1");
  EXPECT_EQ(Labels(), (std::vector<int>{1, 2, 3}));
  // A record the board does not list: its first page, with no error.
  settings.SetString("PublicID", "0123456789abcdef");
  table->OpenOnPlayer();
  FramesUntilExchanges(5);
  EXPECT_EQ(table->currentPageNumber, 1);
  EXPECT_EQ(Label("Row0Order"), "1");
  EXPECT_FALSE(OfflineShown());
}

// While the service cannot be reached the board says so and asks again, each time waiting twice as
// long up to 30 s; it fills in once an answer comes, and closing the screen stops the asking.
TEST_F(TableTest, AnUnreachableBoardSaysSoAndRetriesWithBackoffUntilItAnswersOrCloses) {
  Seed(3);
  {
    Relay relay(port, 3);  // three answers lost on the way
    PointAt(relay.port);
    table->GoToFirstPagePressed();
    LongFramesUntilExchanges(1);
    EXPECT_TRUE(Loading());
    EXPECT_TRUE(OfflineShown());
    LongFramesUntilExchanges(4);
    for (size_t i = 0; i < 3; ++i) EXPECT_TRUE(exchanges[i]["status"].is_null()) << i;
    EXPECT_EQ(exchanges[3]["status"], 200);
    EXPECT_GE(ended[1] - ended[0], 1);
    EXPECT_GE(ended[2] - ended[1], 2);
    EXPECT_GE(ended[3] - ended[2], 4);
    EXPECT_FALSE(Loading());
    EXPECT_FALSE(OfflineShown());
    EXPECT_EQ(Label("Row2Name"), "p2");
  }

  StopService();  // nothing listens now
  ended.clear();
  exchanges.clear();
  table->GoToFirstPagePressed();
  LongFramesUntilExchanges(7);
  const double waits[] = {1, 2, 4, 8, 16, 30};
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_GE(ended[i + 1] - ended[i], waits[i]) << i;
    EXPECT_LT(ended[i + 1] - ended[i], waits[i] + 1) << i;
  }
  EXPECT_TRUE(Loading());
  EXPECT_TRUE(OfflineShown());
  EXPECT_EQ(Label("Row2Name"), "p2");  // what was shown stays

  board.close->Click();
  for (int i = 0; i < 1200; ++i) engine.RunFrame(0.1);  // two minutes
  EXPECT_EQ(exchanges.size(), 7u);
  EXPECT_EQ(table->TaskCount(), 0);
}

// A score the board proved by replaying its run carries the mark; a claim alone, or a "verified"
// that is not true, does not.
TEST_F(TableTest, VerifiedScoresCarryTheMark) {
  const std::string proved = Create("proved", 20);
  Create("claimed", 30);
  ASSERT_EQ(store->MarkVerified(proved, 20), qf::leaderboard::StoreStatus::Ok);
  table->GoToFirstPagePressed();
  FramesUntilExchanges(1);
  EXPECT_EQ(Label("Row0Score"), "30");
  EXPECT_FALSE(Row(0).Verified());
  EXPECT_EQ(Label("Row1Score"), "20");
  EXPECT_TRUE(Row(1).Verified());
  EXPECT_EQ(Label("Row1Verified"), "\u2713");

  StandIn standIn(200, R"({"pageNumber":1,"pageSize":10,"totalPages":1,"data":[)"
                       R"({"_id":"a","name":"x","score":5,"order":1,"verified":"yes"},)"
                       R"({"_id":"b","name":"y","score":4,"order":2,"verified":1},)"
                       R"({"_id":"c","name":"z","score":3,"order":3,"verified":true}]})");
  PointAt(standIn.port);
  table->PageButtonPressed(0);
  FramesUntilExchanges(2);
  EXPECT_FALSE(Row(0).Verified());
  EXPECT_FALSE(Row(1).Verified());
  EXPECT_TRUE(Row(2).Verified());
}

TEST_F(TableTest, PageNumbersAndScoresOutOfRangeMakeTheReplyUnreadable) {
  Seed(3);
  table->GoToFirstPagePressed();
  FramesUntilExchanges(1);
  ASSERT_EQ(table->totalPages, 1);
  const std::string row = R"("data":[{"name":"x","score":1}])";
  const std::string bodies[] = {
      R"({"pageNumber":2147483647,"pageSize":10,)" + row + R"(,"totalPages":9})",
      R"({"pageNumber":-2147483648,"pageSize":10,)" + row + R"(,"totalPages":9})",
      R"({"pageNumber":0,)" + row + R"(,"totalPages":9})",
      R"({)" + row + R"(,"totalPages":9})",  // no page number: no rank
      R"({"pageNumber":1,)" + row + R"(,"totalPages":2147483647})",
      R"({"pageNumber":1,)" + row + R"(,"totalPages":-2147483648})",
      R"({"pageNumber":1,)" + row + R"(,"totalPages":0})",
      R"({"pageNumber":1,"data":[{"name":"x","score":-1}],"totalPages":9})",
      R"({"pageNumber":1,"data":[{"name":"x","score":5},{"name":"y","score":-2147483648}],"totalPages":9})",
  };
  for (const std::string& body : bodies) {
    SCOPED_TRACE(body);
    StandIn standIn(200, body);
    PointAt(standIn.port);
    table->PageButtonPressed(0);
    FramesUntilExchanges(exchanges.size() + 1);
    EXPECT_TRUE(OfflineShown());
    EXPECT_EQ(table->totalPages, 1);
    EXPECT_EQ(Label("Row2Name"), "p2");
    EXPECT_FALSE(RowShown(3));
    // The page buttons still count from the total last read.
    table->GoToLastPagePressed();
    EXPECT_EQ(Labels(), (std::vector<int>{1, 2, 3}));
    FramesUntilExchanges(exchanges.size() + 1);
  }

  // The largest numbers in range read, and rank and show as they are.
  StandIn standIn(200, R"({"pageNumber":1000000,"pageSize":10,"data":[{"name":"x","score":2147483647}],"totalPages":1000000})");
  PointAt(standIn.port);
  table->PageButtonPressed(0);
  FramesUntilExchanges(exchanges.size() + 1);
  EXPECT_FALSE(Loading());
  EXPECT_EQ(Label("Row0Order"), "9999991");
  EXPECT_EQ(Label("Row0Score"), "2147483647");
  EXPECT_EQ(table->totalPages, 1000000);
  table->GoToLastPagePressed();
  EXPECT_EQ(Labels(), (std::vector<int>{1000000, 1000001, 1000002}));
  FramesUntilExchanges(exchanges.size() + 1);
}

// The real game, headless, against the service.
class ProfileRunTest : public ServiceTest {
 protected:
  std::vector<nlohmann::json> Run(const std::string& script) {
    game_run::RunResult run = game_run::RunGameScript(
        script, {"--network", "on", "--leaderboard-url", "http://127.0.0.1:" + std::to_string(port)});
    status = run.status;
    return run.rows;
  }
  int status = -1;
};

TEST_F(ProfileRunTest, ASavedNameLosesForGoodAndShowsOnTheFirstPage) {
  const std::string script =
      "wait 0.5\nclick SettingsMenue\nwait 1\nclick SettingsName\ntype Quinn \"Q\"\nkey Return\n"  // Return saves
      "wait 3\n"  // the create's reply lands meanwhile: the final loss then updates
      "click MainMenue\nwait 1\nclick MainMenue\nframes 2\nclick RightDown\nuntil revive_offer 5\nwait 0.6\n"
      "click WatchAd\nuntil revive 5\nwait 0.6\nclick RightDown\nuntil http 20\nuntil scene 20\n"
      "wait 1\nclick LeaderboardButton\nuntil http 10\nwait 0.5\ndump\n";
  std::vector<nlohmann::json> rows = Run(script);
  EXPECT_EQ(status, 0);
  std::vector<nlohmann::json> http, states;
  for (auto& r : rows) {
    if (r["ev"] == "http") http.push_back(r);
    if (r["ev"] == "state") states.push_back(r);
    if (r["ev"] == "script_timeout") ADD_FAILURE() << r.dump();
  }
  std::string users = "http://127.0.0.1:" + std::to_string(port) + "/users";
  ASSERT_EQ(http.size(), 3u);
  EXPECT_EQ(http[0]["method"], "POST");  // the first save creates the record
  EXPECT_EQ(http[0]["url"], users);
  EXPECT_EQ(http[0]["status"], 201);
  std::vector<nlohmann::json> board = Board();
  ASSERT_EQ(board.size(), 1u);  // the final loss updated that one record
  EXPECT_EQ(board[0]["name"], "Quinn \"Q\"");
  EXPECT_EQ(http[1]["method"], "PUT");
  EXPECT_EQ(http[1]["url"], users + "/(hidden)");  // the record's secret key is never traced
  EXPECT_EQ(http[1]["status"], 200);
  EXPECT_EQ(http[2]["method"], "GET");
  EXPECT_EQ(http[2]["url"], users + "/around/" + board[0]["_id"].get<std::string>());  // the player's own page
  ASSERT_EQ(states.size(), 1u);
  const nlohmann::json& ui = states[0]["ui"];
  EXPECT_EQ(ui.value("Row0Order", ""), "1");
  EXPECT_EQ(ui.value("Row0Name", ""), "Quinn \"Q\"");
  EXPECT_EQ(ui.value("Row0Score", ""), std::to_string(board[0]["score"].get<int>()));
  EXPECT_FALSE(ui.contains("Row1Name"));
}

}  // namespace

namespace {

// Each wait for an exchange allows a minute of game time: a headless run only slows down a little
// while one is in flight, and a loaded machine answers late.
TEST_F(ProfileRunTest, TheBoardsTabsShowTheWeeksTodaysAndAllTimeBoardsOnThePlayersPage) {
  // Another record, on the whole board only: the board's own periods never held it.
  CreateRecord("Old", 5000);
  board.Exec("DELETE FROM period_scores");
  const std::string script =
      "wait 0.5\nclick SettingsMenue\nwait 1\nclick SettingsName\ntype Quinn\nkey Return\nuntil http 60\n"
      "click MainMenue\nwait 1\nclick LeaderboardButton\nuntil http 60\nwait 1\ndump\n"  // popped in whole
      "click BoardWeek\nuntil http 60\nwait 0.3\ndump\nclick BoardDay\nuntil http 60\nwait 0.3\ndump\n"
      "click BoardAll\nuntil http 60\nwait 0.3\ndump\n";
  std::vector<nlohmann::json> rows = Run(script);
  EXPECT_EQ(status, 0);
  std::vector<nlohmann::json> http, states;
  for (auto& r : rows) {
    if (r["ev"] == "http") http.push_back(r);
    if (r["ev"] == "state") states.push_back(r);
    if (r["ev"] == "script_timeout" || r["ev"] == "click_missed") ADD_FAILURE() << r.dump();
  }
  ASSERT_EQ(http.size(), 5u);
  ASSERT_EQ(states.size(), 4u);
  std::string id;
  for (const auto& u : Board()) {
    if (u["name"] == "Quinn") id = u["_id"];
  }
  const std::string around = "http://127.0.0.1:" + std::to_string(port) + "/users/around/" + id;
  const char* queries[] = {"", "?period=week", "?period=day", ""};
  // The whole board: the other record first; the week's and the day's: the player alone.
  const char* first[] = {"Old", "Quinn", "Quinn", "Old"};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(http[i + 1]["url"], around + queries[i]) << i;
    EXPECT_EQ(http[i + 1]["status"], 200) << i;
    const nlohmann::json& ui = states[i]["ui"];
    EXPECT_EQ(ui.value("Row0Name", ""), first[i]) << i;
    EXPECT_EQ(ui.contains("Row1Name"), i == 0 || i == 3) << i;
    EXPECT_TRUE(states[i]["rects"].contains("BoardWeek")) << i;
  }
}

TEST_F(ProfileRunTest, AfterALostRunWithoutANameTheRegistrationPopsInAndRegisters) {
  std::vector<nlohmann::json> rows = Run(
      "wait 0.5\nclick MainMenue\nframes 2\nclick RightDown\nuntil revive_offer 5\nwait 0.6\nclick Skip\nuntil scene 5\n"
      "wait 1\nclick RegisterName\ntype Rae\nkey Return\nuntil http 10\n");  // Return confirms
  EXPECT_EQ(status, 0);
  int confirms = 0;
  for (auto& r : rows) confirms += r["ev"] == "click" && r["name"] == "RegisterConfirm";
  EXPECT_EQ(confirms, 1);
  std::vector<nlohmann::json> board = Board();
  ASSERT_EQ(board.size(), 1u);
  EXPECT_EQ(board[0]["name"], "Rae");
}

}  // namespace

namespace {

// Dismissed by its close control or by Escape, the registration starts nothing and registers no
// one, and what was typed is there when it opens again after the next lost run.
TEST_F(ProfileRunTest, TheRegistrationClosesWithoutRegisteringAndKeepsWhatWasTyped) {
  const std::string loseOnce =
      "click MainMenue\nframes 2\nclick RightDown\nuntil revive_offer 5\nwait 0.6\nclick Skip\nuntil scene 5\nwait 1\n";
  std::vector<nlohmann::json> rows = Run("wait 0.5\n" + loseOnce +
                                         "click RegisterName\ntype Rae\nclick RegisterClose\nwait 1\n"
                                         "click RegisterConfirm\ndump\n" +  // gone: the click misses
                                         loseOnce +
                                         "dump\nclick RegisterName\nkey Escape\nwait 1\nclick RegisterConfirm\n");
  EXPECT_EQ(status, 0);
  int runs = 0, misses = 0;
  std::vector<nlohmann::json> states;
  for (auto& r : rows) {
    runs += r["ev"] == "run_start";
    misses += r["ev"] == "click_missed" && r["name"] == "RegisterConfirm";
    if (r["ev"] == "state") states.push_back(r);
    EXPECT_NE(r["ev"], "http") << r.dump();  // nothing registered
    EXPECT_NE(r["ev"], "script_timeout") << r.dump();
  }
  EXPECT_EQ(runs, 2);  // the two the script started, none on closing
  EXPECT_EQ(misses, 2);
  ASSERT_EQ(states.size(), 2u);
  EXPECT_EQ(states[1]["ui"].value("RegisterNameText", ""), "Rae");  // opened again, as typed
  EXPECT_TRUE(Board().empty());
}

// The settings screen's save says, for a moment, that it happened when a name was stored, and
// that a name is wanted when the field was empty or held only spaces; those store and send nothing.
TEST_F(ProfileRunTest, ASaveShowsThatItHappenedOrThatANameIsWanted) {
  std::vector<nlohmann::json> rows =
      Run("wait 0.5\nclick SettingsMenue\nwait 1\nclick SettingsSave\nwait 0.3\ndump\n"  // empty
          "wait 2\ndump\n"
          "click SettingsName\ntype    \nclick SettingsSave\nwait 0.3\ndump\n"  // spaces only
          "type  Ada \nframes 1\nclick SettingsSave\nwait 0.3\ndump\nwait 2\ndump\n");
  EXPECT_EQ(status, 0);
  std::vector<std::string> labels, names;
  int uploads = 0;
  for (auto& r : rows) {
    if (r["ev"] == "state") labels.push_back(r["ui"].value("SettingsSaveLabel", "<none>"));
    if (r["ev"] == "pref" && r["key"] == "PlayerName") names.push_back(r["value"]);
    uploads += r["ev"] == "http";
  }
  EXPECT_EQ(labels, (std::vector<std::string>{"TYPE A NAME", "SAVE", "TYPE A NAME", "SAVED", "SAVE"}));
  // The ends' spaces are no part of the name: the board would not show them.
  EXPECT_EQ(names, (std::vector<std::string>{"Ada"}));
  EXPECT_EQ(uploads, 1);
}

// The registration pop-up refuses a name of spaces as the settings do, and stays up with the caret
// back in its field, so that the name typed next registers.
TEST_F(ProfileRunTest, TheRegistrationRefusesABlankNameAndStaysUp) {
  std::vector<nlohmann::json> rows =
      Run("wait 0.5\nclick MainMenue\nframes 2\nclick RightDown\nuntil revive_offer 5\nwait 0.6\nclick Skip\nuntil "
          "scene 5\n"
          "wait 1\nclick RegisterName\ntype   \nclick RegisterConfirm\nwait 0.3\ndump\n"
          "type Rae\nkey Return\nuntil http 10\nwait 1\ndump\n");
  EXPECT_EQ(status, 0);
  std::vector<nlohmann::json> states;
  std::vector<std::string> names;
  for (auto& r : rows) {
    if (r["ev"] == "state") states.push_back(r);
    if (r["ev"] == "pref" && r["key"] == "PlayerName") names.push_back(r["value"]);
    EXPECT_NE(r["ev"], "script_timeout") << r.dump();
  }
  ASSERT_EQ(states.size(), 2u);
  EXPECT_EQ(states[0]["ui"].value("RegisterConfirmLabel", ""), "TYPE A NAME");
  EXPECT_TRUE(states[0]["rects"].contains("RegisterConfirm"));   // still up
  EXPECT_FALSE(states[1]["rects"].contains("RegisterConfirm"));  // gone once registered
  EXPECT_EQ(names, (std::vector<std::string>{"Rae"}));
  std::vector<nlohmann::json> board = Board();
  ASSERT_EQ(board.size(), 1u);
  EXPECT_EQ(board[0]["name"], "Rae");
}

}  // namespace

namespace {

// Back (Escape) closes the leaderboard as its close control does, and a board that could not be
// reached stops asking once it is closed.
TEST_F(ProfileRunTest, EscapeClosesTheOfflineLeaderboardAndItStopsAsking) {
  StopService();
  port = net_stand_ins::ClosedPort();  // refused at once
  std::vector<nlohmann::json> rows = Run(
      "wait 1\nclick LeaderboardButton\nuntil http 5\nuntil http 5\nwait 0.2\nkey Escape\nwait 1\nclick FirstPage\n"
      "wait 40\n");
  EXPECT_EQ(status, 0);
  int before = 0, after = 0, closes = 0, misses = 0;
  for (auto& r : rows) {
    if (r["ev"] == "click" && r["name"] == "LeaderboardClose") ++closes;
    if (r["ev"] == "click_missed" && r["name"] == "FirstPage") ++misses;
    if (r["ev"] == "http") (closes ? after : before)++;
  }
  EXPECT_EQ(closes, 1);
  EXPECT_EQ(misses, 1);  // scaled to nothing
  EXPECT_EQ(before, 2);  // the first try and one retry
  EXPECT_EQ(after, 0);
}

}  // namespace
