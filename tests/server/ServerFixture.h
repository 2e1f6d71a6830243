#pragma once
// The leaderboard service started in process on a free 127.0.0.1 port over a real board of each
// backend: an SQLite file in a fresh temporary folder, or a fresh database on the PostgreSQL
// server named by QUADFIT_TEST_PG (a connection URI; scripts/test starts a throwaway one, and
// without it the PostgreSQL cases are skipped). Also ways to talk to it: cpp-httplib's client,
// raw bytes for what a well-behaved client would never send, and SQL on the board itself.

#include <arpa/inet.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "server/LeaderboardService.h"
#include "server/LeaderboardStore.h"
#include "server/RecordKeys.h"

namespace qf::leaderboard::test {

enum class Backend { Sqlite, Postgres };

inline std::string BackendName(const ::testing::TestParamInfo<Backend>& info) {
  return info.param == Backend::Sqlite ? "Sqlite" : "Postgres";
}

// The test PostgreSQL server's URI, or "" when none is given.
inline std::string TestPostgresUri() {
  const char* uri = std::getenv("QUADFIT_TEST_PG");
  return uri ? uri : "";
}

// `uri` with its database name replaced by `name` (postgresql://user@host/DB?options).
inline std::string WithDatabase(const std::string& uri, const std::string& name) {
  size_t scheme = uri.find("://");
  size_t slash = uri.find('/', scheme == std::string::npos ? 0 : scheme + 3);
  size_t query = uri.find('?');
  if (slash == std::string::npos || (query != std::string::npos && slash > query)) {
    return uri.substr(0, query) + "/" + name + (query == std::string::npos ? "" : uri.substr(query));
  }
  size_t end = query == std::string::npos ? uri.size() : query;
  return uri.substr(0, slash + 1) + name + uri.substr(end);
}

// A board of one backend, and SQL run on it directly, as an operator's tool would: a file for
// SQLite, a database of its own (dropped at the end) on the test PostgreSQL server.
class BoardDatabase {
 public:
  // `where` is "" when the backend cannot be had (no QUADFIT_TEST_PG).
  BoardDatabase(Backend backend, const std::filesystem::path& dir) : backend_(backend) {
    if (backend == Backend::Sqlite) {
      where_ = (dir / "board.db").string();
      return;
    }
    admin_ = TestPostgresUri();
    if (admin_.empty()) return;
    std::string suffix;
    if (!RandomHex(8, suffix)) ADD_FAILURE() << "no random bytes";
    name_ = "quadfit_test_" + suffix;
    if (!AdminExec("CREATE DATABASE " + name_)) return;
    where_ = WithDatabase(admin_, name_);
  }
  ~BoardDatabase() {
    if (!name_.empty()) AdminExec("DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)");
  }
  BoardDatabase(const BoardDatabase&) = delete;
  BoardDatabase& operator=(const BoardDatabase&) = delete;

  Backend backend() const { return backend_; }
  // What --db takes.
  const std::string& where() const { return where_; }

  // The rows of a query (or of the last statement of a script), each column as text.
  std::vector<std::vector<std::string>> Rows(const std::string& sql) const {
    std::vector<std::vector<std::string>> rows;
    if (backend_ == Backend::Sqlite) {
      sqlite3* db = nullptr;
      EXPECT_EQ(sqlite3_open(where_.c_str(), &db), SQLITE_OK);
      sqlite3_busy_timeout(db, 5000);
      const char* tail = sql.c_str();
      while (tail && *tail) {
        sqlite3_stmt* q = nullptr;
        if (sqlite3_prepare_v2(db, tail, -1, &q, &tail) != SQLITE_OK) {
          ADD_FAILURE() << sqlite3_errmsg(db) << "\n" << sql.substr(0, 300);
          break;
        }
        if (!q) continue;  // only blanks or a comment left
        rows.clear();
        int rc;
        while ((rc = sqlite3_step(q)) == SQLITE_ROW) {
          auto& row = rows.emplace_back();
          for (int c = 0; c < sqlite3_column_count(q); ++c) {
            const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(q, c));
            row.emplace_back(p ? std::string(p, static_cast<size_t>(sqlite3_column_bytes(q, c))) : "");
          }
        }
        if (rc != SQLITE_DONE) ADD_FAILURE() << sqlite3_errmsg(db) << "\n" << sql.substr(0, 300);
        sqlite3_finalize(q);
      }
      sqlite3_close(db);
      return rows;
    }
    PGconn* db = PQconnectdb(where_.c_str());
    PQsetNoticeProcessor(db, IgnoreNotice, nullptr);
    PGresult* r = PQexec(db, sql.c_str());
    ExecStatusType status = PQresultStatus(r);
    if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) {
      ADD_FAILURE() << PQerrorMessage(db) << "\n" << sql.substr(0, 300);
    } else {
      for (int i = 0; i < PQntuples(r); ++i) {
        auto& row = rows.emplace_back();
        for (int c = 0; c < PQnfields(r); ++c) row.emplace_back(PQgetvalue(r, i, c));
      }
    }
    PQclear(r);
    PQfinish(db);
    return rows;
  }
  void Exec(const std::string& sql) const { Rows(sql); }
  // The first column of the first row as a number; -1 when there is none.
  int64_t Number(const std::string& sql) const {
    auto rows = Rows(sql);
    return rows.empty() || rows[0].empty() || rows[0][0].empty() ? -1 : std::stoll(rows[0][0]);
  }
  std::string Text(const std::string& sql) const {
    auto rows = Rows(sql);
    return rows.empty() || rows[0].empty() ? "" : rows[0][0];
  }
  // `bytes` as a literal of the backend's byte strings.
  std::string BytesLiteral(std::string_view bytes) const {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char c : bytes) {
      hex += kHex[c >> 4];
      hex += kHex[c & 15];
    }
    return backend_ == Backend::Sqlite ? "x'" + hex + "'" : "'\\x" + hex + "'::bytea";
  }
  // Everything the board keeps, as bytes: the file and its WAL, or every row of every table.
  std::string Stored() const {
    if (backend_ == Backend::Sqlite) return FileBytes(where_) + FileBytes(where_ + "-wal");
    std::string all;
    for (const auto& table :
         Rows("SELECT table_name FROM information_schema.tables WHERE table_schema = current_schema()")) {
      for (const auto& row : Rows("SELECT t::text FROM " + table[0] + " AS t")) all += row[0] + "\n";
    }
    return all;
  }

 private:
  static void IgnoreNotice(void*, const char*) {}
  static std::string FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  bool AdminExec(const std::string& sql) const {
    PGconn* db = PQconnectdb(admin_.c_str());
    PGresult* r = PQexec(db, sql.c_str());
    bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
    if (!ok) ADD_FAILURE() << sql << ": " << PQerrorMessage(db);
    PQclear(r);
    PQfinish(db);
    return ok;
  }

  Backend backend_;
  std::string where_, admin_, name_;
};

