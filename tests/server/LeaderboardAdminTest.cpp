// The operator's side: the admin listener and its token, the options read from a config file, and
// the store's errors in the log.

#include <sys/stat.h>

#include <fstream>

#include "server/AdminService.h"
#include "server/ServiceOptions.h"
#include "server/StoreErrorLog.h"
#include "tests/server/ServerFixture.h"

namespace qf::leaderboard::test {
namespace {

// Runs an admin service in the same process as a live service, over one store, and checks the
// status codes of its answers, the public board and the captured log lines. The fixture builds the
// public service first because the admin one is given references to it and to its store. The plain
// tests start no listener: they feed token files, config text and error lines straight to the
// parsing and logging code. Most of the checks run from tables that pair an input with its
// expected result, so a new case is usually one more row.
constexpr const char* kToken = "0123456789abcdef-admin-token";

// The service with /healthz and /metrics moved to an admin listener beside it.
class AdminListenerTest : public ServiceTestBase {
 protected:
  // The flag is set in the constructor so that it is in place before SetUp runs the base's SetUp.
  AdminListenerTest() : ServiceTestBase(Backend::Sqlite) { serviceConfig.statusOnAdminOnly = true; }
  void SetUp() override {
    ServiceTestBase::SetUp();
    // The listener runs on its own thread while the test reads the log, so both sides of adminLog
    // take the mutex.
    admin = std::make_unique<AdminService>(*service, *store, kToken, [this](std::string_view line) {
      std::lock_guard lock(adminLogMutex);
      adminLog.emplace_back(line);
    });
    std::string error;
    // Port 0 lets the system pick a free port, and Bind returns the one it took. Binding comes
    // before the thread starts, so adminPort is known before a request is made.
    adminPort = admin->Bind("127.0.0.1", 0, error);
    ASSERT_GT(adminPort, 0) << error;
    adminThread = std::thread([this] { admin->Run(); });
  }
  void TearDown() override {
    // GoogleTest calls TearDown even when SetUp failed, so admin may not have been created.
    if (!admin) return;
    // Stop ends Run, which lets the join return. The object goes only after the join, because the
    // thread is inside its Run until then.
    admin->Stop();
    adminThread.join();
    admin.reset();
  }
  // A request to the admin listener with these headers.
  Answer AdminRequest(const std::string& method, const std::string& path, const httplib::Headers& headers) {
    httplib::Client c("127.0.0.1", adminPort);
    c.set_read_timeout(10);
    // A method other than DELETE or POST is sent as a GET, so a new verb needs its own line here.
    if (method == "DELETE") return Read(c.Delete(path.c_str(), headers));
    if (method == "POST") return Read(c.Post(path.c_str(), headers, "", "application/json"));
    return Read(c.Get(path.c_str(), headers));
  }
  static httplib::Headers Bearer(const std::string& token) { return {{"Authorization", "Bearer " + token}}; }
  // Returns a copy, so a caller can walk the lines without holding the lock while the listener
  // goes on writing.
  std::vector<std::string> AdminLog() {
    std::lock_guard lock(adminLogMutex);
    return adminLog;
  }

