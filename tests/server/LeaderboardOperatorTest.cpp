// What an operator reads: /healthz, /metrics in the Prometheus text format, and both when the
// database breaks under the service.

#include <algorithm>
#include <chrono>
#include <map>
#include <regex>
#include <sstream>
#include <thread>

#include "tests/server/ServerFixture.h"

namespace qf::leaderboard::test {
namespace {

class OperatorTest : public BoardServiceTest {
 protected:
  // The samples of a metrics page, "name{labels}" to value; fails the test on a line that is not
  // a comment or a sample.
  std::map<std::string, double> Metrics() {
    Answer a = Get("/metrics");
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.contentType, "text/plain; version=0.0.4; charset=utf-8");
    EXPECT_TRUE(a.body.ends_with("\n"));
    static const std::regex sample(R"(([a-z_]+(\{[a-z]+="[^"\\\n]*"(,[a-z]+="[^"\\\n]*")*\})?) ([0-9][0-9.e+-]*))");
    std::map<std::string, double> out;
    std::istringstream lines(a.body);
    std::string line;
    while (std::getline(lines, line)) {
      if (line.rfind("# HELP ", 0) == 0 || line.rfind("# TYPE ", 0) == 0) continue;
      std::smatch m;
      if (!std::regex_match(line, m, sample)) {
        ADD_FAILURE() << "not a sample: " << line;
        continue;
      }
      out[m[1]] = std::stod(m[4]);
    }
    return out;
  }
  static std::string Requests(const char* route, const char* method, int status) {
    return std::string("quadfit_http_requests_total{route=\"") + route + "\",method=\"" + method + "\",status=\"" +
           std::to_string(status) + "\"}";
  }
  void Sql(const std::string& sql) {
    board.Exec(sql);
  }
};

TEST_P(OperatorTest, HealthAndMetricsCountWhatWasAnswered) {
  Answer health = Get("/healthz");
  EXPECT_EQ(health.status, 200);
  EXPECT_EQ(health.body, R"({"status":"ok"})");
  Created a = CreateRecord("a", 1);
  Create("b", 2);
  EXPECT_EQ(Post("garbage").status, 400);
  EXPECT_EQ(Put("/users/" + a.key, UserBody("a", 3)).status, 200);
  EXPECT_EQ(Put("/users/" + std::string(32, '0'), UserBody("x", 3)).status, 404);
  EXPECT_EQ(Get("/users").status, 200);
  EXPECT_EQ(Get("/nowhere").status, 404);
  EXPECT_EQ(Read(client->Delete("/healthz")).status, 405);
  // A method the library does not know, and one made to break the page's syntax: neither
  // becomes a label.
  RawExchange(port, "BREW /users HTTP/1.1\r\nHost: t\r\n\r\n");
  RawExchange(port, "GET\"} 1\n /users HTTP/1.1\r\nHost: t\r\n\r\n");

  // A request is counted once its answer is written, so a read may come before the counts of the
  // requests just answered: read again until they are in (each read counts the ones before it).
  int reads = 0;
  std::map<std::string, double> m;
  struct Case {
    std::string sample;
    double value;
  };
  const Case cases[] = {
      {Requests("/healthz", "GET", 200), 1},
      {Requests("/healthz", "DELETE", 405), 1},
      {Requests("/users", "POST", 201), 2},
      {Requests("/users", "POST", 400), 1},
      {Requests("/users/{key}", "PUT", 200), 1},
      {Requests("/users/{key}", "PUT", 404), 1},
      {Requests("/users", "GET", 200), 1},
      {Requests("other", "GET", 404), 1},
      {"quadfit_http_request_duration_seconds_count{route=\"/users\"}", 4},
      {"quadfit_http_request_duration_seconds_bucket{route=\"/users\",le=\"+Inf\"}", 4},
      {"quadfit_http_request_duration_seconds_count{route=\"/users/{key}\"}", 2},
      {"quadfit_rate_limited_total", 0},
      {"quadfit_database_errors_total", 0},
      {"quadfit_build_info{version=\"" QUADFIT_VERSION "\"}", 1},
  };
  auto all = [&] {
    for (const Case& c : cases) {
      if (!m.count(c.sample) || m[c.sample] != c.value) return false;
    }
    return m[Requests("/metrics", "GET", 200)] == reads - 1;
  };
  for (auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
       std::chrono::steady_clock::now() < giveUp;) {
    m = Metrics();
    ++reads;
    if (all()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(m[Requests("/metrics", "GET", 200)], reads - 1);
  for (const Case& c : cases) {
    ASSERT_TRUE(m.count(c.sample)) << c.sample;
    EXPECT_EQ(m[c.sample], c.value) << c.sample;
  }
  // Buckets only grow, up to the count.
  double last = 0;
  for (double le : ServiceMetrics::kBuckets) {
    std::ostringstream name;
    name << "quadfit_http_request_duration_seconds_bucket{route=\"/users\",le=\"" << le << "\"}";
    ASSERT_TRUE(m.count(name.str())) << name.str();
    EXPECT_GE(m[name.str()], last) << name.str();
    last = m[name.str()];
  }
  EXPECT_LE(last, 4);
  for (const auto& [sample, value] : m) EXPECT_EQ(sample.find(a.key), std::string::npos) << sample;
}

TEST_P(OperatorTest, ABrokenDatabaseShowsInHealthMetricsAndTheLog) {
  Create("a", 1);
  Sql("DROP TABLE users");  // behind the service's back
  EXPECT_EQ(Get("/healthz").status, 503);
  EXPECT_EQ(Get("/users").status, 500);
  EXPECT_EQ(Post(UserBody("b", 1)).status, 500);
  EXPECT_EQ(Metrics()["quadfit_database_errors_total"], 3);
  EXPECT_FALSE(storeErrors.empty());
  StopService();
  ASSERT_EQ(logLines.size(), 5u);  // one a request
  EXPECT_TRUE(std::any_of(logLines.begin(), logLines.end(),
                          [](const std::string& l) { return l.rfind("127.0.0.1 GET /healthz 503 ", 0) == 0; }));
}

// A PostgreSQL server that ends the service's connections (a restart, a failover, an operator's
// pg_terminate_backend): the next requests are answered on fresh connections, nothing is lost.
class PostgresOperatorTest : public OperatorTest {};

TEST_P(PostgresOperatorTest, ConnectionsEndedByTheServerAreMadeAgain) {
  Created kept = CreateRecord("kept", 5);
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(board.Number("SELECT COUNT(pg_terminate_backend(pid)) FROM pg_stat_activity "
                           "WHERE datname = current_database() AND pid <> pg_backend_pid()") > 0,
              true);
    // A read, a write and a health check, each first on a connection that is gone.
    EXPECT_EQ(Get("/users").json["data"][0]["name"], "kept") << round;
    Answer up = Put("/users/" + kept.key, UserBody("kept", 6 + round));
    EXPECT_EQ(up.status, 200) << up.body;
    EXPECT_EQ(up.json["score"], 6 + round);
    EXPECT_EQ(Get("/healthz").status, 200);
    EXPECT_EQ(Post(UserBody("new", round)).status, 201);
  }
  EXPECT_EQ(Board().size(), 3u);
}

TEST_P(PostgresOperatorTest, AServerThatEndsEveryConnectionCostsNoFailedAnswer) {
  Created kept = CreateRecord("kept", 5);
  // Several reader connections open and idle, as a busy service has them.
  std::vector<std::thread> readers;
  for (int t = 0; t < 8; ++t) {
    readers.emplace_back([this] {
      httplib::Client c("127.0.0.1", port);
      for (int i = 0; i < 30; ++i) c.Get("/healthz");
    });
  }
  for (auto& t : readers) t.join();
  ASSERT_GE(board.Number("SELECT COUNT(*) FROM pg_stat_activity WHERE datname = current_database() "
                         "AND pid <> pg_backend_pid()"),
            3);
  board.Number(
      "SELECT COUNT(pg_terminate_backend(pid)) FROM pg_stat_activity "
      "WHERE datname = current_database() AND pid <> pg_backend_pid()");
  // Every idle connection is gone, not only the first one tried.
  EXPECT_EQ(Get("/healthz").status, 200);
  EXPECT_EQ(Put("/users/" + kept.key, UserBody("kept", 7)).status, 200);
}

INSTANTIATE_TEST_SUITE_P(Backends, PostgresOperatorTest, ::testing::Values(Backend::Postgres), BackendName);
INSTANTIATE_TEST_SUITE_P(Backends, OperatorTest, ::testing::Values(Backend::Sqlite, Backend::Postgres), BackendName);

}  // namespace
}  // namespace qf::leaderboard::test
