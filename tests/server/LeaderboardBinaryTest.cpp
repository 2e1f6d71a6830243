// The real quadfit-leaderboard program: arguments, serving, a clean stop on SIGTERM, and records
// that survive both a clean stop and a kill.

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <map>
#include <sstream>

#include "tests/server/ServerFixture.h"

// Runs the built server as a child process and checks it from outside, through its exit status,
// its standard error, HTTP answers and the rows left in its database. Program owns one child: it
// spawns it, finds the port in its log, then signals and reaps it. BinaryTest gives each test a
// temporary directory and a board database, and its Start() can be called again on the same
// database to see what outlived the previous process. Start() must come before Page() and Post(),
// since both connect to the port it stores.
extern char** environ;

namespace qf::leaderboard::test {
namespace {

// Bytes as upper-case hex, as both SQLite's hex() and PostgreSQL's upper(encode(…, 'hex')) print them.
std::string Hex(std::string_view bytes) {
  // The unsigned loop variable matters: a byte such as 0xAF gives indexes 10 and 15, "AF", whereas
  // a signed char could be negative and index outside the table.
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

class Program {
 public:
  // Starts the program with its standard error in `logPath`.
  Program(std::vector<std::string> args, const std::string& logPath) : logPath_(logPath) {
    // The array holds pointers into `binary` and into the by-value `args`, so both must stay alive
    // and unresized until posix_spawn returns. The closing null pointer marks the end of the list.
    std::vector<char*> argv;
    std::string binary = QUADFIT_LEADERBOARD_BINARY;
    argv.push_back(binary.data());
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Truncating matters because BinaryTest::Start reuses one log path: a leftover "listening on"
    // line would make WaitForPort return the previous run's port.
    posix_spawn_file_actions_addopen(&actions, 2, logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (posix_spawn(&pid_, binary.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  // Kills and reaps a child that is still running, for instance when an ASSERT leaves the test
  // early. After End() pid_ is -1 and nothing happens here.
  ~Program() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  std::string Log() const {
    std::ifstream in(logPath_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // The port from the "listening on" line; 0 if the program ended or never said (bounded wait).
  int WaitForPort() {
    auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < giveUp) {
      std::string log = Log();
      auto at = log.find("listening on 127.0.0.1:");
      // The newline is required as well, because the log may be read while the line is half
      // written and a port cut short would still parse as a number.
      if (at != std::string::npos && log.find('\n', at) != std::string::npos) {
        return std::stoi(log.substr(at + 23));
      }
      // Notices an early exit without blocking. The child is reaped here, so pid_ is cleared to
      // keep End() from signalling or waiting for it again, while status_ keeps the result for
      // End() to return.
      if (waitpid(pid_, &status_, WNOHANG) == pid_) {
        pid_ = -1;
        return 0;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return 0;
  }
  pid_t Pid() const { return pid_; }
  // Sends `sig` (none: just waits) and returns the exit status, or -1 when killed by a signal.
  int End(int sig) {
    if (pid_ > 0) {
      if (sig) kill(pid_, sig);
      waitpid(pid_, &status_, 0);
      pid_ = -1;
    }
    return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
  }

 private:
  std::string logPath_;
  pid_t pid_ = -1;
  int status_ = 0;
};

class BinaryTest : public ::testing::TestWithParam<Backend> {
 protected:
  // `dir` must be declared before `board`, as members are initialized in declaration order and the
  // board is built from the directory.
  BinaryTest() : dir(MakeTempDir()), board(GetParam(), dir) {}
  ~BinaryTest() override { std::filesystem::remove_all(dir); }
  void SetUp() override { QF_NEED_BACKEND(board); }

  std::unique_ptr<Program> Start() {
    auto p = std::make_unique<Program>(
        // Many requests come from this one address here: no rate limits.
        std::vector<std::string>{"--listen", "127.0.0.1:0", "--db", board.where(), "--page-size", "3",
                                 "--rate-creates", "0", "--rate-updates", "0", "--rate-reads", "0"},
        (dir / "log.txt").string());
    // Listening on port 0 lets the system pick a free port, so the number can change at each start
    // and is stored anew for Page() and Post().
    port = p->WaitForPort();
    EXPECT_GT(port, 0) << p->Log();
    return p;
  }
  nlohmann::json Page(int n) {
    httplib::Client c("127.0.0.1", port);
    auto r = c.Get(("/users?pageNumber=" + std::to_string(n)).c_str());
    // No answer gives a null value, and a body that is not JSON gives a discarded value instead of
    // a parse exception.
    return r ? nlohmann::json::parse(r->body, nullptr, false) : nlohmann::json();
  }
  int Post(const std::string& name, int score) {
    httplib::Client c("127.0.0.1", port);
    auto r = c.Post("/users", nlohmann::json{{"_id", nullptr}, {"name", name}, {"score", score}, {"order", 0}}.dump(),
                    "application/json");
    return r ? r->status : 0;
  }

  std::filesystem::path dir;
  BoardDatabase board;
  int port = 0;
};

TEST_P(BinaryTest, ServesStopsCleanlyAndKeepsItsRecords) {
  {
    auto p = Start();
    // Scores 0 to 3 make four records, which at three to a page fill two pages and leave the
    // lowest, p0, alone on the second with order 4.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(Post("p" + std::to_string(i), i), 201);
    auto page = Page(1);
    EXPECT_EQ(page["pageSize"], 3);
    EXPECT_EQ(page["totalPages"], 2);
    EXPECT_EQ(p->End(SIGTERM), 0) << p->Log();
    std::string log = p->Log();
    EXPECT_NE(log.find("127.0.0.1 POST /users 201"), std::string::npos) << log;
    EXPECT_NE(log.find("stopped"), std::string::npos) << log;
  }
  {
    auto p = Start();
    auto page = Page(2);
    ASSERT_EQ(page["data"].size(), 1u) << page.dump();
    EXPECT_EQ(page["data"][0]["name"], "p0");
    EXPECT_EQ(page["data"][0]["order"], 4);
    // An answered write is committed: a kill right after it loses nothing.
    EXPECT_EQ(Post("after kill", 100), 201);
    EXPECT_EQ(p->End(SIGKILL), -1);
  }
  {
    auto p = Start();
    EXPECT_EQ(Page(1)["data"][0]["name"], "after kill");
    EXPECT_EQ(Page(1)["totalPages"], 2);
    EXPECT_EQ(p->End(SIGINT), 0);
  }
}

// An operator takes a record off the board with the program itself, beside the running service,
// which ranks the rest at once; a record that is not there says so with status 1.
TEST_P(BinaryTest, AnOperatorRemovesARecordBesideTheRunningService) {
  auto p = Start();
  for (int i = 0; i < 4; ++i) ASSERT_EQ(Post("p" + std::to_string(i), 10 * i), 201);
  const std::string cheat = Page(1)["data"][0]["_id"];
  ASSERT_EQ(Page(1)["data"][0]["name"], "p3");
  Program remove({"--db", board.where(), "--remove", cheat}, (dir / "remove.txt").string());
  EXPECT_EQ(remove.End(0), 0) << remove.Log();
  EXPECT_NE(remove.Log().find("removed the record " + cheat + " from the board (by the operator)"), std::string::npos)
      << remove.Log();
  // The service follows the removal within a moment.
  EXPECT_TRUE(Eventually([&] { return Page(1)["data"][0]["name"] == "p2"; }));
  auto page = Page(1);
  EXPECT_EQ(page["data"][0]["name"], "p2");
  EXPECT_EQ(page["data"][0]["order"], 1);
  Program again({"--db", board.where(), "--remove", cheat, "--remove", "nosuchrecord"}, (dir / "again.txt").string());
  EXPECT_EQ(again.End(0), 1);
  EXPECT_NE(again.Log().find("no record nosuchrecord"), std::string::npos) << again.Log();
  EXPECT_EQ(p->End(SIGTERM), 0);
}

// Options from a config file, the command line over them; the status pages on the admin side
// alone, behind the token from its file.
TEST_P(BinaryTest, AConfigFileSetsTheAdminListener) {
  const std::string token = "a-token-only-the-operator-has";
  std::ofstream(dir / "token") << token << "\n";
  chmod((dir / "token").c_str(), 0600);
  std::ofstream(dir / "board.conf") << "# as the package would ship it\n"
                                    << "listen 127.0.0.1:1\n"
                                    << "db " << board.where() << "\n"
                                    << "admin-listen 127.0.0.1:0\n"
                                    << "admin-token-file " << (dir / "token").string() << "\n"
                                    << "page-size 2\n";
  Program p({"--config", (dir / "board.conf").string(), "--listen", "127.0.0.1:0"}, (dir / "log.txt").string());
  port = p.WaitForPort();
  ASSERT_GT(port, 0) << p.Log();
  std::string log = p.Log();
  const size_t at = log.find("admin listener on 127.0.0.1:");
  ASSERT_NE(at, std::string::npos) << log;
  const int adminPort = std::stoi(log.substr(at + 28));
  EXPECT_EQ(Post("one", 1), 201);
  EXPECT_EQ(Page(1)["pageSize"], 2);
  httplib::Client pub("127.0.0.1", port), admin("127.0.0.1", adminPort);
  auto status = [](const httplib::Result& r) { return r ? r->status : 0; };
  EXPECT_EQ(status(pub.Get("/metrics")), 404);
  EXPECT_EQ(status(admin.Get("/metrics")), 401);
  EXPECT_EQ(status(admin.Get("/metrics", {{"Authorization", "Bearer not-it"}})), 403);
  EXPECT_EQ(status(admin.Get("/metrics", {{"Authorization", "Bearer " + token}})), 200);
  EXPECT_EQ(status(admin.Get("/healthz")), 200);
  EXPECT_EQ(p.End(SIGTERM), 0) << p.Log();
  log = p.Log();
  EXPECT_EQ(log.find(token), std::string::npos) << log;
  EXPECT_NE(log.find("admin 127.0.0.1 GET /metrics 403"), std::string::npos) << log;
  // Outside the journal every line carries the time: 2025-01-04T02:08:48.747Z
  const std::string first = log.substr(0, log.find('\n'));
  ASSERT_GT(first.size(), 25u) << first;
  EXPECT_EQ(first[10], 'T') << first;
  EXPECT_EQ(first.substr(23, 2), "Z ") << first;
  // A bad line in the file: refused, naming the file and the line.
  std::ofstream(dir / "bad.conf") << "db " << board.where() << "\nlisen 127.0.0.1:0\n";
  Program bad({"--config", (dir / "bad.conf").string()}, (dir / "bad.txt").string());
  EXPECT_EQ(bad.End(0), 2);
  EXPECT_NE(bad.Log().find("bad.conf:2: unknown key 'lisen'"), std::string::npos) << bad.Log();
}

TEST_P(BinaryTest, ASecondServerOnAPortInUseRefusesToStart) {
  auto first = Start();
  ASSERT_GT(port, 0);
  // It gets a database of its own, so the port is the only thing the two servers contend for.
  Program second({"--listen", "127.0.0.1:" + std::to_string(port), "--db", (dir / "other.db").string()},
                 (dir / "second.txt").string());
  int started = second.WaitForPort();
  EXPECT_EQ(started, 0) << "a second server shares the port";
  // If the second server did start, waiting without a signal would hang the test, so it is killed.
  // Otherwise WaitForPort has already reaped it and End returns the stored status.
  EXPECT_EQ(second.End(started ? SIGKILL : 0), 1);
  EXPECT_NE(second.Log().find("127.0.0.1:" + std::to_string(port) + ": the address is already in use"),
            std::string::npos)
      << second.Log();
  // The first still has every connection.
  for (int i = 0; i < 20; ++i) EXPECT_EQ(Post("still here", i), 201);
  EXPECT_EQ(first->End(SIGTERM), 0);
}

TEST_P(BinaryTest, EveryAnsweredWriteOfManyAtOnceSurvivesAKill) {
  auto p = Start();
  ASSERT_GT(port, 0);
  // Clients at once, each creating records and raising their scores; every answered write is
  // noted, then the program is killed without warning.
  constexpr int kClients = 16, kEach = 12;
  struct Acked {
    std::string key;
    int score;
  };
  // Sized before the threads start and never resized. Each thread touches only its own element, so
  // no lock is needed, and the joins come before the main thread reads it.
  std::vector<std::vector<Acked>> acked(kClients);
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&, c] {
      httplib::Client client("127.0.0.1", port);
      client.set_keep_alive(true);
      client.set_read_timeout(10);
      auto body = [](int score) {
        return nlohmann::json{{"_id", nullptr}, {"name", "w"}, {"score", score}, {"order", 0}}.dump();
      };
      for (int i = 0; i < kEach; ++i) {
        auto r = client.Post("/users", body(i), "application/json");
        // A create without a 201 is not noted, since nothing was promised about it; the count of
        // writes at the end still fails then.
        if (!r || r->status != 201) continue;
        std::string key = nlohmann::json::parse(r->body, nullptr, false).value("_id", "");
        acked[c].push_back({key, i});
        // Each update has a score of its own, as kEach is below 100: client 3 at step 5 sends
        // 1305. A record holding another's score would therefore show. The noted score is raised
        // only once the update is answered with 200.
        auto u = client.Put(("/users/" + key).c_str(), body(1000 + c * 100 + i), "application/json");
        if (u && u->status == 200) acked[c].back().score = 1000 + c * 100 + i;
      }
    });
  }
  for (auto& t : clients) t.join();
  EXPECT_EQ(p->End(SIGKILL), -1);

  std::map<std::string, int64_t> stored;  // key hash (as the backend prints it) to score
  const char* hex = GetParam() == Backend::Sqlite ? "hex(key_hash)" : "upper(encode(key_hash, 'hex'))";
  for (const auto& row : board.Rows(std::string("SELECT ") + hex + ", score FROM users")) {
    stored[row[0]] = std::stoll(row[1]);
  }
  size_t writes = 0;
  for (const auto& mine : acked) {
    for (const Acked& a : mine) {
      // The table holds a hash of the key, not the key the client was given, so the key is hashed
      // and printed as hex before the lookup.
      auto found = stored.find(Hex(KeyHash(a.key)));
      ASSERT_NE(found, stored.end()) << "an answered create is lost";
      EXPECT_EQ(found->second, a.score) << "an answered update is lost";
      writes += 2;
    }
  }
  // 16 clients with 12 creates and 12 updates each make 384; a smaller number means that some
  // create went unanswered or was refused.
  EXPECT_EQ(writes, size_t{2 * kClients * kEach});
  // The counts behind the ranks agree with the records: the kill left no half-done batch.
  EXPECT_EQ(board.Number("SELECT SUM(n) FROM rank_counts WHERE level = 7"), static_cast<int64_t>(stored.size()));
}

// Searches all that has arrived so far, so an `end` split over two reads is found. The result can
// run past `end`, or lack it if the peer closes or recv fails.
std::string ReadUntil(int fd, const std::string& end) {
  std::string got;
  char buffer[1024];
  ssize_t n;
  while (got.find(end) == std::string::npos && (n = recv(fd, buffer, sizeof buffer, 0)) > 0) {
    got.append(buffer, static_cast<size_t>(n));
  }
  return got;
}

TEST_P(BinaryTest, SigtermFinishesTheRequestUnderWay) {
  auto p = Start();
  const std::string body = R"({"_id":null,"name":"last one","score":5,"order":0})";
  int fd = Connect(port);
  ASSERT_GE(fd, 0);
  // "100 Continue" says a worker holds the request; its body is still to come.
  std::string head = "POST /users HTTP/1.1\r\nHost: t\r\nExpect: 100-continue\r\nContent-Type: application/json\r\n"
                     "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  send(fd, head.data(), head.size(), MSG_NOSIGNAL);
  ASSERT_NE(ReadUntil(fd, "\r\n\r\n").find("100 Continue"), std::string::npos);
  // Signals directly because End() would also wait for the exit, which cannot come first here: the
  // request still lacks its body.
  kill(p->Pid(), SIGTERM);
  // Stopped listening: new connections are refused (bounded wait).
  int refused = 0;
  for (auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
       !refused && std::chrono::steady_clock::now() < giveUp;) {
    int other = Connect(port);
    if (other < 0) refused = 1;
    else close(other);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(refused) << p->Log();
  // Sent only after a connection was refused, so a 201 shows that the request was completed during
  // the shutdown.
  send(fd, body.data(), body.size(), MSG_NOSIGNAL);
  std::string reply = ReadUntil(fd, "}");
  close(fd);
  EXPECT_EQ(reply.substr(0, 12), "HTTP/1.1 201") << reply;
  // No further signal is sent: the earlier SIGTERM alone must lead to exit status 0.
  EXPECT_EQ(p->End(0), 0) << p->Log();
  std::string log = p->Log();
  EXPECT_NE(log.find("stopping on signal 15"), std::string::npos) << log;
  EXPECT_NE(log.find("127.0.0.1 POST /users 201"), std::string::npos) << log;
  p = Start();
  EXPECT_EQ(Page(1)["data"][0]["name"], "last one");
}

TEST_P(BinaryTest, BadArgumentsOrDatabaseExitNonZero) {
  // A board written by a newer service: refused with a line that says so.
  board.Exec("CREATE TABLE schema_version (version INTEGER NOT NULL); INSERT INTO schema_version VALUES (9);");
  {
    Program p({"--db", board.where(), "--listen", "127.0.0.1:0"}, (dir / "log.txt").string());
    EXPECT_EQ(p.End(0), 1);
    EXPECT_NE(p.Log().find("schema version 9, newer than this service's "), std::string::npos) << p.Log();
    EXPECT_NE(p.Log().find("; run a newer quadfit-leaderboard"), std::string::npos) << p.Log();
  }
  if (GetParam() == Backend::Postgres) {
    // A server that is not there, and a database that does not exist.
    std::string nowhere = WithDatabase(TestPostgresUri(), "quadfit_no_such_database");
    for (const std::string& uri : {nowhere, std::string("postgresql://127.0.0.1:1/board")}) {
      Program p({"--db", uri, "--listen", "127.0.0.1:0"}, (dir / "log.txt").string());
      EXPECT_EQ(p.End(0), 1) << uri;
      EXPECT_NE(p.Log().find("cannot connect to PostgreSQL"), std::string::npos) << p.Log();
    }
    return;
  }
  std::string db = (dir / "b.db").string();
  std::string notADb = (dir / "garbage.db").string();
  std::ofstream(notADb) << std::string(4096, 'g');
  struct Case {
    std::vector<std::string> args;
    int status;
  };
  const Case cases[] = {
      {{}, 2},
      {{"--listen", "127.0.0.1:0"}, 2},
      {{"--db", db, "--listen", "127.0.0.1"}, 2},
      {{"--db", db, "--listen", "127.0.0.1:70000"}, 2},
      {{"--db", db, "--page-size", "0"}, 2},
      {{"--db", db, "--page-size", "ten"}, 2},
      {{"--db", db, "--bogus", "1"}, 2},
      {{"--db", db, "--rate-creates", "-1"}, 2},
      {{"--db", db, "--rate-reads", "600,0"}, 2},
      {{"--db", db, "--rate-updates", "6,"}, 2},
      {{"--db", db, "--trusted-proxy", "proxy.example"}, 2},
      {{"--db"}, 2},
      {{"--db", notADb, "--listen", "127.0.0.1:0"}, 1},
      {{"--db", (dir / "no" / "such" / "dir.db").string(), "--listen", "127.0.0.1:0"}, 1},
      {{"--db", db, "--verify-workers", "0"}, 2},
      {{"--db", db, "--verify-seconds", "a minute"}, 2},
      // The admin listener comes with its token file, and the token only from a file.
      {{"--db", db, "--admin-listen", "127.0.0.1:0"}, 2},
      {{"--db", db, "--admin-token-file", (dir / "token").string()}, 2},
      {{"--db", db, "--listen", "127.0.0.1:0", "--admin-listen", "127.0.0.1:0", "--admin-token-file",
        (dir / "no-token").string()},
       1},
      {{"--db", db, "--config", (dir / "no-such.conf").string()}, 2},
      // A game that cannot say what it replays with checks nothing: the service does not start.
      {{"--db", db, "--listen", "127.0.0.1:0", "--verify-with", (dir / "no-game").string()}, 1},
  };
  for (const Case& c : cases) {
    Program p(c.args, (dir / "log.txt").string());
    std::string joined;
    for (auto& a : c.args) joined += a + " ";
    EXPECT_EQ(p.End(0), c.status) << joined << "\n" << p.Log();
  }
  // Another program's database is not made a board of.
  const std::string foreign = (dir / "notes.db").string();
  sqlite3* notes = nullptr;
  ASSERT_EQ(sqlite3_open(foreign.c_str(), &notes), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(notes, "CREATE TABLE notes (text TEXT); INSERT INTO notes VALUES ('mine');", nullptr, nullptr,
                         nullptr),
            SQLITE_OK);
  sqlite3_close(notes);
  {
    Program p({"--db", foreign, "--listen", "127.0.0.1:0"}, (dir / "log.txt").string());
    EXPECT_EQ(p.End(0), 1);
    EXPECT_NE(p.Log().find("the database holds other things (notes) and no board"), std::string::npos) << p.Log();
  }
  sqlite3* check = nullptr;
  ASSERT_EQ(sqlite3_open(foreign.c_str(), &check), SQLITE_OK);
  sqlite3_stmt* tables = nullptr;
  sqlite3_prepare_v2(check, "SELECT count(*) FROM sqlite_master WHERE type = 'table'", -1, &tables, nullptr);
  ASSERT_EQ(sqlite3_step(tables), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(tables, 0), 1);  // its own table alone
  sqlite3_finalize(tables);
  sqlite3_close(check);

  std::FILE* version = popen(QUADFIT_LEADERBOARD_BINARY " --version", "r");
  ASSERT_NE(version, nullptr);
  char line[128] = {};
  const bool read = std::fgets(line, sizeof line, version) != nullptr;
  EXPECT_EQ(pclose(version), 0);
  EXPECT_TRUE(read);
  EXPECT_STREQ(line, "quadfit-leaderboard " QUADFIT_VERSION "\n");
}

INSTANTIATE_TEST_SUITE_P(Backends, BinaryTest, ::testing::Values(Backend::Sqlite, Backend::Postgres), BackendName);

}  // namespace
}  // namespace qf::leaderboard::test