  std::unique_ptr<AdminService> admin;
  int adminPort = 0;
  std::thread adminThread;
  std::mutex adminLogMutex;
  std::vector<std::string> adminLog;
};

TEST_F(AdminListenerTest, StatusPagesLeaveThePublicSide) {
  EXPECT_EQ(Get("/metrics").status, 404);
  EXPECT_EQ(Get("/healthz").status, 404);
  // This request has to come before the metrics are read: it is the one that puts the /users route
  // on the page checked below.
  EXPECT_EQ(Get("/users").status, 200);
  // Health answers a probe without the token; the counters need it.
  Answer health = AdminRequest("GET", "/healthz", {});
  EXPECT_EQ(health.status, 200) << health.body;
  Answer metrics = AdminRequest("GET", "/metrics", Bearer(kToken));
  EXPECT_EQ(metrics.status, 200);
  // The public listener's requests are what the page counts.
  EXPECT_NE(metrics.body.find("route=\"/users\""), std::string::npos) << metrics.body;
}

TEST_F(AdminListenerTest, EveryRouteButHealthNeedsTheToken) {
  const std::string token = kToken;
  struct Case {
    httplib::Headers headers;
    int status;
  };
  // Only a request with no Authorization header gets 401; a header that is there but wrong gets
  // 403. The rows with one character more and one less would catch a comparison that stops at the
  // shorter length. The scheme is matched by case, and two headers are refused even when both
  // carry the right token.
  const Case cases[] = {
      {{}, 401},
      {Bearer("wrong"), 403},
      {Bearer(token + "x"), 403},
      {Bearer(token.substr(0, token.size() - 1)), 403},
      {Bearer(""), 403},
      {{{"Authorization", "Basic " + token}}, 403},
      {{{"Authorization", "bearer " + token}}, 403},
      {{{"Authorization", "Bearer " + token}, {"Authorization", "Bearer " + token}}, 403},
      {Bearer(token), 0},  // allowed: the route's own answer
  };
  CreateRecord("kept", 5);
  for (const Case& c : cases) {
    // `allowed` is the status once the token is accepted. Without a token, the unknown route must
    // answer 401 rather than 404, so a caller without the token cannot learn which routes exist.
    for (const auto& [method, path, allowed] : {std::tuple<std::string, std::string, int>{"GET", "/metrics", 200},
                                                {"DELETE", "/admin/records/0000000000000000", 404},
                                                {"POST", "/admin/no-such-route", 404}}) {
      Answer a = AdminRequest(method, path, c.headers);
      const int expected = c.status ? c.status : allowed;
      EXPECT_EQ(a.status, expected) << method << " " << path << " " << a.body;
      if (expected == 401) {
        EXPECT_NE(a.json.value("error", "").find("admin token"), std::string::npos) << a.body;
      }
    }
  }
  // Refused requests changed nothing.
  EXPECT_EQ(Board().size(), 1u);
  // Several refused headers contain the whole token, such as the one with an extra "x", so this
  // also catches a log line that quotes a rejected header.
  for (const std::string& line : AdminLog()) EXPECT_EQ(line.find(kToken), std::string::npos) << line;
}

TEST_F(AdminListenerTest, RemovingARecordIsLoggedAndRanksTheRest) {
  const Created cheat = CreateRecord("cheat", 9000);
  CreateRecord("honest", 40);
  EXPECT_EQ(AdminRequest("DELETE", "/admin/records/" + cheat.publicId, Bearer(kToken)).status, 204);
  std::vector<nlohmann::json> rows = Board();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["name"], "honest");
  // The second removal finds nothing and answers 404, while a GET on the same path answers 405:
  // the path is known but the method is not.
  EXPECT_EQ(AdminRequest("DELETE", "/admin/records/" + cheat.publicId, Bearer(kToken)).status, 404);
  EXPECT_EQ(AdminRequest("GET", "/admin/records/" + cheat.publicId, Bearer(kToken)).status, 405);
  const std::vector<std::string> log = AdminLog();
  auto has = [&](const std::string& text) {
    return std::any_of(log.begin(), log.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; });
  };
  EXPECT_TRUE(has("admin: removed the record " + cheat.publicId + " from the board (asked from 127.0.0.1)"));
  EXPECT_TRUE(has("admin: no record " + cheat.publicId + " to remove"));
  EXPECT_TRUE(has("admin 127.0.0.1 DELETE /admin/records/" + cheat.publicId + " 204"));
}

// Hiding keeps the record in the store: after the unhide it returns with its score of 70, ahead of
// the 40.
TEST_F(AdminListenerTest, HidingARecordTakesItOffTheBoardUntilItIsPutBack) {
  const Created offensive = CreateRecord("offensive", 70);
  CreateRecord("kind", 40);
  const std::string hide = "/admin/records/" + offensive.publicId + "/hide";
  const std::string unhide = "/admin/records/" + offensive.publicId + "/unhide";
  EXPECT_EQ(AdminRequest("POST", hide, {}).status, 401);
  EXPECT_EQ(AdminRequest("POST", hide, Bearer(kToken)).status, 204);
  std::vector<nlohmann::json> rows = Board();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["name"], "kind");
  EXPECT_EQ(AdminRequest("GET", hide, Bearer(kToken)).status, 405);
  EXPECT_EQ(AdminRequest("POST", "/admin/records/0000000000000000/hide", Bearer(kToken)).status, 404);
  // A near miss of the route's last word must be an unknown route, so the action has to match in
  // full and not by its first letters.
  EXPECT_EQ(AdminRequest("POST", "/admin/records/" + offensive.publicId + "/hidden", Bearer(kToken)).status, 404);
  EXPECT_EQ(AdminRequest("POST", unhide, Bearer(kToken)).status, 204);
  rows = Board();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0]["name"], "offensive");
  const std::vector<std::string> log = AdminLog();
  auto has = [&](const std::string& text) {
    return std::any_of(log.begin(), log.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; });
  };
  EXPECT_TRUE(has("admin: hid the record " + offensive.publicId + " (asked from 127.0.0.1)"));
  EXPECT_TRUE(has("admin: put back the record " + offensive.publicId + " (asked from 127.0.0.1)"));
  EXPECT_TRUE(has("admin: no record 0000000000000000 to hide"));
}

