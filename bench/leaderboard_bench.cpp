// The leaderboard service under load. Fills a board of N users straight through SQLite or, with
// --db postgresql://…, through libpq's COPY (scores as a real board has them: most players low,
// many ties), starts the real quadfit-leaderboard on it, and with 1, 16 and 64 clients at once,
// each on one kept-alive connection, reads the first, a middle and the last page and players'
// ranks (the page around a player, with its rank), then writes (updates that raise a score,
// answered once durable). Prints requests per second and p50/p99 latencies for each and the
// service's memory after the 64 clients. With --instances 2 (PostgreSQL), the same again with a
// second service on the same database, the clients taking turns between the two.
//
// Then the ceilings, when installed, measured the same way at 64 clients: nginx serving a static
// file of the first page's size (the HTTP ceiling), and Redis sorted sets of the same N members
// with appendfsync always (ZREVRANGE for a page, ZREVRANK for a rank, ZADD for a durable write).
// Prints the table ours | reference | ratio (a missing server: the ratio is skipped with a note)
// and as its last line the last page's p99 over the first page's at 64 clients, then the ratios.
//   build/bin/leaderboard_bench [--users N] [--seconds S] [--server PATH] [--db FILE|URI]
//                               [--instances N] [--no-reference]
//   build/bin/leaderboard_bench --index-memory N     the memory of the board in memory for N users
// A PostgreSQL database given here is emptied and filled anew: give it one of its own.

