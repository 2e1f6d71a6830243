// quadfit-leaderboard --listen HOST:PORT --db FILE|postgresql://… [--page-size N] [rate limits]
//                     [--trusted-proxy ADDR] [--verify-with GAME [replay limits]] [--require-verified]
//                     [connection bounds and timeouts]
// Serves the leaderboard until SIGTERM or SIGINT, then exits 0. Exit 2 for bad arguments, 1 when
// the database or the address cannot be used.

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "platform/core/CharConv.h"
#include "server/LeaderboardService.h"
#include "server/LeaderboardStore.h"
#include "server/RunVerifier.h"

namespace {

namespace lb = qf::leaderboard;

std::string Rate(const lb::RateLimit& l) {
  char text[64];
  std::snprintf(text, sizeof text, "%g a minute, bursts of %g", l.perMinute, l.burst);
  return text;
}

// The limits are printed from the values the service holds requests to.
std::string Usage() {
  auto n = [](auto v) { return std::to_string(v); };
  std::string u;
  u += "usage: quadfit-leaderboard [--listen HOST:PORT] --db FILE|URI [--page-size N]\n";
  u += "                           [--rate-creates N[,BURST]] [--rate-updates N[,BURST]]\n";
  u += "                           [--rate-reads N[,BURST]] [--trusted-proxy ADDR]\n";
  u += "                           [--verify-with GAME [--verify-workers N] [--verify-queue N]\n";
  u += "                            [--verify-seconds S] [--verify-memory-mb M] [--rejected-dir DIR]]\n";
  u += "                           [--require-verified]\n";
  u += "                           [--max-connections N] [--max-connections-per-address N]\n";
  u += "                           [--idle-timeout S] [--request-timeout S]\n";
  u += "                           [--web-root DIR] [--allow-origin ORIGIN]...\n";
  u += "  --listen HOST:PORT   address to serve on (default 127.0.0.1:8080; port 0: any free port)\n";
  u += "  --db FILE            the board in an SQLite file (created if missing), or\n";
  u += "  --db postgresql://USER@HOST:PORT/DB?OPTIONS\n";
  u += "                       the board in a PostgreSQL database (a libpq connection URI; its\n";
  u += "                       tables are created at the first start). Several services on one\n";
  u += "                       database answer as one board. Keep a password in ~/.pgpass or\n";
  u += "                       PGPASSFILE, not in the URI, which any local user can see in ps.\n";
  u += "                       A Unix socket: postgresql://USER@/DB?host=/run/postgresql\n";
  u += "  --page-size N        users per page, 1 to 1000 (default 10)\n";
  u += "  --rate-creates N[,BURST]  creates a minute from one address, and how many at once\n";
  u += "                       (default " + Rate(lb::kDefaultCreateLimit) + "; 0: no limit)\n";
  u += "  --rate-updates N[,BURST]  updates likewise (default " + Rate(lb::kDefaultUpdateLimit) + ")\n";
  u += "  --rate-reads N[,BURST]    page reads likewise (default " + Rate(lb::kDefaultReadLimit) + ")\n";
  u += "  --trusted-proxy ADDR the numeric address of a proxy in front of the service: for its\n";
  u += "                       requests the client is the last X-Forwarded-For entry; anyone\n";
  u += "                       else's X-Forwarded-For is ignored\n";
  u += "  --verify-with GAME   check each score by replaying the run the game sent for it\n";
  u += "                       (PUT /users/KEY/run) with the game program GAME, headless, in a\n";
  u += "                       child with no network, a fresh temporary folder, no privileges\n";
  u += "                       (as nobody when started as root) and these limits:\n";
  u += "  --verify-workers N   replays at once (default 2)\n";
  u += "  --verify-queue N     runs waiting at most; more are refused with 503 (default 64)\n";
  u += "  --verify-seconds S   wall time of one replay (default 120)\n";
  u += "  --verify-memory-mb M resident memory of one replay (default 1024; its address space\n";
  u += "                       is held to four times that)\n";
  u += "  --rejected-dir DIR   where refused runs are kept with their reasons, the newest 1000\n";
  u += "                       and 512 MiB at most\n";
  u += "                       (default: rejected/ beside the --db file)\n";
  u += "  --require-verified   list verified scores only (else GET /users?verified=1 does)\n";
  u += "  --web-root DIR       also serve the files of DIR (the game's web build) at the paths\n";
  u += "                       the board does not use, \"/\" being DIR/index.html; nothing outside\n";
  u += "                       DIR is reachable, through \"..\" or a symbolic link\n";
  u += "  --allow-origin ORIGIN  a web origin (https://host[:port]) whose pages may call the\n";
  u += "                       service (CORS); repeatable; any other gets no Allow-Origin\n";
  u += "  --max-connections N  connections open at once (default " + n(lb::kMaxConnections) + "; held below the\n";
  u += "                       process's open-file limit, which is raised to its hard limit)\n";
  u += "  --max-connections-per-address N  from one address, an IPv6 one by its /64 (default " +
       n(lb::kMaxConnectionsPerAddress) + ";\n";
  u += "                       the trusted proxy is held only by --max-connections)\n";
  u += "  --idle-timeout S     seconds a connection may wait for its first request, or between\n";
  u += "                       requests when kept alive (default " + n(lb::kIdleSeconds) + ")\n";
  u += "  --request-timeout S  seconds a request may take to arrive whole, from its first byte\n";
  u += "                       (default " + n(lb::kRequestSeconds) + ")\n";
  u += "  --remove PUBLICID    take the record the board lists as PUBLICID off it, log it and stop\n";
  u += "                       (repeatable; with --db, also while the service runs; status 1 when\n";
  u += "                       one is not there)\n";
  u += "  --help, --version\n";
  u += "\n";
  u += "Endpoints: POST /users, PUT /users/KEY, PUT /users/KEY/run, GET /users[?pageNumber=N][&verified=1],\n";
  u += "GET /users/around/PUBLICID (the page holding that player's row, with their \"rank\"),\n";
  u += "GET /healthz, GET /metrics.\n";
  u += "A create answers the record's secret key in \"_id\" and its public identifier in \"publicId\";\n";
  u += "pages list public identifiers only, and only the key updates a record (anything else: 404).\n";
  u += "Limits, each refused with its status and a JSON error:\n";
  u += "  request line and headers  " + n(lb::kMaxHeadBytes) + " bytes together (431);\n";
  u += "                            a target over 8192 bytes (414)\n";
  u += "  body                      " + n(lb::kMaxBodyBytes) + " bytes, with a Content-Length or chunked (413);\n";
  u += "                            a recorded run " + n(lb::kMaxRunBytes) + " bytes (413)\n";
  u += "                            a body with neither is refused unread (411)\n";
  u += "  JSON nesting              " + n(lb::kMaxJsonDepth) + " levels (400)\n";
  u += "  name                      at most " + n(lb::kMaxNameCharacters) + " characters of valid UTF-8, no control\n";
  u += "                            characters, no bidirectional override or isolate characters, no\n";
  u += "                            invisible ones (zero-width, fillers, separators, tags,\n";
  u += "                            noncharacters), and a visible one unless empty (400)\n";
  u += "  body                      a JSON object, no key twice, no byte order mark (400)\n";
  u += "  score                     whole numbers " + n(lb::kMinScore) + " to " + n(lb::kMaxScore) + " (400)\n";
  u += "  Idempotency-Key           32 to 64 letters, digits, '-' or '_' (400)\n";
  u += "  rate limits               per client address (an IPv6 one by its /64), each kind apart\n";
  u += "                            (429 with Retry-After in seconds)\n";
  u += "  connections               kept alive for up to 1000 requests, closed after the idle\n";
  u += "                            timeout or after a refused request; a request not whole by the\n";
  u += "                            request timeout (408, closed); one over a connection bound (503,\n";
  u += "                            closed); 5 s for a stalled reader. A connection waits without a\n";
  u += "                            worker until its request is whole, so slow or idle clients do\n";
  u += "                            not hold up others; recorded runs gathered at once " +
       n(lb::kLargeBodyBytes >> 20) + " MiB in\n";
  u += "                            all, " + n(lb::kLargeBodyBytesPerAddress >> 20) + " MiB from one address (503)\n";
  return u;
}

// A whole number from lo to hi; none for anything else.
std::optional<int> NumberIn(std::string_view s, int lo, int hi) {
  const std::optional<int> n = qf::ParseWhole<int>(s);
  if (!n || *n < lo || *n > hi) return std::nullopt;
  return n;
}

// "127.0.0.1:8080", "[::1]:8080".
bool ParseListen(std::string_view s, std::string& host, int& port) {
  size_t colon = s.rfind(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  std::string_view h = s.substr(0, colon);
  if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
  if (h.empty()) return false;
  host = std::string(h);
  const std::optional<int> n = NumberIn(s.substr(colon + 1), 0, 65535);
  if (n) port = *n;
  return n.has_value();
}

// "N" or "N,BURST", whole numbers; the burst defaults to N's share of 10 seconds, at least 1.
bool ParseRate(std::string_view s, lb::RateLimit& out) {
  size_t comma = s.find(',');
  const std::optional<int> rate = NumberIn(s.substr(0, comma), 0, 1000000);
  if (!rate) return false;
  std::optional<int> burst;
  if (comma != std::string_view::npos) {
    burst = NumberIn(s.substr(comma + 1), 1, 1000000);
    if (!burst) return false;
  }
  out.perMinute = *rate;
  out.burst = burst ? *burst : std::max(1, *rate / 6);
  return true;
}

// "https://host[:port]" as a browser sends it in Origin: a scheme, a host and no path.
bool IsOrigin(std::string_view s) {
  size_t sep = s.find("://");
  if (sep == std::string_view::npos) return false;
  std::string_view scheme = s.substr(0, sep), rest = s.substr(sep + 3);
  if (scheme != "http" && scheme != "https") return false;
  if (rest.empty()) return false;
  for (char c : rest) {
    bool ok =
        (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == ':' || c == '[' || c == ']';
    if (!ok) return false;
  }
  return true;
}

int BadArguments(const std::string& why) {
  std::fprintf(stderr, "quadfit-leaderboard: %s\n%s", why.c_str(), Usage().c_str());
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string host = "127.0.0.1";
  int port = 8080;
  std::string db;
  int pageSize = 10;
  qf::leaderboard::ServiceConfig config;
  std::string verifyWith, rejectedDir;
  lb::VerifierConfig verifier;
  bool requireVerified = false;
  std::vector<std::string> removals;  // --remove: records to take off the board, then stop
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a == "--help") {
      std::fputs(Usage().c_str(), stdout);
      return 0;
    }
    if (a == "--version") {
      std::printf("quadfit-leaderboard %s\n", QUADFIT_VERSION);
      return 0;
    }
    if (a == "--require-verified") {
      requireVerified = true;
      continue;
    }
    if (i + 1 >= argc) return BadArguments(std::string(a) + " needs a value");
    std::string_view v = argv[++i];
    if (a == "--listen") {
      if (!ParseListen(v, host, port)) return BadArguments("--listen needs HOST:PORT");
    } else if (a == "--db") {
      db = std::string(v);
    } else if (a == "--remove") {
      const bool named = !v.empty() && v.size() <= 64 && std::all_of(v.begin(), v.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_';
      });
      if (!named) return BadArguments("--remove needs a public identifier (letters, digits, '-' or '_')");
      removals.emplace_back(v);
    } else if (a == "--page-size") {
      const std::optional<int> n = NumberIn(v, 1, 1000);
      if (!n) return BadArguments("--page-size needs a number from 1 to 1000");
      pageSize = *n;
    } else if (a == "--rate-creates" || a == "--rate-updates" || a == "--rate-reads") {
      lb::RateLimit& limit = a == "--rate-creates"   ? config.createLimit
                             : a == "--rate-updates" ? config.updateLimit
                                                     : config.readLimit;
      if (!ParseRate(v, limit)) return BadArguments(std::string(a) + " needs N or N,BURST: whole numbers, N from 0");
    } else if (a == "--verify-with") {
      verifyWith = std::string(v);
    } else if (a == "--rejected-dir") {
      rejectedDir = std::string(v);
    } else if (a == "--verify-workers" || a == "--verify-queue" || a == "--verify-seconds" ||
               a == "--verify-memory-mb") {
      const std::optional<int> n = NumberIn(v, 1, 1000000);
      if (!n) return BadArguments(std::string(a) + " needs a whole number from 1");
      const int number = *n;
      if (a == "--verify-workers") verifier.workers = std::min(number, 64);
      else if (a == "--verify-queue") verifier.queueCapacity = static_cast<size_t>(number);
      else if (a == "--verify-seconds") verifier.limits.wallSeconds = number;
      else {
        verifier.limits.memoryBytes = static_cast<size_t>(number) << 20;
        verifier.limits.addressSpaceBytes = verifier.limits.memoryBytes * 4;
      }
    } else if (a == "--max-connections" || a == "--max-connections-per-address") {
      const std::optional<int> count = NumberIn(v, 1, 1000000);
      if (!count) return BadArguments(std::string(a) + " needs a number from 1");
      (a == "--max-connections" ? config.maxConnections : config.maxConnectionsPerAddress) =
          static_cast<size_t>(*count);
    } else if (a == "--idle-timeout" || a == "--request-timeout") {
      const std::optional<int> seconds = NumberIn(v, 1, 3600);
      if (!seconds) return BadArguments(std::string(a) + " needs seconds from 1 to 3600");
      (a == "--idle-timeout" ? config.keepAliveSeconds : config.requestSeconds) = *seconds;
    } else if (a == "--web-root") {
      std::error_code ec;
      if (!std::filesystem::is_directory(std::string(v), ec)) return BadArguments("--web-root needs a folder");
      config.webRoot = std::string(v);
    } else if (a == "--allow-origin") {
      if (!IsOrigin(v)) return BadArguments("--allow-origin needs an origin: http[s]://host[:port], no path");
      config.allowedOrigins.emplace_back(v);
    } else if (a == "--trusted-proxy") {
      if (lb::CanonicalAddress(v).empty()) return BadArguments("--trusted-proxy needs a numeric IPv4 or IPv6 address");
      config.trustedProxy = std::string(v);
    } else {
      return BadArguments("unknown option " + std::string(a));
    }
  }
  if (db.empty()) return BadArguments("--db is required");

