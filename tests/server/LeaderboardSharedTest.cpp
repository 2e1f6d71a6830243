// Two services, each with a store of its own, over one board: what one writes the other reads
// within a moment (each follows the other's commits), ranks agree, writers on both at the same time keep the rank
// counts (of the whole board and of its verified scores) exact, and repeated creates under one idempotency key make one
// record whichever service they reach.

#include <thread>

#include "tests/server/ServerFixture.h"

namespace qf::leaderboard::test {
namespace {

class SharedBoardTest : public BoardServiceTest {
 protected:
  void SetUp() override {
    BoardServiceTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    std::string error;
    otherStore = LeaderboardStore::Open(dbPath, error);
    ASSERT_TRUE(otherStore) << error;
    ServiceConfig config = serviceConfig;
    config.pageSize = pageSize;
    config.log = [](std::string_view) {};  // the first service's log is the one looked at
    other = std::make_unique<LeaderboardService>(*otherStore, config);
    otherPort = other->Bind("127.0.0.1", 0, error);
    ASSERT_GT(otherPort, 0) << error;
    otherThread = std::thread([this] { other->Run(); });
  }
  void TearDown() override {
    if (other) {
      other->Stop();
      otherThread.join();
    }
    other.reset();
    otherStore.reset();
  }

  // Every page of one service, in order.
  static std::vector<nlohmann::json> BoardAt(int port) {
    httplib::Client c("127.0.0.1", port);
    std::vector<nlohmann::json> all;
    for (int page = 1; page < 1000; ++page) {
      auto r = c.Get(("/users?pageNumber=" + std::to_string(page)).c_str());
      if (!r || r->status != 200) break;
      auto j = nlohmann::json::parse(r->body);
      if (j["data"].empty()) break;
      for (auto& u : j["data"]) all.push_back(u);
    }
    return all;
  }

  // Bucket counts that differ from a count of the records, both ways; 0 when they agree.
  // `verified`: the counts of verified scores alone.
  int64_t MiscountedBuckets(bool verified = false) {
    const std::string only = verified ? " AND verified_score = score" : "";
    const std::string recount =
        Postgres() ? "SELECT l.level, ((score::bigint << 32) | (4294967295 - seq)) >> (8 * l.level), count(*) "
                     "FROM users, generate_series(1, 7) AS l (level) WHERE true" +
                         only + " GROUP BY 1, 2"
                   : "SELECT level, ((score << 32) | (4294967295 - seq)) >> (8 * level), COUNT(*) "
                     "FROM users, rank_levels WHERE true" +
                         only + " GROUP BY 1, 2";
    const std::string kept =
        std::string("SELECT level, bucket, n FROM ") + (verified ? "verified_counts" : "rank_counts");
    return board.Number("SELECT COUNT(*) FROM (" + kept + " EXCEPT " + recount + ") AS a") +
           board.Number("SELECT COUNT(*) FROM (" + recount + " EXCEPT " + kept + ") AS b");
  }