#include <libpq-fe.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/socket.h>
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
#include "server/RankIndex.h"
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
    if (!qf::leaderboard::LeaderboardStore::OpenDatabase(uri, error)) {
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
  bool ok = PgExec(db, "BEGIN") && PgExec(db, "TRUNCATE users, create_keys, board_changes RESTART IDENTITY") &&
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

// A program this bench started, ended with it.
class Process {
 public:
  Process(std::vector<std::string> args, const std::string& log) : log_(log) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (posix_spawn(&pid_, args[0].c_str(), &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Process() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  bool Running() {
    if (pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == pid_) pid_ = -1;
    return pid_ > 0;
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
  // CPU seconds it and its waited-for children used so far (nginx's workers are its children).
  double CpuSeconds() const { return CpuOf(pid_); }
  static double CpuOf(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t at = text.rfind(')');
    if (at == std::string::npos) return 0;
    std::istringstream fields(text.substr(at + 2));
    std::string f;
    double ticks = 0;
    for (int i = 3; fields >> f; ++i) {
      if (i == 14 || i == 15) ticks += std::atof(f.c_str());  // utime, stime
      if (i == 15) break;
    }
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
  }
  pid_t Pid() const { return pid_; }
  const std::string& Log() const { return log_; }

 private:
  std::string log_;
  pid_t pid_ = -1;
};

class Server : public Process {
 public:
  // Every client comes from one address: the per-address limits would measure themselves.
  Server(const std::string& binary, const std::string& db, const std::string& log)
      : Process({binary, "--listen", "127.0.0.1:0", "--db", db, "--rate-creates", "0", "--rate-updates", "0",
                 "--rate-reads", "0", "--max-connections-per-address", "1000"},
                log) {}
  // The port it listens on, 0 when it ended first.
  int WaitForPort() {
    while (Running()) {
      std::ifstream in(Log());
      std::stringstream s;
      s << in.rdbuf();
      std::string text = s.str();
      auto at = text.find("listening on 127.0.0.1:");
      if (at != std::string::npos && text.find('\n', at) != std::string::npos) return std::stoi(text.substr(at + 23));
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return 0;
  }
};

// A port nobody listens on now.
int FreePort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof a;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) == 0) {
    port = ntohs(a.sin_port);
  }
  close(fd);
  return port;
}

int Connect(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

bool WaitForListener(int port, Process& p) {
  for (int i = 0; i < 500 && p.Running(); ++i) {
    int fd = Connect(port);
    if (fd >= 0) {
      close(fd);
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// The least of a Redis client: commands out, whole replies in, one at a time or pipelined.
class Redis {
 public:
  explicit Redis(int port) : fd_(Connect(port)) {}
  ~Redis() {
    if (fd_ >= 0) close(fd_);
  }
  Redis(const Redis&) = delete;
  Redis& operator=(const Redis&) = delete;
  bool Ok() const { return fd_ >= 0; }
  void Add(std::initializer_list<std::string_view> args) {
    out_ += "*" + std::to_string(args.size()) + "\r\n";
    for (std::string_view a : args) {
      out_ += "$" + std::to_string(a.size()) + "\r\n";
      out_ += a;
      out_ += "\r\n";
    }
    ++pending_;
  }
  // A command already in the protocol's form.
  void AddRaw(const std::string& command) {
    out_ += command;
    ++pending_;
  }
  // Sends what was added and reads a reply to each; false on an error reply or a lost connection.
  bool Flush() {
    for (size_t sent = 0; sent < out_.size();) {
      ssize_t n = send(fd_, out_.data() + sent, out_.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += static_cast<size_t>(n);
    }
    out_.clear();
    bool ok = true;
    while (pending_ > 0) {
      size_t end;
      while ((end = Complete(in_, 0)) == std::string::npos) {
        char buffer[65536];
        ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
        if (n <= 0) return false;
        in_.append(buffer, static_cast<size_t>(n));
      }
      if (in_[0] == '-') ok = false;
      in_.erase(0, end);
      --pending_;
    }
    return ok;
  }

 private:
  // Where the reply that starts at `at` ends, or npos while it is not whole.
  static size_t Complete(const std::string& b, size_t at) {
    if (at >= b.size()) return std::string::npos;
    size_t line = b.find("\r\n", at);
    if (line == std::string::npos) return std::string::npos;
    const long long n = std::atoll(b.c_str() + at + 1);
    switch (b[at]) {
      case '$': {
        if (n < 0) return line + 2;
        size_t end = line + 2 + static_cast<size_t>(n) + 2;
        return end <= b.size() ? end : std::string::npos;
      }
      case '*': {
        size_t p = line + 2;
        for (long long i = 0; i < n && p != std::string::npos; ++i) p = Complete(b, p);
        return p;
      }
      default: return line + 2;
    }
  }
  int fd_ = -1;
  std::string out_, in_;
  int pending_ = 0;
};

struct Figures {
  double perSecond = 0, p50 = 0, p99 = 0;  // latencies in ms
  int64_t failed = 0;
};

// `clients` threads, each on its own kept-alive connection (`open` makes it), send `request`
// for `seconds`.
template <class Open, class Request>
Figures RunOn(int clients, double seconds, Open open, Request request) {
  std::vector<std::vector<double>> took(static_cast<size_t>(clients));
  std::atomic<int64_t> failed{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  Clock::time_point end;
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&, c] {
      auto connection = open(c);
      auto& client = *connection;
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

// The same over HTTP to the given ports, the clients taking turns between them.
template <class Request>
Figures Run(const std::vector<int>& ports, int clients, double seconds, Request request) {
  return RunOn(
      clients, seconds,
      [&ports](int c) {
        auto client = std::make_unique<httplib::Client>("127.0.0.1", ports[static_cast<size_t>(c) % ports.size()]);
        client->set_keep_alive(true);
        client->set_tcp_nodelay(true);
        client->set_read_timeout(30);
        return client;
      },
      request);
}

// What the board in memory takes for `users` records like the bench's: the process's resident
// memory before and after it is built.
long long ResidentKb() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atoll(line.c_str() + 6);
  }
  return 0;
}

int IndexMemory(int64_t users) {
  std::mt19937_64 rng(17);
  const long long before = ResidentKb();
  auto start = Clock::now();
  {
    qf::leaderboard::RankIndex index;
    for (int64_t i = 0; i < users; ++i) {
      qf::leaderboard::BoardRow row;
      char publicId[17];
      std::snprintf(publicId, sizeof publicId, "%016llx", static_cast<unsigned long long>(i));
      row.seq = i + 1;
      row.publicId = publicId;
      row.name = "player " + std::to_string(i);
      row.score = ScoreOf(rng);
      row.verified = i % 4 == 0;  // a quarter verified
      index.Put(std::move(row));
    }
    const double built = std::chrono::duration<double>(Clock::now() - start).count();
    const long long after = ResidentKb();
    std::printf("board in memory: %lld users (a quarter verified) in %.1f s, %.0f MB, %.0f bytes a user\n",
                static_cast<long long>(users), built, static_cast<double>(after - before) / 1024,
                static_cast<double>(after - before) * 1024 / static_cast<double>(users));
  }
  return 0;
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
  bool reference = true;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--no-reference") {
      reference = false;
      continue;
    }
    std::string v = i + 1 < argc ? argv[++i] : "";
    if (a == "--index-memory") return IndexMemory(std::max<int64_t>(1, std::atoll(v.c_str())));
    if (a == "--users") users = std::atoll(v.c_str());
    else if (a == "--seconds") seconds = std::atof(v.c_str());
    else if (a == "--server") server = v;
    else if (a == "--db") db = v;
    else if (a == "--instances") instances = std::max(1, std::atoi(v.c_str()));
    else {
      std::fprintf(stderr,
                   "usage: leaderboard_bench [--users N] [--seconds S] [--server PATH] [--db FILE|URI] [--instances N]"
                   " [--no-reference]\n       leaderboard_bench --index-memory N\n");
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
  // A player's rank, with the page around it, as the game opens the board on the player's row.
  auto rank = [&](httplib::Client& c, std::mt19937_64& rng, int, int64_t) {
    char publicId[17];
    std::snprintf(publicId, sizeof publicId, "%016llx",
                  static_cast<unsigned long long>(rng() % static_cast<uint64_t>(users)));
    auto r = c.Get((std::string("/users/around/") + publicId).c_str());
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
  Figures first64, last64, rank64, write64;
  std::string memory;
  double cores = 0;  // the service's CPU while its 64 clients read the first page
  for (int k : instances > 1 ? std::vector<int>{1, instances} : std::vector<int>{1}) {
    const std::vector<int> ports(allPorts.begin(), allPorts.begin() + k);
    if (instances > 1) std::printf("-- %d instance%s\n", k, k > 1 ? "s" : "");
    for (int clients : {1, 16, 64}) {
      const double cpuBefore = processes[0]->CpuSeconds();
      Figures first = Run(ports, clients, seconds, page(1));
      const double cpu = (processes[0]->CpuSeconds() - cpuBefore) / seconds;
      show("first page", clients, first);
      show("middle page", clients, Run(ports, clients, seconds, page((pages + 1) / 2)));
      Figures last = Run(ports, clients, seconds, page(pages));
      show("last page", clients, last);
      Figures ranks = Run(ports, clients, seconds, rank);
      show("rank", clients, ranks);
      Figures writes = Run(ports, clients, seconds, write(clients));
      show("write", clients, writes);
      if (clients == 64 && k == 1) {
        first64 = first;
        last64 = last;
        rank64 = ranks;
        write64 = writes;
        cores = cpu;
        memory = processes[0]->Memory();
      }
    }
  }
  std::printf("server memory after the reads and writes at 64 clients: %s\n", memory.c_str());
  // The deep/first ratio from three interleaved rounds, their medians: a busy machine's noise
  // falls on both alike.
  {
    std::vector<double> firsts, lasts;
    const std::vector<int> one(allPorts.begin(), allPorts.begin() + 1);
    for (int round = 0; round < 3; ++round) {
      firsts.push_back(Run(one, 64, seconds, page(1)).p99);
      lasts.push_back(Run(one, 64, seconds, page(pages)).p99);
    }
    std::sort(firsts.begin(), firsts.end());
    std::sort(lasts.begin(), lasts.end());
    first64.p99 = firsts[1];
    last64.p99 = lasts[1];
    std::printf("first/last page p99 ms at 64 clients, medians of 3 interleaved rounds: %.3f / %.3f\n", first64.p99,
                last64.p99);
  }

  // The ceilings, measured the same way at 64 clients.
  std::string pageBody;
  {
    httplib::Client c("127.0.0.1", allPorts[0]);
    if (auto r = c.Get("/users?pageNumber=1")) pageBody = r->body;
  }
  processes.clear();  // the service's cores for the references
  Figures nginx, zrevrange, zrevrank, zadd;
  double nginxCores = 0, redisCores = 0;
  std::string nginxNote = "not measured (--no-reference)", redisNote = nginxNote;
  const std::string nginxBinary = "/usr/sbin/nginx", redisBinary = "/usr/bin/redis-server";
  if (reference && !std::filesystem::exists(nginxBinary)) nginxNote = "skipped: nginx is not installed";
  if (reference && !std::filesystem::exists(redisBinary)) redisNote = "skipped: redis-server is not installed";
  if (reference && std::filesystem::exists(nginxBinary)) {
    const std::filesystem::path root = dir / "nginx";
    std::filesystem::create_directories(root / "www");
    std::filesystem::permissions(dir, std::filesystem::perms::all, std::filesystem::perm_options::add);
    std::filesystem::permissions(root, std::filesystem::perms::all, std::filesystem::perm_options::add);
    std::ofstream(root / "www" / "page.json") << pageBody;
    const int port = FreePort();
    // Everything it writes inside `root`; one file served, kept alive as our clients keep it.
    std::string conf = R"(daemon off;
worker_processes 2;
pid @/nginx.pid;
error_log @/error.log;
events { worker_connections 4096; }
http {
  access_log off;
  keepalive_requests 1000000;
  client_body_temp_path @; proxy_temp_path @; fastcgi_temp_path @; uwsgi_temp_path @; scgi_temp_path @;
  default_type application/json;
  server { listen 127.0.0.1:PORT; root @/www; }
}
)";
    for (size_t at; (at = conf.find('@')) != std::string::npos;) conf.replace(at, 1, root.string());
    conf.replace(conf.find("PORT"), 4, std::to_string(port));
    std::ofstream(root / "nginx.conf") << conf;
    Process p({nginxBinary, "-p", root.string(), "-c", (root / "nginx.conf").string()}, (root / "stderr.log").string());
    if (WaitForListener(port, p)) {
      std::vector<pid_t> workers;
      for (const auto& e : std::filesystem::directory_iterator("/proc")) {
        const std::string name = e.path().filename().string();
        if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; }))
          continue;
        std::ifstream stat(e.path() / "stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        size_t at = text.rfind(')');
        if (at == std::string::npos) continue;
        std::istringstream fields(text.substr(at + 2));
        std::string state, parent;
        fields >> state >> parent;
        if (std::atoi(parent.c_str()) == p.Pid()) workers.push_back(std::atoi(e.path().filename().c_str()));
      }
      auto cpu = [&] {
        double t = p.CpuSeconds();
        for (pid_t w : workers) t += Process::CpuOf(w);
        return t;
      };
      const double before = cpu();
      nginx = Run({port}, 64, seconds, [](httplib::Client& c, std::mt19937_64&, int, int64_t) {
        auto r = c.Get("/page.json");
        return r && r->status == 200;
      });
      nginxCores = (cpu() - before) / seconds;
      nginxNote = "nginx 2 workers, static file of " + std::to_string(pageBody.size()) + " bytes";
    } else {
      nginxNote = "skipped: nginx did not start (see " + (root / "error.log").string() + ")";
    }
  }
  if (reference && std::filesystem::exists(redisBinary)) {
    const std::filesystem::path root = dir / "redis";
    std::filesystem::create_directories(root);
    std::filesystem::permissions(root, std::filesystem::perms::all, std::filesystem::perm_options::add);
    const int port = FreePort();
    Process p({redisBinary, "--port", std::to_string(port), "--bind", "127.0.0.1", "--save", "", "--appendonly", "yes",
               "--appendfsync", "always", "--dir", root.string(), "--protected-mode", "no"},
              (root / "stderr.log").string());
    bool filled = WaitForListener(port, p);
    auto member = [](int64_t i) {
      char publicId[17];
      std::snprintf(publicId, sizeof publicId, "%016llx", static_cast<unsigned long long>(i));
      return std::string(publicId);
    };
    if (filled) {
      // The same members and scores as the board, 1,000 to a command.
      Redis fill(port);
      for (int64_t i = 0; filled && i < users; i += 1000) {
        const int64_t end = std::min(users, i + 1000);
        std::string command = "*" + std::to_string(2 + 2 * (end - i)) + "\r\n$4\r\nZADD\r\n$5\r\nboard\r\n";
        for (int64_t j = i; j < end; ++j) {
          const std::string score = std::to_string(scores[static_cast<size_t>(j)]);
          command += "$" + std::to_string(score.size()) + "\r\n" + score + "\r\n$16\r\n" + member(j) + "\r\n";
        }
        fill.AddRaw(command);
        filled = fill.Flush();
      }
    }
    if (filled) {
      auto open = [port](int) { return std::make_unique<Redis>(port); };
      const double before = p.CpuSeconds();
      zrevrange = RunOn(64, seconds, open, [](Redis& r, std::mt19937_64&, int, int64_t) {
        r.Add({"ZREVRANGE", "board", "0", "9", "WITHSCORES"});
        return r.Flush();
      });
      redisCores = (p.CpuSeconds() - before) / seconds;
      zrevrank = RunOn(64, seconds, open, [&](Redis& r, std::mt19937_64& rng, int, int64_t) {
        r.Add({"ZREVRANK", "board", member(static_cast<int64_t>(rng() % static_cast<uint64_t>(users)))});
        return r.Flush();
      });
      // Raises, each client its own members, as the service's writes: durable before the reply.
      std::vector<int> raised = scores;
      zadd = RunOn(64, seconds, open, [&](Redis& r, std::mt19937_64& rng, int client, int64_t) {
        int64_t span = std::max<int64_t>(1, users / 64);
        int64_t i =
            std::min<int64_t>(users - 1, client * span + static_cast<int64_t>(rng() % static_cast<uint64_t>(span)));
        int& s = raised[static_cast<size_t>(i)];
        s += 1 + static_cast<int>(rng() % 50);
        r.Add({"ZADD", "board", "GT", std::to_string(s), member(i)});
        return r.Flush();
      });
      redisNote = "redis-server, appendonly yes, appendfsync always";
    } else {
      redisNote = "skipped: redis-server did not start or fill (see " + (root / "stderr.log").string() + ")";
    }
  }

  std::printf("\nat 64 clients, %lld users         ours        reference  ratio\n", static_cast<long long>(users));
  auto row = [](const char* what, double ours, double theirs, const char* name) {
    if (theirs > 0) {
      std::printf("%-28s %10.0f %10.0f %-11s %5.2f\n", what, ours, theirs, name, ours / theirs);
    } else {
      std::printf("%-28s %10.0f %10s %-11s %5s\n", what, ours, "-", name, "-");
    }
  };
  row("first page /s", first64.perSecond, nginx.perSecond, "nginx");
  row("first page /s", first64.perSecond, zrevrange.perSecond, "ZREVRANGE");
  row("rank (around) /s", rank64.perSecond, zrevrank.perSecond, "ZREVRANK");
  row("durable write /s", write64.perSecond, zadd.perSecond, "ZADD");
  std::printf("%-28s %10.3f %10.3f %-11s\n", "first page p99 ms", first64.p99, nginx.p99, "nginx");
  std::printf("%-28s %10.3f %10.3f %-11s\n", "rank p99 ms", rank64.p99, zrevrank.p99, "ZREVRANK");
  std::printf("%-28s %10.3f %10.3f %-11s\n", "durable write p99 ms", write64.p99, zadd.p99, "ZADD");
  std::printf("cores used on the first page: ours %.2f, nginx %.2f, redis %.2f (ZREVRANGE)\n", cores, nginxCores,
              redisCores);
  std::printf("reference notes: %s; %s\n", nginxNote.c_str(), redisNote.c_str());
  std::filesystem::remove_all(dir);
  auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
  std::printf(
      "deep/first p99 ratio %.2f, page reads %.2fx nginx, rank reads %.2fx ZREVRANK, writes %.2fx Redis always\n",
      first64.p99 > 0 ? last64.p99 / first64.p99 : 0.0, ratio(first64.perSecond, nginx.perSecond),
      ratio(rank64.perSecond, zrevrank.perSecond), ratio(write64.perSecond, zadd.perSecond));
  return 0;
}
