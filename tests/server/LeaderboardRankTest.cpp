// Pages and ranks on a board of thousands with heavy ties, against a plain ORDER BY / OFFSET read
// of the same board, for the whole board and for its verified scores alone; an SQLite board starts
// in the schema without rank counts, so its migrations are checked on the way. Also: connections
// kept alive, and ended after a refusal.

#include <random>
#include <set>

#include "tests/server/ServerFixture.h"

namespace qf::leaderboard::test {
namespace {

class RankTest : public BoardServiceTest {
 protected:
  void Sql(const std::string& sql) { board.Exec(sql); }

  // The board as a plain query sees it: public identifier, name, score, in rank order.
  std::vector<nlohmann::json> Reference(bool verifiedOnly = false) {
    std::vector<nlohmann::json> rows;
    const std::string sql =
        std::string("SELECT public_id, name, score, CASE WHEN verified_score = score THEN 1 ELSE 0 END FROM users ") +
        (verifiedOnly ? "WHERE verified_score = score " : "") + "ORDER BY score DESC, seq ASC";
    for (const auto& r : board.Rows(sql)) {
      rows.push_back({{"_id", r[0]},
                      {"name", r[1]},
                      {"score", std::stoll(r[2])},
                      {"order", static_cast<int64_t>(rows.size()) + 1},
                      {"verified", r[3] == "1"}});
    }
    return rows;
  }

  // Every page the service answers equals the reference cut into pages, and so does the count.
  void ExpectPagesMatch(const char* when) {
    ExpectPagesMatch(when, false);
    ExpectPagesMatch(when, true);
  }
  void ExpectPagesMatch(const char* when, bool verifiedOnly) {
    std::vector<nlohmann::json> reference = Reference(verifiedOnly);
    int64_t pages = std::max<int64_t>(1, (static_cast<int64_t>(reference.size()) + pageSize - 1) / pageSize);
    for (int64_t page = 1; page <= pages + 1; ++page) {
      Answer a = Get("/users?pageNumber=" + std::to_string(page) + (verifiedOnly ? "&verified=1" : ""));
      ASSERT_EQ(a.status, 200) << when;
      ASSERT_EQ(a.json["totalPages"], pages) << when;
      nlohmann::json expected = nlohmann::json::array();
      for (int64_t i = (page - 1) * pageSize; i < std::min<int64_t>(page * pageSize, reference.size()); ++i) {
        expected.push_back(reference[static_cast<size_t>(i)]);
      }
      ASSERT_EQ(a.json["data"], expected) << when << (verifiedOnly ? ", verified" : "") << ", page " << page;
    }
  }

