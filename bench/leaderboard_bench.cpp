// The leaderboard service under load. Fills a board of N users straight through SQLite or, with
// --db postgresql://…, through libpq's COPY (scores as a real board has them: most players low,
// many ties), starts the real quadfit-leaderboard on it, and with 1, 16 and 64 clients at once,
// each on one kept-alive connection, reads the first, a middle and the last page and players'
// ranks (an update that changes nothing answers the rank), then writes (updates that raise a
// score). Prints requests per second and p50/p99 latencies for each, the service's memory after
// the 64 clients, and as its last line the last page's p99 over the first page's at 64 clients. With --instances 2
// (PostgreSQL), the same again with a second service on the same database, the clients taking turns between the two.
//   build/bin/leaderboard_bench [--users N] [--seconds S] [--server PATH] [--db FILE|URI]
//                               [--instances N]
// A PostgreSQL database given here is emptied and filled anew: give it one of its own.

#include <signal.h>
#include <spawn.h>
#include <libpq-fe.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "server/LeaderboardStore.h"
#include "server/RecordKeys.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// The record key of user i: known to the bench, so it can update any of them.
std::string KeyOf(int64_t i) {
  char key[33];
  std::snprintf(key, sizeof key, "%016llx%016llx", 0x5eed5eed5eed5eedULL, static_cast<unsigned long long>(i));
  return key;
}

int ScoreOf(std::mt19937_64& rng) {
  // Most players low, long tail, heavy ties: an exponential of mean 40, and one in a thousand a
  // high scorer.
  std::exponential_distribution<double> low(1.0 / 40);
  std::uniform_int_distribution<int> high(5000, 2000000);
  std::uniform_int_distribution<int> pick(0, 999);
  return pick(rng) == 0 ? high(rng) : static_cast<int>(low(rng));
}

bool Exec(sqlite3* db, const char* sql) {
  char* message = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &message) == SQLITE_OK) return true;
  std::fprintf(stderr, "leaderboard_bench: %s: %s\n", sql, message ? message : "");
  sqlite3_free(message);
  return false;
}