  std::unique_ptr<LeaderboardStore> otherStore;
  std::unique_ptr<LeaderboardService> other;
  std::thread otherThread;
  int otherPort = 0;
};

TEST_P(SharedBoardTest, AWriteOnOneIsReadOnTheOtherWithinAMomentWithTheSameRank) {
  httplib::Client b("127.0.0.1", otherPort);
  auto firstOnB = [&b]() -> nlohmann::json {
    auto page = b.Get("/users");
    if (!page || page->status != 200) return nlohmann::json::object();
    nlohmann::json data = nlohmann::json::parse(page->body)["data"];
    return data.empty() ? nlohmann::json::object() : data[0];
  };
  for (int i = 0; i < 5; ++i) {
    Created made = CreateRecord("a" + std::to_string(i), 10 * i);
    // The other service lists it within a moment, first, since its score is the highest.
    EXPECT_TRUE(Eventually([&] { return firstOnB().value("_id", "") == made.publicId; })) << i << firstOnB();
    // An update through the other service, of a record the first one made: the same rank, and
    // its writer reads it at once.
    auto up = b.Put(("/users/" + made.key).c_str(), UserBody("b" + std::to_string(i), 10 * i), "application/json");
    ASSERT_TRUE(up && up->status == 200);
    EXPECT_EQ(nlohmann::json::parse(up->body)["order"], 1);
    EXPECT_EQ(firstOnB()["name"], "b" + std::to_string(i));
    EXPECT_TRUE(Eventually([&] { return Board().at(0)["name"] == "b" + std::to_string(i); })) << i;
  }
}

TEST_P(SharedBoardTest, WritersOnBothAtOnceKeepTheCountsAndAgree) {
  // Creates, proofs and raises on both services at once, scores in few values so that both sides
  // keep changing the same counts: a proved score is raised again now and then, which takes it
  // off the verified counts.
  constexpr int kThreads = 6, kEach = 15;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      httplib::Client c("127.0.0.1", t % 2 ? otherPort : port);
      c.set_read_timeout(20);
      for (int i = 0; i < kEach; ++i) {
        auto r = c.Post("/users", UserBody("w" + std::to_string(t), i % 4), "application/json");
        ASSERT_TRUE(r && r->status == 201);
        std::string key = nlohmann::json::parse(r->body)["_id"];
        if (i % 2 == 0) {
          EXPECT_EQ((t % 2 ? otherStore : store)->MarkVerified(key, i % 4), StoreStatus::Ok);
        }
        if (i % 3 == 0) {
          auto u = c.Put(("/users/" + key).c_str(), UserBody("w", 4 + i % 3), "application/json");
          ASSERT_TRUE(u && u->status == 200);
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(MiscountedBuckets(), 0);
  EXPECT_EQ(MiscountedBuckets(true), 0);
  // Proved and never raised since: i even and not a multiple of 3.
  EXPECT_EQ(board.Number("SELECT COUNT(*) FROM users WHERE verified_score = score"), kThreads * 5);
  std::vector<nlohmann::json> seenHere, seenThere;
  EXPECT_TRUE(Eventually([&] {
    seenHere = BoardAt(port);
    seenThere = BoardAt(otherPort);
    return seenHere.size() == size_t{kThreads * kEach} && seenHere == seenThere;
  }));
  ASSERT_EQ(seenHere.size(), size_t{kThreads * kEach});
  EXPECT_EQ(seenHere, seenThere);
  // In rank order, by score, with the ranks 1, 2, 3…
  for (size_t i = 0; i < seenHere.size(); ++i) {
    EXPECT_EQ(seenHere[i]["order"], i + 1);
    if (i > 0) {
      EXPECT_GE(seenHere[i - 1]["score"], seenHere[i]["score"]);
    }
  }
}

TEST_P(SharedBoardTest, RepeatsOfOneCreateOnBothMakeOneRecord) {
  for (int round = 0; round < 4; ++round) {
    const std::string key = "shared-create-" + std::to_string(round) + std::string(24, 'k');
    std::vector<std::string> answered(4);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&, t] {
        httplib::Client c("127.0.0.1", t % 2 ? otherPort : port);
        auto r = c.Post("/users", httplib::Headers{{"Idempotency-Key", key}}, UserBody("once", t), "application/json");
        if (r && r->status == 201) answered[static_cast<size_t>(t)] = nlohmann::json::parse(r->body)["_id"];
      });
    }
    for (auto& t : threads) t.join();
    for (const std::string& a : answered) EXPECT_EQ(a, answered[0]) << "round " << round;
    EXPECT_TRUE(IsUserId(answered[0]));
  }
  EXPECT_TRUE(Eventually([&] { return BoardAt(otherPort).size() == 4u; }));
  EXPECT_EQ(MiscountedBuckets(), 0);
}

INSTANTIATE_TEST_SUITE_P(Backends, SharedBoardTest, ::testing::Values(Backend::Sqlite, Backend::Postgres), BackendName);

}  // namespace
}  // namespace qf::leaderboard::test