  int64_t ReferenceRank(const std::string& publicId) {
    std::vector<nlohmann::json> reference = Reference();
    for (const auto& row : reference) {
      if (row["_id"] == publicId) return row["order"];
    }
    return 0;
  }
};

TEST_P(RankTest, PagesAndRanksEqualAPlainOrderedReadThroughWritesOfEveryKind) {
  StopService();
  pageSize = 7;  // pages that start and end inside runs of ties
  // 3,000 records: scores mostly 0 to 4, a few spread wide (up to the highest allowed), and
  // numbers with gaps, as deletions leave them. The SQLite file gets them in the schema before
  // rank counts, so its migration counts them; PostgreSQL's triggers count them as they come, in
  // the schema before verified scores (the service's own board taken back to it), which the
  // migration then adds to.
  std::mt19937 rng(5);
  std::string fill;
  if (Postgres()) {
    fill =
        "DROP TRIGGER users_verified_insert ON users; DROP TRIGGER users_verified_delete ON users;"
        "DROP TRIGGER users_verified_update ON users; DROP TRIGGER users_verified_truncate ON users;"
        "DROP FUNCTION users_verified_change(); DROP FUNCTION users_verified_clear();"
        "DROP TABLE verified_counts; DROP INDEX verified_by_rank; ALTER TABLE users DROP COLUMN verified_score;"
        "DROP TABLE verified_runs; DROP TABLE kept_runs; DROP TABLE daily_scores; UPDATE schema_version SET version = "
        "1;" +
        std::string(kPostgresWithoutPeriods);
  } else {
    std::filesystem::remove(dbPath);
    fill =
        "CREATE TABLE users (seq INTEGER PRIMARY KEY AUTOINCREMENT, public_id TEXT NOT NULL UNIQUE,"
        " key_hash BLOB NOT NULL UNIQUE, name TEXT NOT NULL, score INTEGER NOT NULL CHECK (score >= 0));"
        "CREATE INDEX users_by_rank ON users (score DESC, seq ASC);"
        "CREATE TABLE create_keys (key_hash BLOB PRIMARY KEY, sealed BLOB NOT NULL);"
        "CREATE TABLE schema_version (version INTEGER NOT NULL); INSERT INTO schema_version VALUES (2);";
  }
  fill += "BEGIN;";
  const int64_t wide[] = {5, 255, 256, 65535, 65536, 16777216, 1000000000, 2147483647};
  for (int i = 0; i < 3000; ++i) {
    int64_t score = i % 50 == 0 ? wide[(i / 50) % 8] : static_cast<int64_t>(rng() % 5);
    char row[160], hash[65];
    std::snprintf(hash, sizeof hash, "%064x", i);
    std::snprintf(row, sizeof row, "INSERT INTO users VALUES (%d, '%016x', ", 1 + i * 3 + i % 2, i);
    std::string raw;
    for (int b = 0; b < 32; ++b) raw += static_cast<char>(std::stoi(std::string(hash + 2 * b, 2), nullptr, 16));
    fill += row + board.BytesLiteral(raw) + ", 'u" + std::to_string(i) + "', " + std::to_string(score) + ");";
  }
  fill += "COMMIT;";
  // The sequence goes on after the highest number taken (SQLite's AUTOINCREMENT does by itself).
  if (Postgres()) fill += "SELECT setval(pg_get_serial_sequence('users', 'seq'), (SELECT max(seq) FROM users));";
  Sql(fill);
  StartService();
  if (Postgres()) {
    EXPECT_EQ(storeErrors,
              (std::vector<std::string>{"store: added verified scores (schema version 1 to 2)",
                                        "store: added verified runs (schema version 2 to 3)",
                                        "store: added kept recordings of verified runs (schema version 3 to 4)",
                                        "store: added the daily boards (schema version 4 to 5)",
                                        "store: added boards by period and hidden records (schema version 5 to 6)"}));
  } else {
    ASSERT_EQ(storeErrors.size(), 6u);
    EXPECT_EQ(storeErrors[0], "store: counted the ranks of 3000 records (schema version 2 to 3)");
    EXPECT_EQ(storeErrors[1], "store: added verified scores (schema version 3 to 4)");
    EXPECT_EQ(storeErrors[2], "store: added verified runs (schema version 4 to 5)");
    EXPECT_EQ(storeErrors[3], "store: added kept recordings of verified runs (schema version 5 to 6)");
    EXPECT_EQ(storeErrors[4], "store: added the daily boards (schema version 6 to 7)");
    EXPECT_EQ(storeErrors[5], "store: added boards by period and hidden records (schema version 7 to 8)");
  }
  EXPECT_EQ(board.Number("SELECT version FROM schema_version"), Postgres() ? 6 : 8);
  ExpectPagesMatch("after the migration");
  // Every third score verified, set by hand: the verified counts follow the column.
  StopService();
  Sql("UPDATE users SET verified_score = score WHERE seq % 3 = 0");
  StartService();
  ExpectPagesMatch("after verifying by hand");

  // Creates and updates from many clients at once: ties joined, scores raised past others, a
  // lower score that changes nothing, a rename alone. Each reply's rank is checked later.
  std::vector<Created> created(120);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      httplib::Client c("127.0.0.1", port);
      for (int i = t; i < 120; i += 8) {
        auto r = c.Post("/users", UserBody("n" + std::to_string(i), i % 6), "application/json");
        ASSERT_TRUE(r && r->status == 201);
        auto j = nlohmann::json::parse(r->body);
        created[static_cast<size_t>(i)] = {j["_id"], j["publicId"]};
      }
    });
  }
  for (auto& t : threads) t.join();
  // Some of them proved, one of them with a score it does not have (no effect).
  for (size_t i = 0; i < created.size(); i += 4) {
    EXPECT_EQ(store->MarkVerified(created[i].key, static_cast<int32_t>(i % 6)), StoreStatus::Ok);
  }
  EXPECT_EQ(store->MarkVerified(created[1].key, 99), StoreStatus::NotFound);
  ExpectPagesMatch("after the creates");

  struct Step {
    size_t who;
    std::string name;
    int score;
  };
  const Step steps[] = {
      {0, "n0", 3},            // up into a run of ties, as its youngest
      {1, "n1", 0},            // down: keeps 1
      {2, "renamed", 2},       // the same score, a new name
      {3, "n3", 16777217},     // past a wide score
      {4, "n4", 2147483647},   // ties the highest
      {5, "n5", 5},            // unchanged
      {3, "n3", 1},            // down again, stays high
      {6, "n6", 65536},        // exactly a wide score
  };
  for (const Step& s : steps) {
    Answer up = Put("/users/" + created[s.who].key, UserBody(s.name, s.score));
    ASSERT_EQ(up.status, 200) << up.body;
    EXPECT_EQ(up.json["order"], ReferenceRank(created[s.who].publicId)) << s.name << " " << s.score;
  }
  ExpectPagesMatch("after the updates");

  // Records removed by hand (an operator with the sqlite3 shell or psql): the counts follow.
  StopService();
  Sql("DELETE FROM users WHERE seq % 7 = 0 OR score = 2147483647");
  StartService();
  ExpectPagesMatch("after deletions by hand");
  for (size_t i : {7u, 50u, 119u}) {
    Answer up = Put("/users/" + created[i].key, UserBody("n" + std::to_string(i), 0));
    if (up.status == 404) continue;  // removed above
    ASSERT_EQ(up.status, 200) << up.body;
    EXPECT_EQ(up.json["order"], ReferenceRank(created[i].publicId));
  }
}