// The board in the service's plain form without rank counts (schema version 2), which the
// service brings up to date when it starts.
bool Fill(const std::string& path, int64_t users, std::vector<int>& scores) {
  std::filesystem::remove(path);
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) return false;
  bool ok = Exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=OFF; BEGIN;"
                     "CREATE TABLE users (seq INTEGER PRIMARY KEY AUTOINCREMENT, public_id TEXT NOT NULL UNIQUE,"
                     " key_hash BLOB NOT NULL UNIQUE, name TEXT NOT NULL, score INTEGER NOT NULL CHECK (score >= 0));"
                     "CREATE TABLE create_keys (key_hash BLOB PRIMARY KEY, sealed BLOB NOT NULL);"
                     "CREATE TABLE schema_version (version INTEGER NOT NULL);"
                     "INSERT INTO schema_version (version) VALUES (2);");
  sqlite3_stmt* insert = nullptr;
  ok = ok && sqlite3_prepare_v2(db, "INSERT INTO users (seq, public_id, key_hash, name, score) VALUES (?1, ?2, ?3, ?4, ?5)",
                                -1, &insert, nullptr) == SQLITE_OK;
  std::mt19937_64 rng(17);
  scores.resize(static_cast<size_t>(users));
  for (int64_t i = 0; ok && i < users; ++i) {
    char publicId[17], name[32];
    std::snprintf(publicId, sizeof publicId, "%016llx", static_cast<unsigned long long>(i));
    std::snprintf(name, sizeof name, "player %lld", static_cast<long long>(i));
    std::string hash = qf::leaderboard::KeyHash(KeyOf(i));
    scores[static_cast<size_t>(i)] = ScoreOf(rng);
    sqlite3_bind_int64(insert, 1, i + 1);
    sqlite3_bind_text(insert, 2, publicId, -1, SQLITE_TRANSIENT);
    sqlite3_bind_blob(insert, 3, hash.data(), static_cast<int>(hash.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 4, name, -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(insert, 5, scores[static_cast<size_t>(i)]);
    ok = sqlite3_step(insert) == SQLITE_DONE;
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  ok = ok && Exec(db, "CREATE INDEX users_by_rank ON users (score DESC, seq ASC); COMMIT;");
  sqlite3_close(db);
  return ok;
}

bool PgExec(PGconn* db, const char* sql) {
  PGresult* r = PQexec(db, sql);
  ExecStatusType status = PQresultStatus(r);
  bool ok = status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK || status == PGRES_COPY_IN;
  if (!ok) std::fprintf(stderr, "leaderboard_bench: %.80s: %s", sql, PQerrorMessage(db));
  PQclear(r);
  return ok;
}

// The board in PostgreSQL: the service's own schema (made by opening a store on it), the users
// copied in with the count triggers off, then the counts made in one pass, as a migration would.
bool FillPostgres(const std::string& uri, int64_t users, std::vector<int>& scores) {
  {
    std::string error;
    if (!qf::leaderboard::LeaderboardStore::Open(uri, error)) {
      std::fprintf(stderr, "leaderboard_bench: %s\n", error.c_str());
      return false;
    }
  }
  PGconn* db = PQconnectdb(uri.c_str());
  if (PQstatus(db) != CONNECTION_OK) {
    std::fprintf(stderr, "leaderboard_bench: %s", PQerrorMessage(db));
    PQfinish(db);
    return false;
  }
  PQsetNoticeProcessor(db, [](void*, const char*) {}, nullptr);
  bool ok = PgExec(db, "BEGIN") && PgExec(db, "TRUNCATE users, create_keys RESTART IDENTITY") &&
            PgExec(db, "ALTER TABLE users DISABLE TRIGGER USER") &&
            PgExec(db, "COPY users (seq, public_id, key_hash, name, score) FROM STDIN");
  std::mt19937_64 rng(17);
  scores.resize(static_cast<size_t>(users));
  static constexpr char kHex[] = "0123456789abcdef";
  std::string chunk;
  for (int64_t i = 0; ok && i < users; ++i) {
    scores[static_cast<size_t>(i)] = ScoreOf(rng);
    char line[160];
    std::string hash = qf::leaderboard::KeyHash(KeyOf(i)), hex;
    for (unsigned char c : hash) {
      hex += kHex[c >> 4];
      hex += kHex[c & 15];
    }
    std::snprintf(line, sizeof line, "%lld\t%016llx\t\\\\x%s\tplayer %lld\t%d\n", static_cast<long long>(i + 1),
                  static_cast<unsigned long long>(i), hex.c_str(), static_cast<long long>(i),
                  scores[static_cast<size_t>(i)]);
    chunk += line;
    if (chunk.size() > (1 << 20) || i + 1 == users) {
      ok = PQputCopyData(db, chunk.data(), static_cast<int>(chunk.size())) == 1;
      chunk.clear();
    }
  }
  if (PQputCopyEnd(db, ok ? nullptr : "cancelled") != 1) ok = false;
  PGresult* copied = PQgetResult(db);
  if (PQresultStatus(copied) != PGRES_COMMAND_OK) {
    std::fprintf(stderr, "leaderboard_bench: COPY: %s", PQerrorMessage(db));
    ok = false;
  }
  PQclear(copied);
  while (PGresult* more = PQgetResult(db)) PQclear(more);
  ok = ok &&
       PgExec(db,
              "INSERT INTO rank_counts (level, bucket, n) SELECT l.level, ((u.score::bigint << 32) | (4294967295 - u.seq)) "
              ">> (8 * l.level), count(*) FROM users AS u, generate_series(1, 7) AS l (level) GROUP BY 1, 2") &&
       PgExec(db, "ALTER TABLE users ENABLE TRIGGER USER") &&
       PgExec(db, "SELECT setval(pg_get_serial_sequence('users', 'seq'), (SELECT max(seq) FROM users))") &&
       PgExec(db, "COMMIT") && PgExec(db, "VACUUM ANALYZE users, rank_counts");
  PQfinish(db);
  return ok;
}

class Server {
 public:
  Server(const std::string& binary, const std::string& db, const std::string& log) : log_(log) {
    // Every client comes from one address: the per-address limits would measure themselves.
    std::vector<std::string> args = {binary, "--listen", "127.0.0.1:0", "--db", db, "--rate-creates", "0",
                                     "--rate-updates", "0", "--rate-reads", "0",
                                     "--max-connections-per-address", "1000"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (posix_spawn(&pid_, binary.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Server() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  // Its resident memory and its proportional share (shared pages divided among their users), in
  // MB: the first is what the OOM killer goes by.
  std::string Memory() const {
    auto field = [](const std::string& file, const std::string& name) {
      std::ifstream in(file);
      for (std::string line; std::getline(in, line);) {
        if (line.rfind(name, 0) == 0) return std::atoll(line.c_str() + name.size()) / 1024;
      }
      return -1LL;
    };
    const std::string proc = "/proc/" + std::to_string(pid_);
    return "VmRSS " + std::to_string(field(proc + "/status", "VmRSS:")) + " MB, Pss " +
           std::to_string(field(proc + "/smaps_rollup", "Pss:")) + " MB";
  }
  // The port it listens on, 0 when it ended first.
  int WaitForPort() {
    while (pid_ > 0) {
      std::ifstream in(log_);
      std::stringstream s;
      s << in.rdbuf();
      std::string text = s.str();
      auto at = text.find("listening on 127.0.0.1:");
      if (at != std::string::npos && text.find('\n', at) != std::string::npos) return std::stoi(text.substr(at + 23));
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) pid_ = -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return 0;
  }

 private:
  std::string log_;
  pid_t pid_ = -1;
};

struct Figures {
  double perSecond = 0, p50 = 0, p99 = 0;  // latencies in ms
  int64_t failed = 0;
};

// `clients` threads, each on its own kept-alive connection, send `request` for `seconds`.
template <class Request>
Figures Run(const std::vector<int>& ports, int clients, double seconds, Request request) {
  std::vector<std::vector<double>> took(static_cast<size_t>(clients));
  std::atomic<int64_t> failed{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  Clock::time_point end;
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&, c] {
      httplib::Client client("127.0.0.1", ports[static_cast<size_t>(c) % ports.size()]);
      client.set_keep_alive(true);
      client.set_tcp_nodelay(true);
      client.set_read_timeout(30);
      std::mt19937_64 rng(static_cast<uint64_t>(c) * 7919 + 1);
      while (!go) std::this_thread::yield();
      auto& mine = took[static_cast<size_t>(c)];
      for (int64_t n = 0; Clock::now() < end; ++n) {
        auto start = Clock::now();
        bool ok = request(client, rng, c, n);
        mine.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        if (!ok) ++failed;
      }
    });
  }
  auto start = Clock::now();
  end = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  go = true;
  for (auto& t : threads) t.join();
  double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  std::vector<double> all;
  for (auto& v : took) all.insert(all.end(), v.begin(), v.end());
  std::sort(all.begin(), all.end());
  Figures f;
  f.failed = failed;
  if (all.empty()) return f;
  f.perSecond = static_cast<double>(all.size()) / elapsed;
  f.p50 = all[all.size() / 2];
  f.p99 = all[std::min(all.size() - 1, all.size() * 99 / 100)];
  return f;
}

std::string UserBody(const std::string& name, int score) {
  return nlohmann::json{{"_id", nullptr}, {"name", name}, {"score", score}, {"order", 0}}.dump();
}

}  // namespace

int main(int argc, char** argv) {
  int64_t users = 1000000;
  double seconds = 2;
  std::string server = (std::filesystem::path(argv[0]).parent_path() / "quadfit-leaderboard").string();
  std::string db;
  int instances = 1;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i], v = argv[i + 1];
    if (a == "--users") users = std::atoll(v.c_str());
    else if (a == "--seconds") seconds = std::atof(v.c_str());
    else if (a == "--server") server = v;
    else if (a == "--db") db = v;
    else if (a == "--instances") instances = std::max(1, std::atoi(v.c_str()));
    else {
      std::fprintf(stderr,
                   "usage: leaderboard_bench [--users N] [--seconds S] [--server PATH] [--db FILE|URI] [--instances N]\n");
      return 2;
    }
  }
  if (users < 1) users = 1;
  std::filesystem::path dir = std::filesystem::temp_directory_path() / ("leaderboard_bench." + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  if (db.empty()) db = (dir / "board.db").string();

  std::vector<int> scores;
  auto fillStart = Clock::now();
  const bool postgres = qf::leaderboard::LeaderboardStore::IsPostgresUri(db);
  if (instances > 1 && !postgres) {
    std::fprintf(stderr, "leaderboard_bench: --instances needs a PostgreSQL --db\n");
    return 2;
  }
  if (!(postgres ? FillPostgres(db, users, scores) : Fill(db, users, scores))) return 1;
  std::printf("filled %lld users in %.1f s\n", static_cast<long long>(users),
              std::chrono::duration<double>(Clock::now() - fillStart).count());
  auto startAt = Clock::now();
  std::vector<std::unique_ptr<Server>> processes;
  std::vector<int> allPorts;
  for (int k = 0; k < instances; ++k) {
    std::string log = (dir / ("server" + std::to_string(k) + ".log")).string();
    processes.push_back(std::make_unique<Server>(server, db, log));
    allPorts.push_back(processes.back()->WaitForPort());
    if (allPorts.back() == 0) {
      std::fprintf(stderr, "leaderboard_bench: %s did not start (see %s)\n", server.c_str(), log.c_str());
      return 1;
    }
  }
  std::printf("service up in %.1f s (with any migration)\n", std::chrono::duration<double>(Clock::now() - startAt).count());

  const int64_t pages = (users + 9) / 10;
  auto page = [](int64_t n) {
    return [n](httplib::Client& c, std::mt19937_64&, int, int64_t) {
      auto r = c.Get(("/users?pageNumber=" + std::to_string(n)).c_str());
      return r && r->status == 200;
    };
  };
  // An update with a score below the player's best changes nothing and answers its rank.
  auto rank = [&](httplib::Client& c, std::mt19937_64& rng, int, int64_t) {
    int64_t i = static_cast<int64_t>(rng() % static_cast<uint64_t>(users));
    auto r = c.Put(("/users/" + KeyOf(i)).c_str(), UserBody("player " + std::to_string(i), 0), "application/json");
    return r && r->status == 200;
  };
  // Each client raises the scores of its own players, so no two writes race for one record.
  auto write = [&](int clients) {
    return [&, clients](httplib::Client& c, std::mt19937_64& rng, int client, int64_t) {
      int64_t span = std::max<int64_t>(1, users / clients);
      int64_t i = std::min<int64_t>(users - 1, client * span + static_cast<int64_t>(rng() % static_cast<uint64_t>(span)));
      int& s = scores[static_cast<size_t>(i)];
      s += 1 + static_cast<int>(rng() % 50);
      auto r = c.Put(("/users/" + KeyOf(i)).c_str(), UserBody("player " + std::to_string(i), s), "application/json");
      return r && r->status == 200;
    };
  };

  std::printf("%-12s %7s %10s %9s %9s %7s\n", "request", "clients", "per second", "p50 ms", "p99 ms", "failed");
  auto show = [](const char* what, int clients, const Figures& f) {
    std::printf("%-12s %7d %10.0f %9.3f %9.3f %7lld\n", what, clients, f.perSecond, f.p50, f.p99,
                static_cast<long long>(f.failed));
    std::fflush(stdout);
  };
  Figures first64, last64;
  std::string memory;
  for (int k : instances > 1 ? std::vector<int>{1, instances} : std::vector<int>{1}) {
  const std::vector<int> ports(allPorts.begin(), allPorts.begin() + k);
  if (instances > 1) std::printf("-- %d instance%s\n", k, k > 1 ? "s" : "");
  for (int clients : {1, 16, 64}) {
    Figures first = Run(ports, clients, seconds, page(1));
    show("first page", clients, first);
    show("middle page", clients, Run(ports, clients, seconds, page((pages + 1) / 2)));
    Figures last = Run(ports, clients, seconds, page(pages));
    show("last page", clients, last);
    show("rank", clients, Run(ports, clients, seconds, rank));
    show("write", clients, Run(ports, clients, seconds, write(clients)));
    if (clients == 64) {
      first64 = first;
      last64 = last;
      memory = processes[0]->Memory();
    }
  }
  }
  std::printf("server memory after the reads and writes at 64 clients: %s\n", memory.c_str());
  std::filesystem::remove_all(dir);
  std::printf("deep/first p99 ratio %.2f\n", first64.p99 > 0 ? last64.p99 / first64.p99 : 0.0);
  return 0;
}
