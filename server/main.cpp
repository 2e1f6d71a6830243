// quadfit-leaderboard --listen HOST:PORT --db FILE|postgresql://… [--page-size N] [rate limits]
//                     [--trusted-proxy ADDR] [connection bounds and timeouts]
// Serves the leaderboard until SIGTERM or SIGINT, then exits 0. Exit 2 for bad arguments, 1 when
// the database or the address cannot be used.

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>

#include "server/LeaderboardService.h"
#include "server/LeaderboardStore.h"

namespace {

namespace lb = qf::leaderboard;

std::string Rate(const lb::RateLimit& l) {
  char text[64];
  // %g prints a whole number such as 60 without decimals; snprintf cuts off text that would not
  // fit the buffer.
  std::snprintf(text, sizeof text, "%g a minute, bursts of %g", l.perMinute, l.burst);
  return text;
}

// The limits are printed from the values the service holds requests to.
std::string Usage() {
  // Generic, because the limits it prints have different integer types.
  auto n = [](auto v) { return std::to_string(v); };
  std::string u;
  u += "usage: quadfit-leaderboard [--listen HOST:PORT] --db FILE|URI [--page-size N]\n";
  u += "                           [--rate-creates N[,BURST]] [--rate-updates N[,BURST]]\n";
  u += "                           [--rate-reads N[,BURST]] [--trusted-proxy ADDR]\n";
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
  u += "\n";
  u += "Endpoints: POST /users, PUT /users/KEY, GET /users[?pageNumber=N], GET /healthz, GET /metrics.\n";
  u += "A create answers the record's secret key in \"_id\" and its public identifier in \"publicId\";\n";
  u += "pages list public identifiers only, and only the key updates a record (anything else: 404).\n";
  u += "Limits, each refused with its status and a JSON error:\n";
  u += "  request line and headers  " + n(lb::kMaxHeadBytes) + " bytes together (431);\n";
  u += "                            a target over 8192 bytes (414)\n";
  u += "  body                      " + n(lb::kMaxBodyBytes) + " bytes, with a Content-Length or chunked (413);\n";
  u += "                            a body with neither is refused unread (411)\n";
  u += "  JSON nesting              " + n(lb::kMaxJsonDepth) + " levels (400)\n";
  u += "  name                      at most " + n(lb::kMaxNameCharacters) + " characters of valid UTF-8, no control\n";
  u += "                            characters, no bidirectional override or isolate characters (400)\n";
  u += "  score                     whole numbers " + n(lb::kMinScore) + " to " + n(lb::kMaxScore) + " (400)\n";
  u += "  Idempotency-Key           32 to 64 letters, digits, '-' or '_' (400)\n";
  u += "  rate limits               per client address (an IPv6 one by its /64), each kind apart\n";
  u += "                            (429 with Retry-After in seconds)\n";
  u += "  connections               kept alive for up to 1000 requests, closed after the idle\n";
  u += "                            timeout or after a refused request; a request not whole by the\n";
  u += "                            request timeout (408, closed); one over a connection bound (503,\n";
  u += "                            closed); 5 s for a stalled reader. A connection waits without a\n";
  u += "                            worker until its request is whole, so slow or idle clients do\n";
  u += "                            not hold up others\n";
  return u;
}

// Succeeds only when the whole text is one number: "80x" stops early and " 80" or "+80" does not
// start. A minus sign is accepted, so callers check the range themselves. On failure out may
// already hold the leading digits, as 80 for "80x".
bool ParseInt(std::string_view s, int& out) {
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return !s.empty() && ec == std::errc() && end == s.data() + s.size();
}

// "127.0.0.1:8080", "[::1]:8080".
bool ParseListen(std::string_view s, std::string& host, int& port) {
  // The last colon splits off the port, since an IPv6 host has colons of its own: "[::1]:8080"
  // gives "[::1]" and "8080", and the brackets are then stripped to leave "::1".
  size_t colon = s.rfind(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  std::string_view h = s.substr(0, colon);
  if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
  // Catches "[]:8080", whose host is empty once the brackets are gone.
  if (h.empty()) return false;
  // The host is written before the port is checked, so a false return can leave it changed; main
  // exits in that case.
  host = std::string(h);
  return ParseInt(s.substr(colon + 1), port) && port >= 0 && port <= 65535;
}

// "N" or "N,BURST", whole numbers; the burst defaults to N's share of 10 seconds, at least 1.
bool ParseRate(std::string_view s, lb::RateLimit& out) {
  // A burst of -1 means none was given; a given one must be at least 1, so the two cannot be
  // confused.
  int rate = 0, burst = -1;
  size_t comma = s.find(',');
  // Without a comma, substr(0, npos) is the whole text.
  if (!ParseInt(s.substr(0, comma), rate) || rate < 0 || rate > 1000000) return false;
  // A comma with nothing after it, as in "60,", is an error rather than a request for the default
  // burst.
  if (comma != std::string_view::npos && (!ParseInt(s.substr(comma + 1), burst) || burst < 1 || burst > 1000000)) {
    return false;
  }
  out.perMinute = rate;
  // Ten seconds are a sixth of a minute: a rate of 60 gives a burst of 10, while 3 gives 3 / 6 = 0
  // and is raised to 1. A rate of 0 also gets 1.
  out.burst = burst > 0 ? burst : std::max(1, rate / 6);
  return true;
}

// "https://host[:port]" as a browser sends it in Origin: a scheme, a host and no path.
bool IsOrigin(std::string_view s) {
  size_t sep = s.find("://");
  if (sep == std::string_view::npos) return false;
  std::string_view scheme = s.substr(0, sep), rest = s.substr(sep + 3);
  if (scheme != "http" && scheme != "https") return false;
  if (rest.empty()) return false;
  // Browsers send the host in lowercase, so an uppercase letter could not match and is refused.
  // The slash is not in the list either, which rules out a path and even a final "/". The brackets
  // and colon admit IPv6 hosts and ports.
  for (char c : rest) {
    bool ok =
        (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == ':' || c == '[' || c == ']';
    if (!ok) return false;
  }
  return true;
}

// Prints the reason and the whole usage text, and returns the exit status so that main can return
// the call's result directly.
int BadArguments(const std::string& why) {
  std::fprintf(stderr, "quadfit-leaderboard: %s\n%s", why.c_str(), Usage().c_str());
  return 2;
}

}  // namespace

// The order of the steps matters: arguments are checked before anything is opened, the signals are
// blocked before threads start, and the store is opened before the service that uses it. Shutdown
// goes the other way: serving ends, the waiter is joined, then the store is closed.
int main(int argc, char** argv) {
  std::string host = "127.0.0.1";
  int port = 8080;
  std::string db;
  int pageSize = 10;
  qf::leaderboard::ServiceConfig config;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    // Handled before the check for a value, as it is the one option that takes none.
    if (a == "--help") {
      std::fputs(Usage().c_str(), stdout);
      return 0;
    }
    if (i + 1 >= argc) return BadArguments(std::string(a) + " needs a value");
    // The next argument is taken as the value whatever it looks like: in "--db --listen" the file
    // is named "--listen".
    std::string_view v = argv[++i];
    if (a == "--listen") {
      if (!ParseListen(v, host, port)) return BadArguments("--listen needs HOST:PORT");
    } else if (a == "--db") {
      db = std::string(v);
    } else if (a == "--page-size") {
      if (!ParseInt(v, pageSize) || pageSize < 1 || pageSize > 1000) {
        return BadArguments("--page-size needs a number from 1 to 1000");
      }
    } else if (a == "--rate-creates" || a == "--rate-updates" || a == "--rate-reads") {
      // A reference into config, so ParseRate writes straight to the limit that the option names.
      lb::RateLimit& limit = a == "--rate-creates"   ? config.createLimit
                             : a == "--rate-updates" ? config.updateLimit
                                                     : config.readLimit;
      if (!ParseRate(v, limit)) return BadArguments(std::string(a) + " needs N or N,BURST: whole numbers, N from 0");
    } else if (a == "--max-connections" || a == "--max-connections-per-address") {
      int count = 0;
      // The lower bound of 1 also makes the cast to size_t below keep the value, as no negative
      // number gets that far.
      if (!ParseInt(v, count) || count < 1 || count > 1000000) {
        return BadArguments(std::string(a) + " needs a number from 1");
      }
      (a == "--max-connections" ? config.maxConnections : config.maxConnectionsPerAddress) = static_cast<size_t>(count);
    } else if (a == "--idle-timeout" || a == "--request-timeout") {
      int seconds = 0;
      if (!ParseInt(v, seconds) || seconds < 1 || seconds > 3600) {
        return BadArguments(std::string(a) + " needs seconds from 1 to 3600");
      }
      (a == "--idle-timeout" ? config.keepAliveSeconds : config.requestSeconds) = seconds;
    } else if (a == "--web-root") {
      std::error_code ec;
      // With an error_code, is_directory returns false for a missing or unreadable path instead of
      // throwing.
      if (!std::filesystem::is_directory(std::string(v), ec)) return BadArguments("--web-root needs a folder");
      config.webRoot = std::string(v);
    } else if (a == "--allow-origin") {
      if (!IsOrigin(v)) return BadArguments("--allow-origin needs an origin: http[s]://host[:port], no path");
      // Appended rather than replaced, so each use of the option adds an origin; for the other
      // options the last use wins.
      config.allowedOrigins.emplace_back(v);
    } else if (a == "--trusted-proxy") {
      if (lb::CanonicalAddress(v).empty()) return BadArguments("--trusted-proxy needs a numeric IPv4 or IPv6 address");
      config.trustedProxy = std::string(v);
    } else {
      return BadArguments("unknown option " + std::string(a));
    }
  }
  // Checked after the loop, because the options may come in any order. An empty value given to
  // --db ends here too.
  if (db.empty()) return BadArguments("--db is required");

  // Block the stop signals in every thread (the server's workers inherit this mask); one thread
  // takes them with sigwait and asks the server to stop, so no handler runs amid a request.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  // Has to precede LeaderboardStore::Open, since a store may start threads: SqliteStore has a
  // writer and a checkpoint thread. A thread started with the signals unblocked could receive
  // SIGTERM, whose default action ends the process without the orderly stop below.
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  auto log = [](std::string_view line) {
    // A string_view need not end in a NUL, so the length is passed as the precision.
    std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
    std::fflush(stderr);
  };
  std::string error;
  auto store = qf::leaderboard::LeaderboardStore::Open(db, error, log);
  if (!store) {
    std::fprintf(stderr, "quadfit-leaderboard: %s\n", error.c_str());
    return 1;
  }
  config.pageSize = pageSize;
  qf::leaderboard::LeaderboardService service(*store, config);
  int bound = service.Bind(host, port, error);
  // A negative result is the failure; otherwise it is the port in use, which differs from the one
  // asked for when that was 0.
  if (bound < 0) {
    std::fprintf(stderr, "quadfit-leaderboard: %s\n", error.c_str());
    return 1;
  }
  // Printed only once the bind has succeeded, and with the real port, so whoever started the
  // service with port 0 can read it here.
  std::fprintf(stderr, "listening on %s:%d\n", host.c_str(), bound);
  std::fflush(stderr);

  // The signal set is copied, the service is captured by reference; the join below keeps the
  // thread from outliving it.
  std::thread waiter([&service, stopSignals] {
    int sig = 0;
    // A stop signal that arrived since the mask was set is still pending, so sigwait returns it at
    // once and it is not lost.
    sigwait(&stopSignals, &sig);
    std::fprintf(stderr, "stopping on signal %d\n", sig);
    // Called from an ordinary thread and not from a signal handler, so Stop is not confined to
    // async-signal-safe functions.
    service.Stop();
  });

  // Blocks main while the service runs. The result is kept until the shutdown is done, as it
  // decides the exit status.
  bool served = service.Run();
  // Wakes the waiter if serving ended some other way; a second stop does nothing.
  pthread_kill(waiter.native_handle(), SIGTERM);
  // The kill has to come before this, as the thread's handle is not valid once joined. Without the
  // join, destroying the still joinable std::thread at the end of main would call std::terminate.
  waiter.join();
  store.reset();  // closes the database: the WAL is checkpointed into the main file
  std::fputs("stopped\n", stderr);
  // Reaching this point after a stop signal is the normal end and gives 0; a failed Run gives 1,
  // though the store was closed in the same way.
  return served ? 0 : 1;
}