// One raw connection: the full answer to each request sent on it (by its Content-Length); "" when
// the connection ends first.
class RawConnection {
 public:
  explicit RawConnection(int port) : fd_(Connect(port)) {}
  ~RawConnection() {
    if (fd_ >= 0) close(fd_);
  }
  std::string Exchange(const std::string& request) {
    send(fd_, request.data(), request.size(), MSG_NOSIGNAL);
    std::string got;
    char buffer[4096];
    for (;;) {
      size_t head = got.find("\r\n\r\n");
      if (head != std::string::npos) {
        size_t at = got.find("Content-Length: ");
        size_t length = at < head ? std::stoul(got.substr(at + 16)) : 0;
        if (got.size() >= head + 4 + length) return got;
      }
      ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) return "";
      got.append(buffer, static_cast<size_t>(n));
    }
  }

 private:
  int fd_;
};

TEST_P(RankTest, AConnectionCarriesManyRequestsButNoneAfterARefusal) {
  RawConnection connection(port);
  const std::string get = "GET /users HTTP/1.1\r\nHost: t\r\n\r\n";
  for (int i = 0; i < 3; ++i) EXPECT_EQ(connection.Exchange(get).substr(0, 12), "HTTP/1.1 200") << i;
  const std::string body = UserBody("hidden", 1);
  const std::string create =
      "POST /users HTTP/1.1\r\nHost: t\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  EXPECT_EQ(connection.Exchange(create).substr(0, 12), "HTTP/1.1 201");
  EXPECT_EQ(connection.Exchange("POST /users HTTP/1.1\r\nHost: t\r\nContent-Length: 2x\r\n\r\n").substr(0, 12),
            "HTTP/1.1 400");
  // What comes after the refusal is never served.
  EXPECT_EQ(connection.Exchange(create), "");
  EXPECT_EQ(Board().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Backends, RankTest, ::testing::Values(Backend::Sqlite, Backend::Postgres), BackendName);

}  // namespace
}  // namespace qf::leaderboard::test