TEST(AdminTokenFile, TakesOneLineAloneAndWarnsWhenOthersMayReadIt) {
  const std::filesystem::path dir = MakeTempDir();
  struct Case {
    std::string bytes;
    mode_t mode;
    const char* token;  // nullptr: refused
    bool warned;
  };
  // One line end, "\n" or "\r\n", is dropped from the token. A second one, as in "tok-1\n\n",
  // makes the file more than one line and it is refused, as are an inner space, an empty token and
  // 5000 bytes. Mode 0644 only warns: the token is still taken.
  const Case cases[] = {
      {"tok-1\n", 0600, "tok-1", false},   {"tok-1", 0400, "tok-1", false},
      {"tok-1\r\n", 0600, "tok-1", false}, {"tok-1\n", 0644, "tok-1", true},
      {"", 0600, nullptr, false},          {"\n", 0600, nullptr, false},
      {"tok 1\n", 0600, nullptr, false},   {"tok-1\nsecond\n", 0600, nullptr, false},
      {"tok-1\n\n", 0600, nullptr, false}, {std::string(5000, 'a'), 0600, nullptr, false},
  };
  for (const Case& c : cases) {
    const std::string path = (dir / "token").string();
    // The file is made anew for each case: the 0400 one could not be opened for writing by an
    // ordinary user.
    std::filesystem::remove(path);
    std::ofstream(path, std::ios::binary) << c.bytes;
    // The mode is set after the stream has closed, so the umask does not alter it and a read-only
    // file can still be filled.
    chmod(path.c_str(), c.mode);
    std::string token, error, warning;
    const bool ok = AdminService::ReadTokenFile(path, token, error, warning);
    EXPECT_EQ(ok, c.token != nullptr) << c.bytes << ": " << error;
    if (c.token) {
      EXPECT_EQ(token, c.token);
    }
    EXPECT_EQ(!warning.empty(), c.warned) << warning;
  }
  std::string token, error, warning;
  EXPECT_FALSE(AdminService::ReadTokenFile((dir / "missing").string(), token, error, warning));
  EXPECT_NE(error.find("cannot read the token file"), std::string::npos) << error;
  std::filesystem::remove_all(dir);
}

TEST(ServiceConfigFile, GoodLinesAreTheOptionsAndBadOnesNameTheirLine) {
  struct Case {
    const char* line;
    const char* error;  // nullptr: taken; else a part of the message
  };
  // Blank lines and comments are accepted and set nothing. A key ends at a space or tab, and the
  // value may itself hold spaces, as the token file's path does.
  const Case cases[] = {
      {"", nullptr},
      {"   ", nullptr},
      {"# a comment", nullptr},
      {"  # an indented comment", nullptr},
      {"listen 127.0.0.1:9000", nullptr},
      {"listen\t[::1]:9000  ", nullptr},
      {"page-size   25", nullptr},
      {"require-verified", nullptr},
      {"allow-origin https://game.example", nullptr},
      {"admin-token-file /etc/quadfit-leaderboard/admin token", nullptr},
      {"db postgresql://quadfit@/board?host=/run/postgresql", nullptr},
      {"lisen 127.0.0.1:9000", "cfg:1: unknown key 'lisen'"},
      {"--listen 127.0.0.1:9000", "cfg:1: write 'listen', without the '--'"},
      {"listen=127.0.0.1:9000", "cfg:1: unknown key"},
      {"page-size", "cfg:1: 'page-size' needs a value"},
      {"require-verified yes", "cfg:1: 'require-verified' takes no value"},
      {"remove 0011223344556677", "cfg:1: 'remove' has no place in a config file"},
      {"config other.conf", "cfg:1: 'config' has no place"},
      {"help", "cfg:1: 'help' has no place"},
      {"page-size ten", "cfg:1: --page-size needs a number from 1 to 1000"},
      {"listen 127.0.0.1", "cfg:1: --listen needs HOST:PORT"},
      {"trusted-proxy proxy.example", "cfg:1: --trusted-proxy needs a numeric"},
      {"page-size 5\x01", "cfg:1: a control character"},
  };
  for (const Case& c : cases) {
    std::vector<OptionEntry> entries;
    std::string error;
    ServiceOptions options;
    // ApplyOptions runs only if the split succeeded, so `error` holds the message of the step that
    // failed first.
    const bool ok = SplitConfigFile(c.line, "cfg", entries, error) && ApplyOptions(entries, options, error);
    EXPECT_EQ(ok, c.error == nullptr) << "'" << c.line << "': " << error;
    if (c.error) {
      EXPECT_NE(error.find(c.error), std::string::npos) << "'" << c.line << "': " << error;
    }
  }
}