// A PostgreSQL board taken back to before the boards by period and hidden records.
constexpr const char* kPostgresWithoutPeriods =
    "DROP TABLE period_scores, period_counts, period_pruning, hidden_users, hidden_period_scores;"
    "DROP TRIGGER users_period_delete ON users; DROP FUNCTION users_period_drop(); DROP FUNCTION period_rank_change();";
// The same for an SQLite board.
constexpr const char* kSqliteWithoutPeriods =
    "DROP TABLE period_scores; DROP TABLE period_counts; DROP TABLE period_pruning; DROP TABLE hidden_users;"
    "DROP TABLE hidden_period_scores; DROP TRIGGER users_period_delete;";

// Skips the test when its backend cannot be had.
#define QF_NEED_BACKEND(board)                                                          \
  if ((board).where().empty()) {                                                        \
    GTEST_SKIP() << "QUADFIT_TEST_PG is not set: no PostgreSQL server to test against " \
                    "(scripts/test starts one)";                                        \
  }

// A service reads the commits of other processes on its board within a moment (IndexedStore.h):
// whether `holds` comes true within that bound, asked every few milliseconds.
constexpr auto kFollowBound = std::chrono::seconds(5);
template <class Holds>
bool Eventually(Holds holds) {
  const auto until = std::chrono::steady_clock::now() + kFollowBound;
  while (!holds()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

inline std::filesystem::path MakeTempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "quadfit-board-XXXXXX").string();
  if (!mkdtemp(pattern.data())) ADD_FAILURE() << "mkdtemp failed";
  return pattern;
}