  // Block the stop signals in every thread (the server's workers inherit this mask); one thread
  // takes them with sigwait and asks the server to stop, so no handler runs amid a request.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  auto log = [](std::string_view line) {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
    std::fflush(stderr);
  };
  std::string error;
  // An operator's removal is one change: no board in memory for it.
  auto store = removals.empty() ? qf::leaderboard::LeaderboardStore::Open(db, error, log)
                                : qf::leaderboard::LeaderboardStore::OpenDatabase(db, error, log);
  if (!store) {
    std::fprintf(stderr, "quadfit-leaderboard: %s\n", error.c_str());
    return 1;
  }
  if (!removals.empty()) {
    // An operator's work on the board, done while the service may run, and logged as it is done.
    int status = 0;
    for (const std::string& publicId : removals) {
      const lb::StoreStatus removed = store->Remove(publicId);
      const std::string& shown = publicId;
      if (removed == lb::StoreStatus::Ok) log("removed the record " + shown + " from the board (by the operator)");
      else log((removed == lb::StoreStatus::NotFound ? "no record " : "could not remove the record ") + shown);
      if (removed != lb::StoreStatus::Ok) status = 1;
    }
    return status;
  }
  config.pageSize = pageSize;
  config.requireVerified = requireVerified;
  std::unique_ptr<lb::RunVerifier> runs;
  if (!verifyWith.empty()) {
    // Replays start in a folder of their own: the path must not depend on this one.
    std::error_code ec;
    const std::string gamePath = std::filesystem::absolute(verifyWith, ec).string();
    std::optional<lb::GameBuild> game = lb::GameBuild::Ask(ec ? verifyWith : gamePath, error);
    if (!game) {
      std::fprintf(stderr, "quadfit-leaderboard: --verify-with: %s%s\n", error.c_str(),
                   geteuid() == 0 ? " (replays run as nobody: the game and its content must be readable by it)" : "");
      return 1;
    }
#if defined(__SANITIZE_ADDRESS__)
    // A sanitizer build of the game (from the same build) reserves terabytes of address space.
    verifier.limits.addressSpaceBytes = 0;
#endif
    verifier.game = *game;
    verifier.rejectedDir =
        !rejectedDir.empty() ? rejectedDir : (std::filesystem::path(db).parent_path() / "rejected").string();
    runs = std::make_unique<lb::RunVerifier>(
        verifier, lb::RunVerifier::Of([board = store.get()]() -> lb::LeaderboardStore& { return *board; }), log);
    config.verifier = runs.get();
    std::fprintf(stderr, "checking runs with %s (version %s, content %s)\n", game->path.c_str(), game->version.c_str(),
                 game->content.c_str());
  }
  if (requireVerified && !runs) {
    log("warning: --require-verified without --verify-with: only scores verified before are listed, and no new one is");
  }
  qf::leaderboard::LeaderboardService service(*store, config);
  int bound = service.Bind(host, port, error);
  if (bound < 0) {
    std::fprintf(stderr, "quadfit-leaderboard: %s\n", error.c_str());
    return 1;
  }
  std::fprintf(stderr, "listening on %s:%d\n", host.c_str(), bound);
  std::fflush(stderr);

  std::thread waiter([&service, stopSignals] {
    int sig = 0;
    sigwait(&stopSignals, &sig);
    std::fprintf(stderr, "stopping on signal %d\n", sig);
    service.Stop();
  });

  bool served = service.Run();
  // Wakes the waiter if serving ended some other way; a second stop does nothing.
  pthread_kill(waiter.native_handle(), SIGTERM);
  waiter.join();
  runs.reset();   // stops the replays before the board they mark goes
  store.reset();  // closes the database: the WAL is checkpointed into the main file
  std::fputs("stopped\n", stderr);
  return served ? 0 : 1;
}
