// The board in memory (IndexedStore.h) against the database under it: after a table of writes of
// every kind in a random order (heavy ties, raises, renames, proofs, removals, changes by hand),
// every page of the whole board and of its verified scores and every rank equal a plain ordered
// read of the database; a restart reads the same board back; a copy that fell behind a pruned
// change log reads the board again; and two copies over one database, each written to, answer
// the same ranks within the follow bound.

#include <random>
#include <thread>

#include "server/IndexedStore.h"
#include "tests/server/ServerFixture.h"

namespace qf::leaderboard::test {
namespace {

// A follower that never wakes by itself: the test says when a copy reads the log.
constexpr std::chrono::hours kNever{24};

class BoardInMemoryTest : public ::testing::TestWithParam<Backend> {
 protected:
  BoardInMemoryTest() : dir(MakeTempDir()), board(GetParam(), dir) {}
  ~BoardInMemoryTest() override { std::filesystem::remove_all(dir); }
  void SetUp() override { QF_NEED_BACKEND(board); }

  std::unique_ptr<IndexedStore> OpenCopy(std::chrono::milliseconds followEvery = kNever) {
    std::string error;
    auto database = LeaderboardStore::OpenDatabase(board.where(), error, [this](std::string_view l) { Keep(l); });
    EXPECT_TRUE(database) << error;
    if (!database) return nullptr;
    auto copy = IndexedStore::Open(
        std::move(database), error, [this](std::string_view l) { Keep(l); }, followEvery);
    EXPECT_TRUE(copy) << error;
    return copy;
  }
  void Keep(std::string_view line) {
    std::lock_guard lock(linesMutex);
    lines.emplace_back(line);
  }

  // The board as the database orders it: public identifier, name, score, verified.
  std::vector<std::vector<std::string>> Reference(bool verifiedOnly) {
    return board.Rows(std::string("SELECT public_id, name, score, CASE WHEN verified_score = score THEN 1 ELSE 0 "
                                  "END FROM users ") +
                      (verifiedOnly ? "WHERE verified_score = score " : "") + "ORDER BY score DESC, seq ASC");
  }

  // Every page (of 7, so pages start and end inside runs of ties) and every rank of `copy`
  // equal the database's.
  void ExpectSameAsDatabase(LeaderboardStore& copy, const std::string& when) {
    for (bool verifiedOnly : {false, true}) {
      const auto reference = Reference(verifiedOnly);
      int64_t total = -1;
      std::vector<UserRecord> page;
      for (size_t offset = 0; offset <= reference.size(); offset += 7) {
        ASSERT_EQ(copy.ReadPage(static_cast<int64_t>(offset), 7, page, total, verifiedOnly), StoreStatus::Ok);
        ASSERT_EQ(total, static_cast<int64_t>(reference.size())) << when;
        ASSERT_EQ(page.size(), std::min<size_t>(7, reference.size() - offset)) << when;
        for (size_t i = 0; i < page.size(); ++i) {
          const auto& r = reference[offset + i];
          const std::vector<std::string> got = {page[i].publicId, page[i].name, std::to_string(page[i].score),
                                                page[i].verified ? "1" : "0"};
          ASSERT_EQ(got, r) << when << (verifiedOnly ? ", verified" : "") << ", rank " << offset + i + 1;
          ASSERT_EQ(page[i].order, static_cast<int64_t>(offset + i + 1)) << when;
        }
      }
      if (verifiedOnly) continue;
      for (size_t i = 0; i < reference.size(); ++i) {
        int64_t rank = 0;
        ASSERT_EQ(copy.RankOf(reference[i][0], rank), StoreStatus::Ok) << when;
        ASSERT_EQ(rank, static_cast<int64_t>(i + 1)) << when << ", " << reference[i][0];
      }
    }
  }

