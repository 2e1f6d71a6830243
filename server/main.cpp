// quadfit-leaderboard --listen HOST:PORT --db FILE|postgresql://… [--page-size N] [rate limits]
//                     [--trusted-proxy ADDR] [--verify-with GAME [replay limits]] [--require-verified]
//                     [connection bounds and timeouts]
// Serves the leaderboard until SIGTERM or SIGINT, then exits 0. Exit 2 for bad arguments, 1 when
// the database or the address cannot be used.

#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "server/AdminService.h"
#include "server/LeaderboardService.h"
#include "server/LeaderboardStore.h"
#include "server/RunVerifier.h"
#include "server/ServiceOptions.h"
#include "server/StoreErrorLog.h"

namespace {

namespace lb = qf::leaderboard;

// Words one limit for the help text: 30 a minute with a burst of 10 gives "30 a minute, bursts of
// 10". %g drops needless decimals but keeps 2.5 as it is. Each number takes at most 13 characters,
// which with the 21 between them fit the 64 bytes.
std::string Rate(const lb::RateLimit& l) {
  char text[64];
  std::snprintf(text, sizeof text, "%g a minute, bursts of %g", l.perMinute, l.burst);
  return text;
}

// The limits are printed from the values the service holds requests to.
std::string Usage() {
  // Generic, so that each limit is turned to text in its own numeric type, with no cast that could
  // narrow it.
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
  u += "                           [--admin-listen HOST:PORT --admin-token-file FILE] [--config FILE]\n";
  u += "                           [--reset-hour H] [--period-keep-days N]\n";
  u += "  --listen HOST:PORT   address to serve on (default 127.0.0.1:8080; port 0: any free port)\n";
  u += "  --db FILE            the board in an SQLite file (created if missing), or\n";
  u += "  --db postgresql://USER@HOST:PORT/DB?OPTIONS\n";
  u += "                       the board in a PostgreSQL database (a libpq connection URI; its\n";
  u += "                       tables are created at the first start). Several services on one\n";
  u += "                       database answer as one board. Keep a password in ~/.pgpass or\n";
  u += "                       PGPASSFILE, not in the URI, which any local user can see in ps.\n";
  u += "                       A Unix socket: postgresql://USER@/DB?host=/run/postgresql\n";
  // The default in this line is plain text, not read from a constant: whoever changes the default
  // has to change it here too.
  u += "  --page-size N        users per page, 1 to 1000 (default 10)\n";
  u += "  --rate-creates N[,BURST]  creates a minute from one address, and how many at once\n";
  // Rate returns a std::string, which makes the + signs join text; two bare literals could not be
  // added.
  u += "                       (default " + Rate(lb::kDefaultCreateLimit) + "; 0: no limit)\n";
  u += "  --rate-updates N[,BURST]  updates likewise (default " + Rate(lb::kDefaultUpdateLimit) + ")\n";
  u += "  --rate-reads N[,BURST]    page reads likewise (default " + Rate(lb::kDefaultReadLimit) + ")\n";
  u += "  --trusted-proxy ADDR the numeric address of a proxy in front of the service: for its\n";
  u += "                       requests the client is the last X-Forwarded-For entry; anyone\n";
  u += "                       else's X-Forwarded-For is ignored\n";
  u += "  --verify-with GAME   check each score by replaying the run the game sent for it\n";
  u += "                       (PUT /users/KEY/run) with the game program GAME, headless, in a\n";
  u += "                       child with no network, a fresh temporary folder, no privileges\n";
  // When the game cannot be asked for its build and the service runs as root, main adds a hint to
  // the error: nobody must be able to read the game and its content.
  u += "                       (as nobody when started as root) and these limits:\n";
  u += "  --verify-workers N   replays at once (default 2)\n";
  // The verifier's defaults here and in the neighbouring lines are written out as well, and need
  // the same care as the page size.
  u += "  --verify-queue N     runs waiting at most; more are refused with 503 (default 64)\n";
  u += "  --verify-seconds S   wall time of one replay (default 120)\n";
  u += "  --verify-memory-mb M resident memory of one replay (default 1024; its address space\n";
  u += "                       is held to four times that)\n";
  u += "  --rejected-dir DIR   where refused runs are kept with their reasons, the newest 1000\n";
  u += "                       and 512 MiB at most\n";
  u += "                       (default: rejected/ beside the --db file)\n";
  u += "  --daily-grace S      a daily run (PUT /users/KEY/daily) counts for its day when it\n";
  u += "                       arrives by S seconds after that day's end (default 3600)\n";
  u += "  --daily-keep-days N  the daily boards of the N days before today stay readable\n";
  u += "                       (default 30); older ones are forgotten\n";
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
  // The move of /healthz and /metrics described here is switched by statusOnAdminOnly, which main
  // sets exactly when an admin port is given.
  u += "  --admin-listen HOST:PORT  the operator's listener, for a private address: GET /healthz,\n";
  u += "                       GET /metrics and DELETE /admin/records/PUBLICID (takes a record off\n";
  u += "                       the board), all but /healthz with \"Authorization: Bearer TOKEN\"\n";
  u += "                       (401 without, 403 for another token); /healthz and /metrics are\n";
  u += "                       then no longer served on --listen\n";
  u += "  --admin-token-file FILE  the file holding the admin token, alone on one line (never\n";
  u += "                       given on the command line, where ps shows it)\n";
  u += "  --config FILE        options from FILE, one a line: KEY VALUE (an option's name without\n";
  u += "                       \"--\"), or KEY alone for require-verified; '#' starts a comment\n";
  u += "                       line. An unknown key is refused; an option on the command line\n";
  u += "                       replaces that key's lines in the file\n";
  // Removing, hiding and putting back share one branch of main, which works on the database and
  // returns before anything listens. Hidings and their undoing are done first, then removals,
  // whatever their order on the command line.
  u += "  --remove PUBLICID    take the record the board lists as PUBLICID off it, log it and stop\n";
  u += "                       (repeatable; with --db, also while the service runs; status 1 when\n";
  u += "                       one is not there)\n";
  u += "  --hide PUBLICID      take that record off every board, keeping it to be put back, log it\n";
  u += "                       and stop (its key then answers as a removed record's)\n";
  u += "  --unhide PUBLICID    put a hidden record back as it was, log it and stop (both\n";
  u += "                       repeatable, like --remove)\n";
  u += "  --reset-hour H       the UTC hour, 0 to 23, at which a day's board starts (and, on\n";
  u += "                       Mondays, a week's) (default 0)\n";
  u += "  --period-keep-days N how long an ended day's or week's board stays readable, 1 to 3660\n";
  u += "                       days (default 35); older ones are deleted\n";
  u += "  --help, --version\n";
  u += "\n";
  u += "Endpoints: POST /users, PUT /users/KEY, PUT /users/KEY/run, GET /users[?pageNumber=N][&verified=1],\n";
  u += "GET /users?period=day|week[&start=YYYY-MM-DD] (a day's or a week's board: each record's best\n";
  u += "score set in it; the reply adds \"period\", \"periodStart\" and \"periodEnd\"; all pages and the\n";
  u += "page around a player take period, start and verified),\n";
  u += "GET /users/around/PUBLICID (the page holding that player's row, with their \"rank\"),\n";
  u += "GET /users/PUBLICID/run (the recording that proved the score that player's row shows; 404\n";
  u += "when that score is not verified), GET /healthz, GET /metrics (on the admin listener when\n";
  u += "there is one).\n";
  u += "Log: one line a request: CLIENT METHOD TARGET STATUS BYTES TIME (a record's key shown as\n";
  // LogLine makes this choice once, at its first line, by asking StderrIsJournal.
  u += "{key}), led by the UTC time unless standard error is the systemd journal.\n";
  u += "A create answers the record's secret key in \"_id\" and its public identifier in \"publicId\";\n";
  u += "pages list public identifiers only, and only the key updates a record (anything else: 404).\n";
  u += "Limits, each refused with its status and a JSON error:\n";
  u += "  request line and headers  " + n(lb::kMaxHeadBytes) + " bytes together (431);\n";
  // 8192 is written out, while the limits on the lines around it come from constants.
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
  // The shift turns bytes into whole MiB, rounding down: 67108864 gives 64, and 1500000 gives 1.
  u += "                            not hold up others; recorded runs gathered at once " +
       n(lb::kLargeBodyBytes >> 20) + " MiB in\n";
  u += "                            all, " + n(lb::kLargeBodyBytesPerAddress >> 20) + " MiB from one address (503)\n";
  return u;
}

// Whether standard error is the systemd journal, which stamps each line itself (systemd names the
// stream it connected in JOURNAL_STREAM, "DEVICE:INODE").
bool StderrIsJournal() {
  const char* stream = std::getenv("JOURNAL_STREAM");
  struct stat st {};
  // Descriptor 2 is standard error. Without the variable, or when the descriptor is closed, the
  // answer is no and the lines get their own time.
  if (!stream || fstat(2, &st) != 0) return false;
  unsigned long long device = 0, inode = 0;
  // Both numbers must be read and both must match. The variable is inherited, so a process whose
  // standard error was since sent to a file still has it, but the file's device and inode differ
  // and the lines are stamped.
  return std::sscanf(stream, "%llu:%llu", &device, &inode) == 2 && device == st.st_dev && inode == st.st_ino;
}

// Every line the program writes: led by the UTC time (RFC 3339, milliseconds) unless the journal
// keeps the time.
void LogLine(std::string_view line) {
  // Worked out at the first call and kept. Initialization of a local static is thread-safe, so the
  // first lines may come from several threads at once.
  static const bool journal = StderrIsJournal();
  static std::mutex m;
  char stamp[40] = "";
  if (!journal) {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    // The remainder is the part within the second: 1700000000123 ms leaves 123.
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm utc{};
    // gmtime_r fills the caller's struct; gmtime would share one static result between the threads
    // that log.
    gmtime_r(&seconds, &utc);
    const size_t n = std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &utc);
    // Written right behind the 19 characters of date and time, giving for example
    // "2024-01-02T03:04:05.123Z ". That is 25 characters and fits the 40 of stamp.
    std::snprintf(stamp + n, sizeof stamp - n, ".%03dZ ", static_cast<int>(millis));
  }
  // Requests, the store's watch and the admin listener log from different threads; the lock keeps
  // each line whole.
  std::lock_guard lock(m);
  // A string_view need not end in a NUL, so the length is passed along, as the int that "%.*s"
  // expects.
  std::fprintf(stderr, "%s%.*s\n", stamp, static_cast<int>(line.size()), line.data());
  std::fflush(stderr);
}