// A connection to 127.0.0.1:port with a receive timeout, so a broken server fails the test
// instead of hanging it; -1 when refused.
inline int Connect(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  timeval timeout{10, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Sends `bytes` as they are and reads the answer: up to the end of a connection the server
// closes (so anything it sends after its first answer shows), or one whole answer on a connection
// it keeps alive.
inline std::string RawExchange(int port, const std::string& bytes) {
  std::string reply;
  int fd = Connect(port);
  if (fd < 0) return reply;
  send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  char buffer[4096];
  ssize_t n;
  while ((n = recv(fd, buffer, sizeof buffer, 0)) > 0) {
    reply.append(buffer, static_cast<size_t>(n));
    size_t headEnd = reply.find("\r\n\r\n");
    if (headEnd == std::string::npos) continue;
    std::string head = reply.substr(0, headEnd);
    if (head.find("\r\nConnection: close") != std::string::npos) continue;
    size_t at = head.find("\r\nContent-Length: ");
    size_t length = at == std::string::npos ? 0 : std::stoul(head.substr(at + 18));
    if (reply.size() >= headEnd + 4 + length) break;
  }
  close(fd);
  return reply;
}

class ServiceTestBase : public ::testing::Test {
 protected:
  explicit ServiceTestBase(Backend backend) : dir(MakeTempDir()), board(backend, dir), dbPath(board.where()) {}
  void SetUp() override {
    QF_NEED_BACKEND(board);
    if (!service) StartService();
  }
  ~ServiceTestBase() override {
    StopService();
    std::filesystem::remove_all(dir);
  }
  bool Postgres() const { return board.backend() == Backend::Postgres; }

  void StartService() {
    std::string error;
    store = LeaderboardStore::Open(dbPath, error, [this](std::string_view l) { Keep(storeErrors, l); });
    ASSERT_TRUE(store) << error;
    store->SetPeriodClock(periodClock);
    ServiceConfig config = serviceConfig;
    config.pageSize = pageSize;
    config.log = [this](std::string_view l) { Keep(logLines, l); };
    service = std::make_unique<LeaderboardService>(*store, config);
    std::string bindError;
    port = service->Bind("127.0.0.1", 0, bindError);
    ASSERT_GT(port, 0) << bindError;
    thread_ = std::thread([this] { service->Run(); });
    client = std::make_unique<httplib::Client>("127.0.0.1", port);
    client->set_read_timeout(10);
  }
  // Returns once every request has been answered and logged.
  void StopService() {
    if (!service) return;
    client.reset();
    service->Stop();
    thread_.join();
    service.reset();
    store.reset();
  }

  struct Answer {
    int status = 0;  // 0: no answer
    std::string body;
    nlohmann::json json;  // discarded when the body is not JSON
    std::string contentType;
  };
  static Answer Read(const httplib::Result& r) {
    Answer a;
    if (!r) return a;
    a.status = r->status;
    a.body = r->body;
    a.json = nlohmann::json::parse(a.body, nullptr, false);
    a.contentType = r->get_header_value("Content-Type");
    return a;
  }
  Answer Post(const std::string& body, const std::string& path = "/users") {
    return Read(client->Post(path.c_str(), body, "application/json"));
  }
  Answer Put(const std::string& path, const std::string& body) {
    return Read(client->Put(path.c_str(), body, "application/json"));
  }
  Answer Get(const std::string& target) { return Read(client->Get(target.c_str())); }

  static std::string UserBody(const std::string& name, int score) {
    return nlohmann::json{{"_id", nullptr}, {"name", name}, {"score", score}, {"order", 0}}.dump();
  }
  // Creates a user the way the game does and returns its key (the "_id" of the create reply).
  std::string Create(const std::string& name, int score) { return CreateRecord(name, score).key; }
  struct Created {
    std::string key;       // what the game keeps and updates with
    std::string publicId;  // what the board shows
  };
  Created CreateRecord(const std::string& name, int score) {
    Answer a = Post(UserBody(name, score));
    EXPECT_EQ(a.status, 201) << a.body;
    if (!a.json.is_object()) return {};
    return {a.json.value("_id", ""), a.json.value("publicId", "")};
  }
  // The public identifier (a listing's "_id") of the record with this key, read from the board
  // itself; "" when no record has it.
  std::string PublicIdOf(const std::string& key) const {
    return board.Text("SELECT public_id FROM users WHERE key_hash = " + board.BytesLiteral(KeyHash(key)));
  }
  // Every record, page after page, in rank order.
  std::vector<nlohmann::json> Board() {
    std::vector<nlohmann::json> all;
    for (int page = 1; page < 1000; ++page) {
      Answer a = Get("/users?pageNumber=" + std::to_string(page));
      if (a.status != 200 || a.json["data"].empty()) break;
      for (auto& u : a.json["data"]) all.push_back(u);
    }
    return all;
  }

  std::filesystem::path dir;
  BoardDatabase board;
  std::string dbPath;  // what --db takes: the file, or the database's URI
  int pageSize = 10;
  // What StartService starts with. The rate limits are off: tests make many requests from one
  // address, and those that test the limits set small ones.
  ServiceConfig serviceConfig = [] {
    ServiceConfig c;
    c.createLimit = c.updateLimit = c.readLimit = RateLimit{};
    // A connection left open idle is closed after this long.
    c.keepAliveSeconds = 1;
    return c;
  }();
  // The clock the boards by period read (the system's unless a test sets `now`).
  PeriodClock periodClock;
  int port = 0;
  std::unique_ptr<LeaderboardStore> store;
  std::unique_ptr<LeaderboardService> service;
  std::unique_ptr<httplib::Client> client;
  std::vector<std::string> logLines;
  std::vector<std::string> storeErrors;

 private:
  void Keep(std::vector<std::string>& into, std::string_view line) {
    std::lock_guard lock(mutex_);
    into.emplace_back(line);
  }
  std::mutex mutex_;
  std::thread thread_;
};

// The service over an SQLite file, started already when a derived fixture's constructor runs.
class ServiceTest : public ServiceTestBase {
 protected:
  ServiceTest() : ServiceTestBase(Backend::Sqlite) { StartService(); }
};

// The service over each backend in turn: TEST_P, and INSTANTIATE_TEST_SUITE_P with the backends.
class BoardServiceTest : public ::testing::WithParamInterface<Backend>, public ServiceTestBase {
 protected:
  BoardServiceTest() : ServiceTestBase(GetParam()) {}
};

}  // namespace qf::leaderboard::test