  std::filesystem::path dir;
  BoardDatabase board;
  std::mutex linesMutex;
  std::vector<std::string> lines;
};

TEST_P(BoardInMemoryTest, EqualsTheDatabaseThroughWritesOfEveryKindAndAfterARestart) {
  auto copy = OpenCopy();
  ASSERT_TRUE(copy);
  struct Kept {
    std::string key, publicId;
    int32_t score;
  };
  std::vector<Kept> records;
  std::mt19937 rng(11);
  auto any = [&]() -> Kept& { return records[rng() % records.size()]; };
  enum Op { CreateLow, CreateHigh, Raise, Lower, Rename, Prove, ProveStale, Remove, DeleteByHand, RaiseByHand };
  // How often each comes: mostly creates and raises among scores of 0 to 4, so ties abound.
  const std::vector<std::pair<Op, int>> table = {{CreateLow, 30},   {CreateHigh, 3}, {Raise, 15},     {Lower, 5},
                                                 {Rename, 5},       {Prove, 12},     {ProveStale, 3}, {Remove, 4},
                                                 {DeleteByHand, 2}, {RaiseByHand, 2}};
  std::vector<Op> deck;
  for (const auto& [op, weight] : table) deck.insert(deck.end(), static_cast<size_t>(weight), op);
  bool byHand = false;  // a change by hand the copy has not read yet
  for (int step = 1; step <= 400; ++step) {
    const Op op = records.size() < 5 ? CreateLow : deck[rng() % deck.size()];
    UserRecord out;
    switch (op) {
      case CreateLow:
      case CreateHigh: {
        const int32_t score = op == CreateLow ? static_cast<int32_t>(rng() % 5) : static_cast<int32_t>(rng() % 100000);
        ASSERT_EQ(copy->Create({"p" + std::to_string(step), score}, out), StoreStatus::Ok);
        records.push_back({out.key, out.publicId, score});
        break;
      }
      case Raise:
      case Lower:
      case Rename: {
        Kept& k = any();
        const int32_t score = op == Raise ? k.score + 1 + static_cast<int32_t>(rng() % 3) : op == Lower ? 0 : k.score;
        const StoreStatus s = copy->Update(k.key, {"n" + std::to_string(step), score}, out);
        ASSERT_NE(s, StoreStatus::Failed);
        if (s == StoreStatus::Ok) k.score = out.score;
        break;
      }
      case Prove:
      case ProveStale: {
        Kept& k = any();
        ASSERT_NE(copy->MarkVerified(k.key, op == Prove ? k.score : k.score + 1), StoreStatus::Failed);
        break;
      }
      case Remove: ASSERT_NE(copy->Remove(any().publicId), StoreStatus::Failed); break;
      case DeleteByHand:
        board.Exec("DELETE FROM users WHERE public_id = '" + any().publicId + "'");
        byHand = true;
        break;
      case RaiseByHand:
        board.Exec("UPDATE users SET score = score + 2 WHERE public_id = '" + any().publicId + "'");
        byHand = true;
        break;
    }
    if (step % 50 == 0) {
      // A change by hand shows once the copy reads the log; its own writes show at once.
      if (byHand) {
        ASSERT_TRUE(copy->CatchUp());
      }
      byHand = false;
      ExpectSameAsDatabase(*copy, "after step " + std::to_string(step));
    }
  }
  copy.reset();
  auto again = OpenCopy();
  ASSERT_TRUE(again);
  ExpectSameAsDatabase(*again, "after a restart");
  std::lock_guard lock(linesMutex);
  EXPECT_TRUE(lines.empty()) << lines.front();
}

TEST_P(BoardInMemoryTest, ACopyBehindAPrunedLogReadsTheBoardAgain) {
  auto writer = OpenCopy();
  auto behind = OpenCopy();
  ASSERT_TRUE(writer && behind);
  UserRecord out;
  for (int i = 0; i < 20; ++i) ASSERT_EQ(writer->Create({"p", i % 3}, out), StoreStatus::Ok);
  // The writer's copy has read every change; the log is pruned behind it, past the other copy.
  ASSERT_EQ(writer->PruneChanges(writer->LastChange()), StoreStatus::Ok);
  EXPECT_EQ(board.Number("SELECT COUNT(*) FROM board_changes"), 0);
  ASSERT_TRUE(behind->CatchUp());
  ExpectSameAsDatabase(*behind, "after reading the board again");
  {
    std::lock_guard lock(linesMutex);
    EXPECT_NE(
        std::find_if(lines.begin(), lines.end(),
                     [](const std::string& l) { return l.find("fell behind the change log") != std::string::npos; }),
        lines.end());
  }
  // From there it follows the log as before, and so does a copy opened on the pruned log.
  ASSERT_EQ(writer->Create({"late", 9}, out), StoreStatus::Ok);
  ASSERT_TRUE(behind->CatchUp());
  ExpectSameAsDatabase(*behind, "after a write past the pruning");
  auto fresh = OpenCopy();
  ASSERT_TRUE(fresh);
  ASSERT_EQ(writer->Create({"later", 9}, out), StoreStatus::Ok);
  ASSERT_TRUE(fresh->CatchUp());
  ExpectSameAsDatabase(*fresh, "a copy opened on a pruned log");
}

TEST_P(BoardInMemoryTest, TwoCopiesWrittenToAtOnceAnswerTheSameRanksWithinTheFollowBound) {
  // As two service processes have it: each copy follows the other's commits by itself.
  auto a = OpenCopy(IndexedStore::kFollowEvery);
  auto b = OpenCopy(IndexedStore::kFollowEvery);
  ASSERT_TRUE(a && b);
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t) {
    writers.emplace_back([&, t] {
      LeaderboardStore& mine = t % 2 ? *b : *a;
      std::mt19937 rng(static_cast<unsigned>(t));
      std::vector<std::string> keys;
      for (int i = 0; i < 40; ++i) {
        UserRecord out;
        if (keys.empty() || rng() % 3 != 0) {
          if (mine.Create({"w" + std::to_string(t), static_cast<int32_t>(rng() % 4)}, out) == StoreStatus::Ok) {
            keys.push_back(out.key);
          }
        } else {
          mine.Update(keys[rng() % keys.size()], {"w", static_cast<int32_t>(4 + rng() % 4)}, out);
        }
      }
    });
  }
  for (auto& w : writers) w.join();
  const auto reference = Reference(false);
  ASSERT_FALSE(reference.empty());
  auto ranksMatch = [&](LeaderboardStore& copy) {
    for (size_t i = 0; i < reference.size(); ++i) {
      int64_t rank = 0;
      if (copy.RankOf(reference[i][0], rank) != StoreStatus::Ok || rank != static_cast<int64_t>(i + 1)) return false;
    }
    int64_t total = 0;
    std::vector<UserRecord> page;
    return copy.ReadPage(0, 1, page, total) == StoreStatus::Ok && total == static_cast<int64_t>(reference.size());
  };
  EXPECT_TRUE(Eventually([&] { return ranksMatch(*a); }));
  EXPECT_TRUE(Eventually([&] { return ranksMatch(*b); }));
  ExpectSameAsDatabase(*a, "on the first copy");
  ExpectSameAsDatabase(*b, "on the second copy");
}

INSTANTIATE_TEST_SUITE_P(Backends, BoardInMemoryTest, ::testing::Values(Backend::Sqlite, Backend::Postgres),
                         BackendName);

}  // namespace
}  // namespace qf::leaderboard::test