// A config file, read whole (1 MiB at most).
bool ReadSmallFile(const std::string& path, std::string& text, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot read " + path + ": " + std::strerror(errno);
    return false;
  }
  constexpr size_t kMost = 1 << 20;
  // One byte more than allowed is asked for, so that a file of exactly 1048576 bytes passes and
  // one of 1048577 is seen to be too long without reading the rest.
  text.assign(kMost + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  // A file shorter than the buffer ends the read early, which sets the stream's fail and end flags
  // but not bad(). gcount tells how much really arrived.
  text.resize(static_cast<size_t>(in.gcount()));
  if (in.bad() || text.size() > kMost) {
    error = path + (in.bad() ? ": cannot be read" : ": over 1 MiB");
    return false;
  }
  return true;
}

// Prints the reason and then the whole usage on standard error. It returns the exit status, so
// main can leave with a single return.
int BadArguments(const std::string& why) {
  std::fprintf(stderr, "quadfit-leaderboard: %s\n%s", why.c_str(), Usage().c_str());
  return 2;
}

}  // namespace

// Goes through options, store, optional operator work, verifier and listeners in that order, and
// starts its own threads only when everything that can refuse has been tried. Early returns
// therefore have none of those threads to join. Once serving ends, the teardown runs by hand,
// because the threads and the verifier use the store and must be done with it before it closes.
int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  // Looked for in the raw arguments before any parsing, so help is given even when the other
  // options are wrong.
  if (std::find(args.begin(), args.end(), "--help") != args.end()) {
    std::fputs(Usage().c_str(), stdout);
    return 0;
  }
  std::vector<lb::OptionEntry> commandLine, fromFile;
  std::string error;
  if (!lb::SplitCommandLine(args, commandLine, error)) return BadArguments(error);
  std::string configFile;
  // Only the command line is searched for the config file, and the last entry stands if there are
  // several.
  for (const lb::OptionEntry& e : commandLine) {
    if (e.name == "config") configFile = *e.value;
  }
  if (!configFile.empty()) {
    std::string text;
    if (!ReadSmallFile(configFile, text, error)) return BadArguments("--config: " + error);
    if (!lb::SplitConfigFile(text, configFile, fromFile, error)) return BadArguments(error);
  }
  lb::ServiceOptions o;
  // Applied as one merged list, so the rules for values are the same for a file and for the
  // command line. A failure here ends with status 2 like any other bad argument.
  if (!lb::ApplyOptions(lb::Merge(fromFile, commandLine), o, error)) return BadArguments(error);
  // Comes after the options are applied, so a bad option beside --version is still reported, but
  // before --db is demanded.
  if (o.version) {
    std::printf("quadfit-leaderboard %s\n", QUADFIT_VERSION);
    return 0;
  }
  if (o.db.empty()) return BadArguments("--db is required");
  // A negative port means no admin listener was asked for. 0 counts as given and lets the system
  // choose a free port.
  const bool admin = o.adminPort >= 0;
  // True when just one of the two options is there. With a port and no file it compares true with
  // false and asks for the file; with a file and no port it asks for the port.
  if (admin != !o.adminTokenFile.empty()) {
    return BadArguments(admin ? "--admin-listen needs --admin-token-file FILE"
                              : "--admin-token-file needs --admin-listen HOST:PORT");
  }
  std::string adminToken;
  if (admin) {
    std::string warning;
    // Read before the database is opened, so an unusable token file stops the start early, with
    // status 1 and without the usage text. A warning alone is logged and the start goes on.
    if (!lb::AdminService::ReadTokenFile(o.adminTokenFile, adminToken, error, warning)) {
      std::fprintf(stderr, "quadfit-leaderboard: %s\n", error.c_str());
      return 1;
    }
    if (!warning.empty()) LogLine(warning);
  }
  const std::string& db = o.db;
  const std::string& host = o.host;
  const int port = o.port;
  // These are references into o, not copies: what is set below changes o itself, and o has to live
  // as long as they are used.
  lb::ServiceConfig& config = o.config;
  lb::VerifierConfig& verifier = o.verifier;
  const bool requireVerified = config.requireVerified;
  config.log = LogLine;
  config.statusOnAdminOnly = admin;

  // Block the stop signals in every thread (the server's workers inherit this mask); one thread
  // takes them with sigwait and asks the server to stop, so no handler runs amid a request.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  // Has to come before the store, the verifier and the listeners are set up, because a thread
  // takes its mask from the one that creates it. A thread with SIGTERM unblocked could receive it,
  // and the default action would end the process without the teardown below.
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  auto log = LogLine;
  // Declared before the store, so it is destroyed after it: the sink below holds a reference to it
  // and may be called as long as the store lives.
  lb::StoreErrorLog storeLog(LogLine);
  const lb::LeaderboardStore::ErrorSink storeErrors = [&storeLog](std::string_view line) { storeLog.Report(line); };
  // An operator's removal or hiding is one change: no board in memory for it.
  const bool operatorWork = !o.removals.empty() || !o.hidings.empty();
  auto store = operatorWork ? lb::LeaderboardStore::OpenDatabase(db, error, storeErrors)
                            : lb::LeaderboardStore::Open(db, error, storeErrors);
  // Serving has not been called yet, so the store's errors during the opening are each logged and
  // none is merely counted.
  if (!store) {
    std::fprintf(stderr, "quadfit-leaderboard: %s\n", error.c_str());
    return 1;
  }
  // Set before the store is used on either path below, so operator work and serving go by the same
  // period settings.
  store->SetPeriodClock(o.periods);
  if (operatorWork) {
    // An operator's work on the board, done while the service may run, and logged as it is done.
    int status = 0;
    // hide is true for a record to be hidden and false for one to be put back, so one loop does
    // both.
    for (const auto& [publicId, hide] : o.hidings) {
      const lb::StoreStatus done = store->Hide(publicId, hide);
      if (done == lb::StoreStatus::Ok) {
        log((hide ? "hid the record " : "put back the record ") + publicId + " (by the operator)");
      } else {
        // The inner std::string gives both outcomes a common type, to which publicId can then be
        // appended.
        log((done == lb::StoreStatus::NotFound
                 ? "no record "
                 : std::string(hide ? "could not hide the record " : "could not put back the record ")) +
            publicId);
        // Noted, but the loop goes on: of three identifiers with the second unknown, the first and
        // third are still done and the status is 1.
        status = 1;
      }
    }
    for (const std::string& publicId : o.removals) {
      // Removals follow the same rule as hidings: each is tried and logged, and one failure is
      // enough for status 1.
      const lb::StoreStatus removed = store->Remove(publicId);
      const std::string& shown = publicId;
      if (removed == lb::StoreStatus::Ok) log("removed the record " + shown + " from the board (by the operator)");
      else log((removed == lb::StoreStatus::NotFound ? "no record " : "could not remove the record ") + shown);
      if (removed != lb::StoreStatus::Ok) status = 1;
    }
    // Returns without binding an address, which is why this can run beside a service that holds
    // the port.
    return status;
  }
  // Stays null without --verify-with. Declared after the store, so on an early return it is
  // destroyed first.
  std::unique_ptr<lb::RunVerifier> runs;
  const std::string& verifyWith = o.verifyWith;
  if (!verifyWith.empty()) {
    // Replays start in a folder of their own: the path must not depend on this one.
    std::error_code ec;
    // From /srv, "bin/game" becomes "/srv/bin/game". If the current folder cannot be found, ec is
    // set and the path is used as it was given.
    const std::string gamePath = std::filesystem::absolute(verifyWith, ec).string();
    // Asked at the start, so a game that does not answer stops the service here and not at the
    // first run a player sends.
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
    // Without a folder of its own, refused runs go beside the database: "/var/lib/board.db" gives
    // "/var/lib/rejected".
    verifier.rejectedDir =
        !o.rejectedDir.empty() ? o.rejectedDir : (std::filesystem::path(db).parent_path() / "rejected").string();
    // The verifier reaches the store through a plain pointer that owns nothing, so the store must
    // outlive it; the resets at the end of main keep that order.
    runs = std::make_unique<lb::RunVerifier>(
        verifier, lb::RunVerifier::Of([board = store.get()]() -> lb::LeaderboardStore& { return *board; }), log);
    // Also a plain pointer: runs keeps the ownership. It is set before the service is built from
    // config.
    config.verifier = runs.get();
    LogLine("checking runs with " + game->path + " (version " + game->version + ", content " + game->content + ")");
  }
  // A warning and not a refusal, because scores verified earlier can still be listed.
  if (requireVerified && !runs) {
    log("warning: --require-verified without --verify-with: only scores verified before are listed, and no new one is");
  }
  qf::leaderboard::LeaderboardService service(*store, config);
  // Bind returns the port really taken, which matters for port 0, or a negative number with error
  // set. It is kept apart from Run so that a busy address is reported before any thread of main
  // starts.
  int bound = service.Bind(host, port, error);
  if (bound < 0) {
    std::fprintf(stderr, "quadfit-leaderboard: %s\n", error.c_str());
    return 1;
  }
  std::unique_ptr<lb::AdminService> adminService;
  if (admin) {
    // Given the public service as well as the store, so it is built after both and must be gone
    // before the store is reset.
    adminService = std::make_unique<lb::AdminService>(service, *store, adminToken, LogLine);
    const int adminBound = adminService->Bind(o.adminHost, o.adminPort, error);
    if (adminBound < 0) {
      std::fprintf(stderr, "quadfit-leaderboard: %s\n", error.c_str());
      return 1;
    }
    // Logged only once both listeners are bound, so with an admin listener neither line appears
    // when the second bind fails.
    LogLine("listening on " + host + ":" + std::to_string(bound));
    LogLine("admin listener on " + o.adminHost + ":" + std::to_string(adminBound));
  } else {
    LogLine("listening on " + host + ":" + std::to_string(bound));
  }

  // Holds adminService by reference, so this thread must be joined before that pointer is reset.
  // The signal set is copied.
  std::thread waiter([&service, &adminService, stopSignals] {
    int sig = 0;
    sigwait(&stopSignals, &sig);
    LogLine("stopping on signal " + std::to_string(sig));
    // Makes service.Run return in the main thread, which then goes on to the teardown. The admin
    // listener has its own loop and needs its own stop.
    service.Stop();
    if (adminService) adminService->Stop();
  });
  std::thread adminThread;
  // Run blocks until it is stopped, so the second listener needs a thread beside the main one.
  if (adminService) adminThread = std::thread([&adminService] { adminService->Run(); });
  // Called once the start is over: up to here each store error is logged in full, from here on the
  // first one opens an outage.
  storeLog.Serving();
  // The database is asked only while an outage is open, about once a second; otherwise this thread
  // sleeps.
  std::thread storeWatch(
      [&storeLog, &store] { storeLog.Watch([&store] { return store->Healthy(); }, std::chrono::seconds(1)); });

  // Serves on the main thread until Stop is called or serving fails. The result is kept for the
  // exit status.
  bool served = service.Run();
  // Wakes the waiter if serving ended some other way; a second stop does nothing.
  pthread_kill(waiter.native_handle(), SIGTERM);
  // After this the admin listener has been told to stop too, whichever way serving ended, so the
  // join of its thread can finish.
  waiter.join();
  if (adminThread.joinable()) adminThread.join();
  // The watch calls store->Healthy, so it is stopped and joined while the store still exists. Stop
  // wakes it from either of its waits; a health call already under way is let finish.
  storeLog.Stop();
  storeWatch.join();
  // Goes after its thread has been joined and before the store it was given.
  adminService.reset();
  runs.reset();   // stops the replays before the board they mark goes
  store.reset();  // closes the database: the WAL is checkpointed into the main file
  // Comes after the store is closed, so this line in the log means the teardown went through to
  // its end.
  LogLine("stopped");
  // A stop by signal and a failure of serving both pass through the same teardown; only the value
  // Run returned tells them apart.
  return served ? 0 : 1;
}