TEST(ServiceConfigFile, TheCommandLineReplacesAKeysLines) {
  const std::string text =
      "# the board\n"
      "listen 0.0.0.0:9000\r\n"
      "page-size 25\n"
      "allow-origin https://a.example\n"
      "allow-origin https://b.example\n"
      "\n"
      "rate-reads 100,10\n";
  std::vector<OptionEntry> file, commandLine;
  std::string error;
  ASSERT_TRUE(SplitConfigFile(text, "/etc/board.conf", file, error)) << error;
  // A key given here drops all the file's lines for it: the one origin replaces both from the file
  // instead of joining them, and page-size 7 beats 25. Keys not given here, such as listen, keep
  // the file's value.
  ASSERT_TRUE(SplitCommandLine(
      {"--db", "b.db", "--page-size", "7", "--allow-origin", "https://c.example", "--config", "/etc/board.conf"},
      commandLine, error))
      << error;
  ServiceOptions o;
  ASSERT_TRUE(ApplyOptions(Merge(file, commandLine), o, error)) << error;
  EXPECT_EQ(o.host, "0.0.0.0");
  EXPECT_EQ(o.port, 9000);
  EXPECT_EQ(o.db, "b.db");
  EXPECT_EQ(o.config.pageSize, 7);
  EXPECT_EQ(o.config.allowedOrigins, std::vector<std::string>{"https://c.example"});
  EXPECT_EQ(o.config.readLimit.perMinute, 100);
  // A value out of range in the file names its line (here the eighth).
  file.clear();
  // Comments and blank lines count towards the line number: the text above has seven lines, so the
  // added one is the eighth.
  ASSERT_TRUE(SplitConfigFile(text + "idle-timeout 0\n", "/etc/board.conf", file, error));
  ServiceOptions bad;
  EXPECT_FALSE(ApplyOptions(Merge(file, {}), bad, error));
  EXPECT_EQ(error, "/etc/board.conf:8: --idle-timeout needs seconds from 1 to 3600");
}

TEST(StoreErrorLog, AnOutageIsOneLineAndItsEndAnother) {
  // A line break and the white space around it become one space, and a break at the end leaves
  // nothing.
  for (const auto& [in, out] : std::initializer_list<std::pair<std::string, std::string>>{
           {"store: plain", "store: plain"},
           {"store: page: closed\n\tThis probably means\n", "store: page: closed This probably means"},
           {"a \r\n  b", "a b"},
           {"\n", ""},
       }) {
    EXPECT_EQ(StoreErrorLog::OneLine(in), out) << in;
  }
  std::vector<std::string> lines;
  StoreErrorLog log([&](std::string_view l) { lines.emplace_back(l); });
  // Before serving (opening, migrating) every line is written.
  log.Report("store: migrated 3 records");
  log.Report("store: migrated 4 records");
  ASSERT_EQ(lines.size(), 2u);
  // From here on the log reports outages: the first error is written and later ones are only
  // counted.
  log.Serving();
  EXPECT_FALSE(log.Check([] { return true; }));  // no outage: nothing asked, nothing written
  const auto start = StoreErrorLog::Clock::now();
  for (int i = 0; i < 50; ++i) log.Report("store: cannot connect\n\tIs the server running?");
  ASSERT_EQ(lines.size(), 3u);
  // A search from position 0 that must return 0 tests only the beginning, leaving the rest of the
  // line open.
  EXPECT_EQ(lines[2].rfind("store: cannot connect Is the server running? (the database is failing", 0), 0u) << lines[2];
  // Check returns true while the outage lasts. A failed probe writes nothing, so the count of
  // lines stays at 3.
  EXPECT_TRUE(log.Check([] { return false; }));
  EXPECT_EQ(lines.size(), 3u);
  // The time is passed in, so the test need not wait 42 seconds. Of the 50 reports one was
  // written, which leaves the 49 in the closing line.
  EXPECT_FALSE(log.Check([] { return true; }, start + std::chrono::seconds(42)));
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[3], "store: the database answers again after 42 s (49 more errors)");
  // The next failure is a new outage, with its own line.
  log.Report("store: BEGIN: closed");
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[4].rfind("store: BEGIN: closed (the database is failing", 0), 0u) << lines[4];
}

}  // namespace
}  // namespace qf::leaderboard::test
