// Boards by day and week: where a period begins, best score per record per period, the verified
// filter on them and around a player, old periods kept then pruned, hiding a record, and a board
// of the schema before periods migrating. The clock is set, never waited on.

#include <atomic>
#include <random>

#include "tests/server/ServerFixture.h"

namespace qf::leaderboard::test {
namespace {

// 2024-05-06 was a Monday.
constexpr int64_t kMonday = 1714953600;  // 2024-05-06T00:00:00Z
// Unix time is counted in seconds, so a reset at 05:00 on that Monday is kMonday + 5 * kHour.
constexpr int64_t kHour = 3600;

// Checks the date arithmetic alone, with no service or database, which is why it is a plain TEST
// and not run per backend. Each case gives an instant and a reset hour, and both period starts are
// worked out from the same pair.
TEST(PeriodStartTest, DaysAndWeeksBeginAtTheResetHourUtcAndWeeksOnMonday) {
  struct Case {
    int64_t t;
    int hour;
    // The expected starts, in Unix seconds. With the reset at 5, Monday 04:59:59 still belongs to
    // the day begun Sunday 05:00 and to the week begun the Monday before at 05:00; one second
    // later both starts move to this Monday. The case at time 0 has a week start below zero, so
    // the division into weeks must round down and not toward zero.
    int64_t day, week;
  } const cases[] = {
      {kMonday, 0, kMonday, kMonday},
      {kMonday - 1, 0, kMonday - kDaySeconds, kMonday - 7 * kDaySeconds},
      {kMonday + 5 * kHour - 1, 5, kMonday - kDaySeconds + 5 * kHour, kMonday - 7 * kDaySeconds + 5 * kHour},
      {kMonday + 5 * kHour, 5, kMonday + 5 * kHour, kMonday + 5 * kHour},
      {kMonday + 7 * kDaySeconds - 1, 0, kMonday + 6 * kDaySeconds, kMonday},  // Sunday's last second
      {kMonday + 7 * kDaySeconds, 0, kMonday + 7 * kDaySeconds, kMonday + 7 * kDaySeconds},
      {kMonday + 23 * kHour, 23, kMonday + 23 * kHour, kMonday + 23 * kHour},
      {0, 0, 0, -3 * kDaySeconds},  // 1970-01-01 was a Thursday
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PeriodStart(PeriodKind::Day, c.t, c.hour), c.day) << c.t << " at hour " << c.hour;
    EXPECT_EQ(PeriodStart(PeriodKind::Week, c.t, c.hour), c.week) << c.t << " at hour " << c.hour;
  }
  // The text names a calendar date and the reset hour is added to it: 2024-05-06 with hour 5 gives
  // 05:00 UTC that day, the same value PeriodStart returns for instants in that day.
  EXPECT_EQ(ParsePeriodStart(PeriodKind::Day, "2024-05-06", 5), kMonday + 5 * kHour);
  EXPECT_EQ(ParsePeriodStart(PeriodKind::Week, "2024-05-06", 0), kMonday);
  EXPECT_EQ(ParsePeriodStart(PeriodKind::Week, "2024-05-07", 0), std::nullopt);  // a Tuesday
  // The form is strict: a date that is not in the calendar, a missing zero or hyphen and a
  // trailing character are each refused. A well-formed date before 1970 is refused too, although
  // PeriodStart itself can return a negative start.
  for (const char* bad : {"2024-02-30", "2024-13-01", "2024-5-06", "20240506", "2024-05-06x", "", "1969-12-31"}) {
    EXPECT_EQ(ParsePeriodStart(PeriodKind::Day, bad, 0), std::nullopt) << bad;
  }
  EXPECT_EQ(IsoTime(kMonday + 5 * kHour), "2024-05-06T05:00:00Z");
}

// Runs the service on a clock the test sets. Assigning to now moves the service's time at once,
// with no restart, because the clock function reads it on each call.
class PeriodTest : public BoardServiceTest {
 protected:
  PeriodTest() {
    // Captures this and not a value, so later changes to now are seen. The member is atomic
    // because the test changes it while the service may be reading it from another thread.
    periodClock.now = [this] { return now.load(); };
    // The dates and ends expected below depend on these two settings: days turn over at 05:00 UTC,
    // and a period can be read for 35 days after it ends.
    periodClock.resetHour = 5;
    periodClock.keepDays = 35;
  }
  // Names and scores of a page's rows, in order.
  static std::vector<std::pair<std::string, int>> Rows(const Answer& a) {
    std::vector<std::pair<std::string, int>> rows;
    for (const auto& u : a.json["data"]) rows.emplace_back(u["name"], u["score"]);
    return rows;
  }
  using Rows_t = std::vector<std::pair<std::string, int>>;
  std::atomic<int64_t> now{kMonday + 5 * kHour - 1};  // Monday 04:59:59: still Sunday's day, last week's week
};

// The first scores are set one second before the reset and the rest after it, so the two sets fall
// in different days and also in different weeks.
TEST_P(PeriodTest, EachPeriodKeepsTheBestScoreSetInItAndSaysWhichPeriodItIs) {
  Created a = CreateRecord("ann", 10);
  Created b = CreateRecord("bob", 0);
  now = kMonday + 5 * kHour;  // a new day and a new week
  EXPECT_EQ(Rows(Get("/users?period=day")), Rows_t{});
  ASSERT_EQ(Put("/users/" + a.key, UserBody("ann", 20)).status, 200);
  ASSERT_EQ(Put("/users/" + b.key, UserBody("bob", 15)).status, 200);
  // A lower score still renames the record. The name belongs to the record and not to the period,
  // so the boards of the day before list bobby as well, beside the 0 set under the old name.
  ASSERT_EQ(Put("/users/" + b.key, UserBody("bobby", 12)).status, 200);  // renamed, no better: stays 15
  ASSERT_EQ(Put("/users/" + a.key, UserBody("ann", 30)).status, 200);
  EXPECT_EQ(Rows(Get("/users?period=day")), (Rows_t{{"ann", 30}, {"bobby", 15}}));
  EXPECT_EQ(Rows(Get("/users?period=week")), (Rows_t{{"ann", 30}, {"bobby", 15}}));
  // The day before, and last week: only what was set then (bob's 0 at his creation too).
  EXPECT_EQ(Rows(Get("/users?period=day&start=2024-05-05")), (Rows_t{{"ann", 10}, {"bobby", 0}}));
  EXPECT_EQ(Rows(Get("/users?period=week&start=2024-04-29")), (Rows_t{{"ann", 10}, {"bobby", 0}}));
  // The whole board is as it always was, with no period fields.
  const Answer all = Get("/users");
  EXPECT_EQ(Rows(all), (Rows_t{{"ann", 30}, {"bobby", 15}}));
  EXPECT_FALSE(all.json.contains("period"));
  EXPECT_EQ(Get("/users?period=all").body, all.body);

  Answer day = Get("/users?period=day&pageNumber=1");
  EXPECT_EQ(day.json["period"], "day");
  EXPECT_EQ(day.json["periodStart"], "2024-05-06T05:00:00Z");
  EXPECT_EQ(day.json["periodEnd"], "2024-05-07T05:00:00Z");
  Answer week = Get("/users/around/" + b.publicId + "?period=week");
  EXPECT_EQ(week.json["rank"], 2);
  EXPECT_EQ(week.json["periodStart"], "2024-05-06T05:00:00Z");
  EXPECT_EQ(week.json["periodEnd"], "2024-05-13T05:00:00Z");
  EXPECT_EQ(Get("/users/around/" + b.publicId + "?period=day&start=2024-05-05").json["rank"], 2);

  // A query that is malformed or contradicts itself answers 400; a well-formed one for a period
  // that cannot be read at this time answers 404. The page around a player must give the same
  // status as the list.
  struct Bad {
    const char* query;
    int status;
  } const bad[] = {
      {"?period=month", 400},
      {"?period=day&period=week", 400},
      {"?start=2024-05-06", 400},
      {"?period=week&start=2024-05-07", 400},
      {"?period=day&start=2024-05-07", 404},  // not begun
      {"?period=day&start=2024-03-01", 404},  // ended over 35 days ago
  };
  for (const Bad& q : bad) {
    EXPECT_EQ(Get(std::string("/users") + q.query).status, q.status) << q.query;
    EXPECT_EQ(Get("/users/around/" + a.publicId + q.query).status, q.status) << q.query;
  }
}

TEST_P(PeriodTest, VerifiedBoardsAndThePageAroundAPlayerOnThem) {
  Created a = CreateRecord("ann", 10);
  Created b = CreateRecord("bob", 20);
  Created c = CreateRecord("cy", 30);
  ASSERT_EQ(store->MarkVerified(a.key, 10), StoreStatus::Ok);
  ASSERT_EQ(store->MarkVerified(b.key, 20), StoreStatus::Ok);
  // The clock stays put, so all three scores lie in the current day and week and the whole board
  // and both period boards must give the same rows.
  for (const std::string period : {"", "&period=day", "&period=week"}) {
    EXPECT_EQ(Rows(Get("/users?verified=1" + period)), (Rows_t{{"bob", 20}, {"ann", 10}})) << period;
    Answer around = Get("/users/around/" + a.publicId + "?verified=1" + period);
    EXPECT_EQ(around.status, 200) << period << around.body;
    EXPECT_EQ(around.json["rank"], 2) << period;
    EXPECT_EQ(Rows(around), (Rows_t{{"bob", 20}, {"ann", 10}})) << period;
    // Not verified: not on that board.
    EXPECT_EQ(Get("/users/around/" + c.publicId + "?verified=1" + period).status, 404) << period;
    EXPECT_EQ(Get("/users/around/" + c.publicId + "?verified=0" + period).json["rank"], 1) << period;
  }
  // A higher score is unverified until its run is checked, on the period's board as on the whole.
  ASSERT_EQ(Put("/users/" + b.key, UserBody("bob", 40)).status, 200);
  // Bob's verified 20 does not stand in for his unverified 40: he is off the verified board until
  // 40 itself is marked.
  EXPECT_EQ(Rows(Get("/users?verified=1&period=day")), (Rows_t{{"ann", 10}}));
  ASSERT_EQ(store->MarkVerified(b.key, 40), StoreStatus::Ok);
  EXPECT_EQ(Rows(Get("/users?verified=1&period=week")), (Rows_t{{"bob", 40}, {"ann", 10}}));

  // Under --require-verified the page around a player is among verified scores too.
  StopService();
  // Changed between stop and start, so that the restarted service takes it up.
  serviceConfig.requireVerified = true;
  StartService();
  Answer around = Get("/users/around/" + a.publicId);
  EXPECT_EQ(around.status, 200) << around.body;
  // Cy's unverified 30 lies between bob's 40 and ann's 10. Rank 2 instead of 3 shows that the
  // filter holds although the query does not ask for it.
  EXPECT_EQ(around.json["rank"], 2);
  EXPECT_EQ(Get("/users/around/" + c.publicId + "?period=day").status, 404);
}

// Compares the paged answers with one plain SQL read of the same board. Sixty records share three
// possible scores, so the order rests largely on the tie-break, the lower seq first.
TEST_P(PeriodTest, PagesAndRanksOfAPeriodEqualAPlainOrderedRead) {
  StopService();
  pageSize = 7;
  StartService();
  // Records made the day before are on the week's board only with what they set this day.
  std::mt19937 rng(3);
  // The generator has a fixed seed, so each run makes the same board. Scores here are 0 to 3 and
  // the later ones 4 to 6, so every update betters its record.
  std::vector<Created> made;
  for (int i = 0; i < 120; ++i) made.push_back(CreateRecord("u" + std::to_string(i), static_cast<int>(rng() % 4)));
  now += kDaySeconds;
  for (int i = 0; i < 120; i += 2) {
    ASSERT_EQ(Put("/users/" + made[i].key, UserBody("u" + std::to_string(i), 4 + static_cast<int>(rng() % 3))).status,
              200);
  }
  // The number under which a period's rows are stored, made from its kind and start. The 5 must
  // equal periodClock.resetHour, or the query reads another board.
  const int64_t day = PeriodBoard(PeriodKind::Day, PeriodStart(PeriodKind::Day, now, 5));
  const auto reference = board.Rows(
      "SELECT u.public_id, p.score FROM period_scores AS p JOIN users AS u ON u.seq = p.seq WHERE p.board = " +
      std::to_string(day) + " ORDER BY p.score DESC, p.seq ASC");
  ASSERT_EQ(reference.size(), 60u);
  std::vector<std::string> listed;
  // Sixty rows at 7 a page make 9 pages, the last with 4 rows.
  for (int page = 1; page <= 9; ++page) {
    Answer a = Get("/users?period=day&pageNumber=" + std::to_string(page));
    ASSERT_EQ(a.json["totalPages"], 9);
    for (const auto& u : a.json["data"]) listed.push_back(u["_id"]);
  }
  ASSERT_EQ(listed.size(), reference.size());
  for (size_t i = 0; i < listed.size(); ++i) {
    EXPECT_EQ(listed[i], reference[i][0]) << "row " << i;
    // Steps of 9 over pages of 7 touch each position in a page once: rows 0, 9, 18, 27, 36, 45 and
    // 54 fall at 0, 2, 4, 6, 1, 3 and 5. Tied rows do not share a rank, so the rank is the row
    // index plus one.
    if (i % 9 == 0) {
      EXPECT_EQ(Get("/users/around/" + listed[i] + "?period=day").json["rank"], i + 1) << "row " << i;
    }
  }
}

TEST_P(PeriodTest, OldPeriodsStayReadableForTheirTimeThenArePruned) {
  Created a = CreateRecord("ann", 10);  // Sunday's day (from 05:00), last week's week
  const int64_t sunday = kMonday - kDaySeconds + 5 * kHour;
  auto rowsOf = [&](int64_t start) {
    return board.Number("SELECT count(*) FROM period_scores WHERE board = " +
                        std::to_string(PeriodBoard(PeriodKind::Day, start)));
  };
  // Integer division by 2 maps two neighbouring board numbers in period_counts, 2n and 2n + 1, to
  // the one period n in period_scores, so this counts both.
  auto countsOf = [&](int64_t start) {
    return board.Number("SELECT count(*) FROM period_counts WHERE board / 2 = " +
                        std::to_string(PeriodBoard(PeriodKind::Day, start)));
  };
  ASSERT_EQ(rowsOf(sunday), 1);
  ASSERT_GT(countsOf(sunday), 0);
  // Readable until 35 days after it ended (Monday 05:00).
  now = sunday + kDaySeconds + 35 * kDaySeconds - 1;
  EXPECT_EQ(Rows(Get("/users?period=day&start=2024-05-05")), (Rows_t{{"ann", 10}}));
  // The limit is exact: the last second of the 35 days still answers, the next one does not.
  now += 1;
  EXPECT_EQ(Get("/users?period=day&start=2024-05-05").status, 404);
  // Last week's week ended at the same moment.
  EXPECT_EQ(Get("/users?period=week&start=2024-04-29").status, 404);
  // The next write prunes it, rows and counts.
  ASSERT_EQ(Put("/users/" + a.key, UserBody("ann", 11)).status, 200);
  EXPECT_EQ(rowsOf(sunday), 0);
  EXPECT_EQ(countsOf(sunday), 0);
  // Six days before that Sunday at 05:00 is Monday 2024-04-29 at 05:00, the start of the week that
  // has expired too.
  EXPECT_EQ(board.Number("SELECT count(*) FROM period_scores WHERE board = " +
                         std::to_string(PeriodBoard(PeriodKind::Week, sunday - 6 * kDaySeconds))),
            0);
  EXPECT_EQ(Rows(Get("/users?period=day")), (Rows_t{{"ann", 11}}));
  EXPECT_EQ(Rows(Get("/users?period=week")), (Rows_t{{"ann", 11}}));
  EXPECT_EQ(storeErrors, std::vector<std::string>{});
}

// The pages are saved as whole bodies before hiding and compared byte for byte after showing
// again, so order, scores and the verified mark must all survive.
TEST_P(PeriodTest, AHiddenRecordIsOffEveryBoardAndComesBackAsItWas) {
  Created a = CreateRecord("ann", 10);
  Created b = CreateRecord("bob", 20);
  ASSERT_EQ(store->MarkVerified(b.key, 20), StoreStatus::Ok);
  Created c = CreateRecord("cy", 5);
  const std::string boards[] = {"/users", "/users?period=day", "/users?period=week", "/users?verified=1"};
  std::vector<std::string> before;
  for (const std::string& q : boards) before.push_back(Get(q).body);

  ASSERT_EQ(store->Hide(b.publicId, true), StoreStatus::Ok);
  EXPECT_EQ(store->Hide(b.publicId, true), StoreStatus::Ok);  // already hidden
  EXPECT_EQ(Rows(Get("/users")), (Rows_t{{"ann", 10}, {"cy", 5}}));
  EXPECT_EQ(Rows(Get("/users?period=day")), (Rows_t{{"ann", 10}, {"cy", 5}}));
  EXPECT_EQ(Rows(Get("/users?period=week")), (Rows_t{{"ann", 10}, {"cy", 5}}));
  EXPECT_EQ(Rows(Get("/users?verified=1")), Rows_t{});
  EXPECT_EQ(Get("/users/around/" + b.publicId).status, 404);
  EXPECT_EQ(Get("/users/around/" + a.publicId).json["rank"], 1);
  // The owner's key finds no record while it is hidden. The refused 50 must not be stored either,
  // or the comparison with the saved pages below would fail.
  EXPECT_EQ(Put("/users/" + b.key, UserBody("bob", 50)).status, 404);

  ASSERT_EQ(store->Hide(b.publicId, false), StoreStatus::Ok);
  EXPECT_EQ(store->Hide(b.publicId, false), StoreStatus::Ok);  // shown already
  for (size_t i = 0; i < std::size(boards); ++i) EXPECT_EQ(Get(boards[i]).body, before[i]) << boards[i];
  EXPECT_EQ(Put("/users/" + b.key, UserBody("bob", 21)).status, 200);
  // An identifier that no record has is told apart from a record already in the wanted state,
  // which answers Ok.
  EXPECT_EQ(store->Hide("0123456789abcdef", true), StoreStatus::NotFound);
  EXPECT_EQ(store->Hide("0123456789abcdef", false), StoreStatus::NotFound);
  (void)c;
}

TEST_P(PeriodTest, ABoardOfTheSchemaBeforePeriodsMigratesWithItsRecords) {
  Created a = CreateRecord("ann", 10);
  StopService();
  // Takes the periods out of a current board while the service is stopped, then sets the version
  // back by one. The two backends number their schemas separately, so the same step is 5 to 6 on
  // PostgreSQL and 7 to 8 on SQLite.
  board.Exec(std::string(Postgres() ? kPostgresWithoutPeriods : kSqliteWithoutPeriods) +
             (Postgres() ? "UPDATE schema_version SET version = 5;" : "UPDATE schema_version SET version = 7;"));
  // Drops earlier messages, so the comparison below proves that exactly one migration step ran.
  storeErrors.clear();
  StartService();
  EXPECT_EQ(storeErrors,
            (std::vector<std::string>{std::string("store: added boards by period and hidden records ") +
                                      (Postgres() ? "(schema version 5 to 6)" : "(schema version 7 to 8)")}));
  EXPECT_EQ(board.Number("SELECT version FROM schema_version"), Postgres() ? 6 : 8);
  EXPECT_EQ(Rows(Get("/users")), (Rows_t{{"ann", 10}}));
  EXPECT_EQ(Rows(Get("/users?period=day")), Rows_t{});  // no score had the time it was set
  ASSERT_EQ(Put("/users/" + a.key, UserBody("ann", 12)).status, 200);
  EXPECT_EQ(Rows(Get("/users?period=day")), (Rows_t{{"ann", 12}}));
  // Hiding arrives in the same schema step as the periods, so it is tried on the migrated record
  // too.
  ASSERT_EQ(store->Hide(a.publicId, true), StoreStatus::Ok);
  EXPECT_EQ(Rows(Get("/users")), Rows_t{});
}

// Each PeriodTest case runs once per backend, so the SQL written in these tests must be valid in
// both.
INSTANTIATE_TEST_SUITE_P(Backends, PeriodTest, ::testing::Values(Backend::Sqlite, Backend::Postgres), BackendName);

}  // namespace
}  // namespace qf::leaderboard::test
