// Scores proved by replaying their runs: a real run played by the game binary, kept by it as its
// best run, replayed by the verifier with the same binary; then the same through a real service.

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>

#include <sqlite3.h>

#include "profile/DailyCourse.h"
#include "server/RunVerifier.h"
#include "tests/game/NetStandIns.h"
#include "tests/server/ServerFixture.h"

extern char** environ;

namespace qf::leaderboard::test {
namespace {

namespace fs = std::filesystem;

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs the game binary headless; returns its exit status (-1 when it did not run).
int RunGame(const std::vector<std::string>& args) {
  std::vector<std::string> all = {QUADFIT_BINARY, "--headless", "--scene", "Game", "--seed", "9"};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  int status = -1;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) waitpid(pid, &status, 0);
  posix_spawn_file_actions_destroy(&actions);
  return status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Start a run, lose it once, watch the advert, fly on to the final loss (which uploads the best
// score), then `tail`.
std::string PlayScript(const std::string& tail) {
  return "wait 0.5\nclick MainMenue\nuntil revive_offer 30\nwait 0.6\nclick WatchAd\nuntil revive 3\n"
         "until run_end 30\n" +
         tail;
}

// The n-th (from 0) line of `text` that starts with `start`, replaced by `with`.
std::string ReplaceLine(std::string text, const std::string& start, int n, const std::string& with) {
  size_t at = 0;
  for (int i = 0; i <= n; ++i) {
    at = text.find("\n" + start, at);
    if (at == std::string::npos) return text;
    ++at;
    if (i < n) ++at;
  }
  size_t end = text.find('\n', at);
  return text.replace(at, end - at, with);
}

std::string ClaimWith(std::string recording, const std::string& key, const std::string& value) {
  size_t at = recording.find(" " + key + "=") + key.size() + 2;
  size_t end = recording.find_first_of(" \n", at);
  return recording.replace(at, end - at, value);
}

// A game built with AddressSanitizer reserves terabytes of address space.
ReplayLimits TestLimits() {
  ReplayLimits l;
  l.wallSeconds = 60;
#if defined(__SANITIZE_ADDRESS__)
  l.addressSpaceBytes = 0;
#endif
  return l;
}

// One real run, recorded by the game beside its store, shared by the cases.
class RecordedRun : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new fs::path(MakeTempDir());
    std::ofstream(*dir_ / "play.txt") << PlayScript("wait 0.5\n");
    // The board cannot be reached: the run is kept all the same.
    const fs::path data = *dir_ / "data";
    status_ = RunGame({"--data-dir", data.string(), "--script", (*dir_ / "play.txt").string(), "--record",
                       (*dir_ / "whole.txt").string(), "--leaderboard-url", "http://127.0.0.1:9"});
    recording_ = new std::string(ReadText(data / "best-run.txt"));
    whole_ = new std::string(ReadText(*dir_ / "whole.txt"));
    std::string error;
    std::optional<GameBuild> game = GameBuild::Ask(QUADFIT_BINARY, error);
    game_ = game ? new GameBuild(*game) : nullptr;
    if (!game) ADD_FAILURE() << error;
  }
  static void TearDownTestSuite() {
    fs::remove_all(*dir_);
    delete dir_;
    delete recording_;
    delete whole_;
    delete game_;
  }

  static int Score() {
    std::optional<RunClaim> c = ReadRunClaim(*recording_);
    return c ? static_cast<int>(c->score) : -1;
  }

  static inline fs::path* dir_ = nullptr;
  static inline int status_ = -1;
  static inline std::string* recording_ = nullptr;
  static inline std::string* whole_ = nullptr;
  static inline GameBuild* game_ = nullptr;
};

TEST_F(RecordedRun, TheGameKeepsItsBestRunWithItsClaimAndNoSecret) {
  ASSERT_EQ(status_, 0);
  std::optional<RunClaim> claim = ReadRunClaim(*recording_);
  ASSERT_TRUE(claim) << recording_->substr(0, 200);
  EXPECT_GT(claim->score, 1);
  EXPECT_EQ(claim->seed, 9u);
  EXPECT_EQ(claim->shape, "Plus");
  ASSERT_TRUE(game_);
  EXPECT_EQ(claim->version, game_->version);
  EXPECT_EQ(claim->content, game_->content);
  // The kept run is the session as --record writes it, up to the run's end (the file goes on
  // through the half second after it).
  std::string body = recording_->substr(recording_->find('\n') + 1);
  std::string header = body.substr(0, body.find('\n'));
  body = body.substr(header.size());
  std::string whole = whole_->substr(whole_->find('\n'));
  ASSERT_GT(body.size(), 100u);
  const size_t lastFrames = body.rfind("frames ");
  EXPECT_EQ(whole.substr(0, lastFrames), body.substr(0, lastFrames));
  EXPECT_EQ(recording_->find("setting ID"), std::string::npos);

  // A later session whose run does not beat the best leaves the kept run alone.
  std::ofstream(*dir_ / "worse.txt") << "wait 0.5\nclick MainMenue\nuntil revive_offer 30\nwait 0.6\nclick Skip\n"
                                        "until run_end 10\nwait 0.5\n";
  ASSERT_EQ(RunGame({"--data-dir", (*dir_ / "data").string(), "--script", (*dir_ / "worse.txt").string(),
                     "--leaderboard-url", "http://127.0.0.1:9", "--record", (*dir_ / "worse-session.txt").string()}),
            0);
  EXPECT_EQ(ReadText(*dir_ / "data" / "best-run.txt"), *recording_);
  // That session started with the first one's upload still waiting (the board was not there): its
  // idempotency key, which would fetch the record's key from the service, stays out of recordings.
  EXPECT_NE(ReadText(*dir_ / "worse-session.txt").find("setting PendingUpload \"(secret)\"\n"), std::string::npos);
}

TEST_F(RecordedRun, OnlyTheRunThatMadeTheScoreVerifiesIt) {
  ASSERT_TRUE(game_);
  ASSERT_GT(Score(), 1);
  const std::string& run = *recording_;
  struct Case {
    const char* name;
    std::string recording;
    int recordScore;
    std::function<void(ReplayLimits&)> limits;
    RunVerdict verdict;
    const char* because = "";  // part of the operator's line
    const char* recordId = "";  // the record the run is sent for, where it is checked
  };
  const int score = Score();
  const Case cases[] = {
      {"the run as the game kept it", run, score, {}, RunVerdict::Verified},
      {"its score raised by one",
       ClaimWith(run, "score", std::to_string(score + 1)),
       score + 1,
       {},
       RunVerdict::OtherScore},
      // The tap on the advert button moved onto the skip button: no revive, the run ends at the
      // first loss.
      {"one input changed",
       ReplaceLine(ReplaceLine(run, "down ", 1, "down 270 785"), "up ", 1, "up 270 785"),
       score,
       {},
       RunVerdict::OtherScore},
      {"another shape claimed", ClaimWith(run, "shape", "Square"), score, {}, RunVerdict::OtherScore},
      {"made with other content", ClaimWith(run, "content", "0123456789abcdef"), score, {}, RunVerdict::BuildMismatch},
      {"made with another version", ClaimWith(run, "version", "0.0.1"), score, {}, RunVerdict::BuildMismatch},
      {"not the record's score", run, score + 5, {}, RunVerdict::NotRecordScore},
      {"played by the bot", ReplaceLine(run, "frames ", 0, "autoplay on\nframes 30"), score, {}, RunVerdict::Bot},
      // A recording made headless stops at its 600 s of game time; a window's has no limit.
      {"never ends", ReplaceLine(run, "max-seconds ", 0, "max-seconds 0") + "frames 1000000000\n", score,
       [](ReplayLimits& l) { l.wallSeconds = 3; }, RunVerdict::TimeLimit},
      // Any replay needs more than this; the limit stops it wherever the memory goes.
      {"needs more memory than allowed", run, score, [](ReplayLimits& l) { l.memoryBytes = 8u << 20; },
       RunVerdict::MemoryLimit},
      // A flood of state dumps would fill the disk with its trace.
      {"writes without end",
       [&] {
         std::string flood = run;
         for (int i = 0; i < 2000; ++i) flood += "dump\n";
         return flood;
       }(),
       score, [](ReplayLimits& l) { l.fileBytes = 1u << 20; }, RunVerdict::DoesNotReplay, "file limit"},
      {"not a script", run + "frobnicate 3\n", score, {}, RunVerdict::DoesNotReplay, "status 2"},
      {"sent for its record", ClaimedFor(run, "pub1"), score, {}, RunVerdict::Verified, "", "pub1"},
      {"sent for a record it does not name", run, score, {}, RunVerdict::OtherRecord, "names no record", "pub1"},
      {"sent for another record than it names",
       ClaimedFor(run, "pub2"),
       score,
       {},
       RunVerdict::OtherRecord,
       "names the record pub2",
       "pub1"},
      {"no claim", run.substr(run.find('\n') + 1), score, {}, RunVerdict::DoesNotReplay},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReplayLimits limits = TestLimits();
    if (c.limits) c.limits(limits);
    RunOutcome outcome = VerifyRun(*game_, limits, c.recording, c.recordScore, nullptr, c.recordId);
    EXPECT_STREQ(VerdictLabel(outcome.verdict), VerdictLabel(c.verdict)) << outcome.detail;
    EXPECT_NE(outcome.detail.find(c.because), std::string::npos) << outcome.detail;
    if (c.verdict == RunVerdict::Verified) {
      EXPECT_EQ(outcome.replayedScore, score);
    }
  }
}

// A run is known by what happened in it, not by how its recording is written: comments, another
// record in the claim, and frames after its end leave its fingerprint as it is; one input changed
// in it gives another.
TEST_F(RecordedRun, ARunKeepsItsFingerprintHoweverItsRecordingIsDressed) {
  ASSERT_TRUE(game_);
  const std::string& run = *recording_;
  const int score = Score();
  auto print = [&](const std::string& recording) {
    RunOutcome o = VerifyRun(*game_, TestLimits(), recording, score);
    EXPECT_STREQ(VerdictLabel(o.verdict), "verified") << o.detail;
    return o.run;
  };
  const std::string first = print(run);
  ASSERT_EQ(first.size(), 16u);
  const size_t header = run.find("\nframes ");
  ASSERT_NE(header, std::string::npos);
  const std::string dressed = ClaimedFor(
      run.substr(0, header + 1) + "# played on a train\n" + run.substr(header + 1) + "frames 90\ndump\n", "another");
  EXPECT_EQ(print(dressed), first);
  RunOutcome changed = VerifyRun(
      *game_, TestLimits(), ReplaceLine(ReplaceLine(run, "down ", 1, "down 270 785"), "up ", 1, "up 270 785"), score);
  EXPECT_NE(changed.run, first);
}

TEST(PublicRecording, NoKeyReachesTheServedTextAndTheGamesOwnRecordingIsUnchanged) {
  const std::string key = "0123456789abcdef0123456789abcdef";
  const std::string idempotency = "Zk3-abcdefghijklmnopqrstuvwxyz_0123456789";
  struct Case {
    const char* name;
    std::string recording;
    std::string shown;  // empty: the same as sent
  };
  const std::string claim = "#! run score=3 shape=Plus seed=1 version=v content=c\n";
  const Case cases[] = {
      {"as the game writes it",
       claim + "setting ID \"(secret)\"\nsetting PendingUpload \"(secret)\"\nsetting RunSent 0\nsetting Level "
               "2\nframes 3\n",
       ""},
      {"the key in its setting", claim + "setting ID \"" + key + "\"\nsetting IDs \"kept\"\nframes 1\n",
       claim + "setting ID \"(secret)\"\nsetting IDs \"kept\"\nframes 1\n"},
      {"an upload waiting with its idempotency key",
       claim + "setting PendingUpload \"{\\\"key\\\":\\\"" + idempotency + "\\\"}\"\nsetting RunSent 7\n",
       claim + "setting PendingUpload \"(secret)\"\nsetting RunSent 0\n"},
      {"the key anywhere, in any case",
       claim + "http POST \"u\" 201 \"{\\\"_id\\\":\\\"0123456789ABCDEF0123456789abcdef\\\"}\"\n# " + key + "\n",
       claim + "http POST \"u\" 201 \"{\\\"_id\\\":\\\"" + std::string(32, '0') + "\\\"}\"\n# " + std::string(32, '0') +
           "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<std::string> shown = PublicRecording(c.recording, key);
    ASSERT_TRUE(shown);
    EXPECT_EQ(*shown, c.shown.empty() ? c.recording : c.shown);
    EXPECT_EQ(shown->find(key), std::string::npos);
    EXPECT_EQ(shown->find(idempotency), std::string::npos);
  }
  // Not text: not kept, rather than kept in a form a database or a viewer would mangle.
  EXPECT_FALSE(PublicRecording(claim + std::string("frames 1\n\0", 10), key));
  EXPECT_FALSE(PublicRecording(claim + "# \xff\n", key));
  EXPECT_EQ(RecordingTag("frames 1\n"), RecordingTag("frames 1\n"));
  EXPECT_NE(RecordingTag("frames 1\n"), RecordingTag("frames 2\n"));
}

// The groups a headless session meets on the daily course of `date`, with session seed `seed`.
std::vector<std::string> DailyGroups(const fs::path& dir, const std::string& date, const std::string& seed) {
  const fs::path script = dir / "daily.txt", trace = dir / ("groups-" + date + "-" + seed + ".jsonl");
  std::ofstream(script) << "wait 0.5\nclick DailyButton\nuntil run_start 5\nautoplay on\nwait 12\n";
  EXPECT_EQ(RunGame({"--seed", seed, "--date", date, "--network", "off", "--script", script.string(), "--trace",
                     trace.string()}),
            0);
  std::vector<std::string> groups;
  std::istringstream in(ReadText(trace));
  for (std::string line; std::getline(in, line);) {
    if (line.find("\"ev\":\"group\"") != std::string::npos) groups.push_back(line.substr(line.find("\"num\"")));
  }
  return groups;
}

// Everyone meets the same walls on one UTC day, whatever their session's seed or the hour; the
// next day meets others.
TEST(DailyCourse, OneDayOneCourse) {
  const fs::path dir = MakeTempDir();
  const std::vector<std::string> morning = DailyGroups(dir, "2024-05-01T06:00:00", "4");
  ASSERT_GE(morning.size(), 3u);
  EXPECT_EQ(DailyGroups(dir, "2024-05-01T23:10:00", "77"), morning);
  EXPECT_NE(DailyGroups(dir, "2024-05-02T06:00:00", "4"), morning);
  EXPECT_EQ(DaySeed("2024-05-01"), 9692473558043056237ull);  // the documented rule, pinned
  fs::remove_all(dir);
}

// A run on the daily course, played by the game binary on a set day and kept beside its store.
class DailyRun : public ::testing::Test {
 protected:
  static constexpr int64_t kMay1 = 19844 * kDaySeconds;  // 2024-05-01 00:00 UTC
  static void SetUpTestSuite() {
    dir_ = new fs::path(MakeTempDir());
    std::ofstream(*dir_ / "play.txt") << DailyScript("wait 0.5\n");
    const fs::path data = *dir_ / "data";
    RunGame({"--data-dir", data.string(), "--date", "2024-05-01T10:00:00", "--script", (*dir_ / "play.txt").string(),
             "--leaderboard-url", "http://127.0.0.1:9"});
    recording_ = new std::string(ReadText(data / "daily-run.txt"));
    best_ = new std::string(ReadText(data / "best-run.txt"));
    std::string error;
    std::optional<GameBuild> game = GameBuild::Ask(QUADFIT_BINARY, error);
    game_ = game ? new GameBuild(*game) : nullptr;
    if (!game) ADD_FAILURE() << error;
  }
  static void TearDownTestSuite() {
    fs::remove_all(*dir_);
    delete dir_;
    delete recording_;
    delete best_;
    delete game_;
  }
  static std::string DailyScript(const std::string& tail) {
    return "wait 0.5\nclick DailyButton\nuntil revive_offer 30\nwait 0.6\nclick WatchAd\nuntil revive 3\n"
           "until run_end 30\n" +
           tail;
  }
  static inline fs::path* dir_ = nullptr;
  static inline std::string* recording_ = nullptr;
  static inline std::string* best_ = nullptr;
  static inline GameBuild* game_ = nullptr;
};

TEST_F(DailyRun, TheVerifierHoldsADailyRunToItsDaysCourseAndItsDay) {
  ASSERT_TRUE(game_);
  std::optional<RunClaim> claim = ReadRunClaim(*recording_);
  ASSERT_TRUE(claim);
  EXPECT_EQ(claim->daily, "2024-05-01");
  EXPECT_GT(claim->score, 1);
  EXPECT_EQ(ReadRunClaim(*best_).value_or(RunClaim{}).daily, "2024-05-01");  // it was the best run too
  const std::string& run = *recording_;
  const int64_t noon = kMay1 + 12 * 3600, grace = 3600;
  struct Case {
    const char* name;
    std::string recording;
    int64_t arrivedAt;
    RunVerdict verdict;
    const char* because = "";
  };
  const Case cases[] = {
      {"played and sent that day", run, noon, RunVerdict::Verified},
      {"begun before midnight, sent within the grace", run, kMay1 + kDaySeconds + grace - 60, RunVerdict::Verified},
      {"sent after the grace", run, kMay1 + kDaySeconds + grace, RunVerdict::OtherDay, "after that day"},
      {"sent before its day", run, kMay1 - 60, RunVerdict::OtherDay, "before that day"},
      // The claim moved to the next day: the replay still plays 2024-05-01's course.
      {"claims another day", ClaimWith(run, "daily", "2024-05-02"), noon + kDaySeconds, RunVerdict::OtherCourse,
       "on the course of 2024-05-01"},
      // The session's calendar moved: the replay plays the next day's walls, the claim says May 1st.
      // (Its inputs no longer fit those walls; the frames after them let the run end all the same.)
      {"played on another day's seed", ReplaceLine(run, "date ", 0, "date 2024-05-02T10:00:00Z") + "frames 1500\n",
       noon, RunVerdict::OtherCourse, "2024-05-02"},
      {"no day claimed", run.substr(0, run.find(" daily=")) + run.substr(run.find('\n')), noon, RunVerdict::OtherCourse,
       "names no day"},
      {"its score raised by one", ClaimWith(run, "score", std::to_string(claim->score + 1)), noon,
       RunVerdict::OtherScore},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const DailyCheck check{c.arrivedAt, grace};
    // The record's own score does not matter to a daily run: 0 here.
    RunOutcome outcome = VerifyRun(*game_, TestLimits(), c.recording, 0, nullptr, {}, &check);
    EXPECT_STREQ(VerdictLabel(outcome.verdict), VerdictLabel(c.verdict)) << outcome.detail;
    EXPECT_NE(outcome.detail.find(c.because), std::string::npos) << outcome.detail;
    if (c.verdict == RunVerdict::Verified) {
      EXPECT_EQ(outcome.replayedScore, claim->score);
    }
  }
}

// The service, over each backend, with a verifier that replays with the game binary.
class CheckedBoard : public BoardServiceTest {
 protected:
  void SetUp() override {
    QF_NEED_BACKEND(board);
    std::string error;
    std::optional<GameBuild> game = GameBuild::Ask(QUADFIT_BINARY, error);
    EXPECT_TRUE(game) << error;
    VerifierConfig config;
    if (game) config.game = *game;
    config.limits = TestLimits();
    config.rejectedDir = (dir / "rejected").string();
    config.clock = [this] { return now.load(); };
    verifier = std::make_unique<RunVerifier>(config, RunVerifier::Of([this]() -> LeaderboardStore& { return *store; }),
                                             [](std::string_view) {});
    serviceConfig.verifier = verifier.get();
    StartService();
  }
  void TearDown() override {
    if (verifier) verifier->WaitIdle();
    StopService();
    verifier.reset();
  }

  Answer PutRun(const std::string& key, const std::string& body) {
    return Read(client->Put(("/users/" + key + "/run").c_str(), body, "text/plain"));
  }
  std::vector<nlohmann::json> Page(const std::string& query) { return Get("/users" + query).json["data"]; }

  std::unique_ptr<RunVerifier> verifier;
  std::atomic<int64_t> now{19844 * kDaySeconds + 11 * 3600};  // the service's clock: 2024-05-01 11:00 UTC
};

TEST_P(CheckedBoard, ARunPlayedByTheGameIsVerifiedAndACheatIsNot) {
  // The game plays, uploads its best score, then sends its run; the script waits for both answers.
  const fs::path data = dir / "player";
  std::ofstream(dir / "play.txt") << PlayScript("until http 10\nuntil http 10\n");
  ASSERT_EQ(RunGame({"--data-dir", data.string(), "--script", (dir / "play.txt").string(), "--trace",
                     (dir / "trace.jsonl").string(), "--leaderboard-url", "http://127.0.0.1:" + std::to_string(port)}),
            0);
  const std::string trace = ReadText(dir / "trace.jsonl");
  EXPECT_NE(trace.find(R"("method":"PUT","url":"http://127.0.0.1:)" + std::to_string(port) +
                       R"(/users/(hidden)/run","status":202)"),
            std::string::npos);
  const std::string run = ReadText(data / "best-run.txt");
  std::optional<RunClaim> claim = ReadRunClaim(run);
  ASSERT_TRUE(claim);

  // A cheater's record claims one more with the same run.
  const int cheat = static_cast<int>(claim->score) + 1;
  Created cheater = CreateRecord("cheater", cheat);
  EXPECT_EQ(PutRun(cheater.key, ClaimedFor(ClaimWith(run, "score", std::to_string(cheat)), cheater.publicId)).status,
            202);
  Created quiet = CreateRecord("quiet", 1);  // sends no run at all
  verifier->WaitIdle();

  std::vector<nlohmann::json> all = Page("");
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0]["name"], "cheater");
  EXPECT_EQ(all[0]["verified"], false);
  EXPECT_EQ(all[1]["score"], claim->score);
  EXPECT_EQ(all[1]["verified"], true);
  EXPECT_EQ(all[2]["verified"], false);
  std::vector<nlohmann::json> verified = Page("?verified=1");
  ASSERT_EQ(verified.size(), 1u);
  EXPECT_EQ(verified[0]["score"], claim->score);
  EXPECT_EQ(verified[0]["order"], 1);
  EXPECT_EQ(Get("/users?verified=1").json["totalPages"], 1);

  // The refused run is kept for the operator with its reason, and never with a key in its name.
  int kept = 0;
  for (const auto& f : fs::directory_iterator(dir / "rejected")) {
    EXPECT_EQ(f.path().filename().string().find(cheater.key), std::string::npos);
    if (f.path().extension() == ".reason") {
      ++kept;
      EXPECT_EQ(ReadText(f.path()).rfind("replays to another score: ", 0), 0u) << ReadText(f.path());
    }
  }
  EXPECT_EQ(kept, 1);
  const std::string metrics = Get("/metrics").body;
  EXPECT_NE(metrics.find("quadfit_runs_checked_total{outcome=\"verified\"} 1"), std::string::npos);
  EXPECT_NE(metrics.find("quadfit_runs_checked_total{outcome=\"other_score\"} 1"), std::string::npos);

  // The player's run sent for another record of the same score: as kept it names the player's
  // record; claimed for the copier it has proved the player's score already. Neither verifies.
  Created copier = CreateRecord("copier", static_cast<int>(claim->score));
  EXPECT_EQ(PutRun(copier.key, run).status, 202);
  verifier->WaitIdle();
  EXPECT_EQ(PutRun(copier.key, ClaimedFor(run, copier.publicId)).status, 202);
  verifier->WaitIdle();
  EXPECT_NE(Get("/metrics").body.find("quadfit_runs_checked_total{outcome=\"other_record\"} 2"), std::string::npos);
  EXPECT_EQ(Page("?verified=1").size(), 1u);

  // A score proved once and raised since is unverified until its own run is checked.
  ASSERT_EQ(store->MarkVerified(quiet.key, 1), StoreStatus::Ok);
  EXPECT_EQ(Page("?verified=1").size(), 2u);
  EXPECT_EQ(Put("/users/" + quiet.key, UserBody("quiet", 2)).status, 200);
  verified = Page("?verified=1");
  ASSERT_EQ(verified.size(), 1u);
  EXPECT_EQ(verified[0]["score"], claim->score);

  // With --require-verified the board lists verified scores alone, whatever the query.
  StopService();
  serviceConfig.requireVerified = true;
  StartService();
  all = Page("?verified=0");
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0]["verified"], true);
}

// The setting `key` of the game's store in `dataDir`.
std::string StoredSetting(const fs::path& dataDir, const std::string& key) {
  sqlite3* db = nullptr;
  std::string value;
  if (sqlite3_open_v2((dataDir / "settings.sqlite3").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* q = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT value FROM settings WHERE key = ?1", -1, &q, nullptr) == SQLITE_OK) {
      sqlite3_bind_text(q, 1, key.c_str(), -1, SQLITE_TRANSIENT);
      if (sqlite3_step(q) == SQLITE_ROW) value = reinterpret_cast<const char*>(sqlite3_column_text(q, 0));
    }
    sqlite3_finalize(q);
  }
  sqlite3_close(db);
  return value;
}

// The trace's lines but its `log` ones, with their time and frame.
std::vector<std::string> EventsButLog(const std::string& trace) {
  std::vector<std::string> out;
  std::istringstream in(trace);
  for (std::string line; std::getline(in, line);) {
    if (line.find(R"("ev":"log")") == std::string::npos) out.push_back(line);
  }
  return out;
}

TEST_P(CheckedBoard, AVerifiedRunIsServedToAnyoneWithNoSecretAndReplaysToItsOwnersTrace) {
  const fs::path data = dir / "player";
  std::ofstream(dir / "play.txt") << PlayScript("until http 10\nuntil http 10\n");
  ASSERT_EQ(RunGame({"--data-dir", data.string(), "--script", (dir / "play.txt").string(), "--trace",
                     (dir / "owner.jsonl").string(), "--leaderboard-url", "http://127.0.0.1:" + std::to_string(port)}),
            0);
  Created quiet = CreateRecord("quiet", 1);  // sends no run at all
  verifier->WaitIdle();
  std::vector<nlohmann::json> verified = Page("?verified=1");
  ASSERT_EQ(verified.size(), 1u);
  const std::string player = verified[0]["_id"];
  const std::string key = StoredSetting(data, "ID");
  ASSERT_EQ(key.size(), 32u);

  httplib::Result served = client->Get(("/users/" + player + "/run").c_str());
  ASSERT_TRUE(served);
  ASSERT_EQ(served->status, 200);
  const std::string run = served->body;
  EXPECT_EQ(served->get_header_value("Cache-Control"), "public, no-cache");
  const std::string tag = served->get_header_value("ETag");
  EXPECT_EQ(tag.size(), 18u);
  // What the game sent, as it sent it: it holds its credentials as stand-ins only.
  std::optional<RunClaim> claim = ReadRunClaim(run);
  ASSERT_TRUE(claim);
  EXPECT_EQ(claim->score, verified[0]["score"]);
  EXPECT_EQ(run.find(key), std::string::npos);
  const std::string pending = StoredSetting(data, "PendingUpload");
  if (!pending.empty()) {
    EXPECT_EQ(run.find(pending), std::string::npos);
  }
  // An unchanged copy costs a 304.
  httplib::Result again = client->Get(("/users/" + player + "/run").c_str(), {{"If-None-Match", tag}});
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 304);
  EXPECT_TRUE(again->body.empty());

  // Nothing for a score that is not verified, a record of none, or a key in the identifier's place.
  struct Case {
    const char* name;
    std::string id;
  };
  const Case none[] = {{"an unverified record", quiet.publicId},
                       {"no such record", std::string(16, 'a')},
                       {"the record's key", key},
                       {"the quiet record's key", quiet.key}};
  for (const Case& c : none) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Get("/users/" + c.id + "/run").status, 404);
  }

  // Watched by its owner, with their own store named, the downloaded run gives their trace up to
  // the run's end, headless and drawn offscreen alike, and leaves every file of the store as it was.
  std::ofstream(dir / "served.txt", std::ios::binary) << run;
  auto files = [&data] {
    std::map<std::string, std::string> all;
    for (const auto& f : fs::recursive_directory_iterator(data)) {
      if (f.is_regular_file()) all[f.path().string()] = ReadText(f.path());
    }
    return all;
  };
  const std::map<std::string, std::string> before = files();
  const std::vector<std::string> owner = EventsButLog(ReadText(dir / "owner.jsonl"));
  struct Playback {
    const char* name;
    std::vector<std::string> args;
  };
  const Playback playbacks[] = {
      {"headless", {}},
      {"drawn", {"--screenshot", (dir / "replay.png").string(), "--screenshot-after", "600"}},
  };
  for (const Playback& p : playbacks) {
    SCOPED_TRACE(p.name);
    std::vector<std::string> args = {"--watch", (dir / "served.txt").string(),  "--data-dir", data.string(),
                                     "--trace", (dir / "replay.jsonl").string()};
    args.insert(args.end(), p.args.begin(), p.args.end());
    // Drawn: the run ends before the screenshot is due, which is not a failure of the replay.
    const int status = RunGame(args);
    EXPECT_TRUE(status == 0 || (!p.args.empty() && status == 1)) << status;
    const std::vector<std::string> replay = EventsButLog(ReadText(dir / "replay.jsonl"));
    ASSERT_GT(replay.size(), 10u);
    ASSERT_LE(replay.size(), owner.size());
    for (size_t i = 0; i < replay.size(); ++i) ASSERT_EQ(replay[i], owner[i]) << "line " << i;
    EXPECT_TRUE(std::any_of(replay.begin(), replay.end(),
                            [](const std::string& l) { return l.find(R"("ev":"run_end")") != std::string::npos; }));
    EXPECT_EQ(files(), before);
  }
  // Recorded with another version: said, and not played.
  std::ofstream(dir / "other.txt", std::ios::binary) << ClaimWith(run, "version", "0.0.0-other");
  EXPECT_EQ(RunGame({"--watch", (dir / "other.txt").string(), "--trace", (dir / "other.jsonl").string()}), 2);
  EXPECT_EQ(ReadText(dir / "other.jsonl").find(R"("ev":"run_start")"), std::string::npos);

  // A higher score uploaded since is not the one the run proved: nothing to watch until it is.
  EXPECT_EQ(Put("/users/" + key, UserBody("player", static_cast<int>(claim->score) + 5)).status, 200);
  EXPECT_EQ(Get("/users/" + player + "/run").status, 404);
}

// The events of `trace` named `ev`, in order.
std::vector<nlohmann::json> EventsNamed(const std::string& trace, const std::string& ev) {
  std::vector<nlohmann::json> found;
  std::istringstream in(trace);
  for (std::string line; std::getline(in, line);) {
    nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
    if (j.is_object() && j["ev"] == ev) found.push_back(j);
  }
  return found;
}

TEST_P(CheckedBoard, AVerifiedRowAndTheBestRunAreWatchedInTheSessionWhichComesBackUntouched) {
  const fs::path data = dir / "player";
  const std::string url = "http://127.0.0.1:" + std::to_string(port);
  std::ofstream(dir / "play.txt") << PlayScript("until http 10\nuntil http 10\n");
  ASSERT_EQ(RunGame({"--data-dir", data.string(), "--script", (dir / "play.txt").string(), "--leaderboard-url", url}),
            0);
  verifier->WaitIdle();
  ASSERT_EQ(Page("?verified=1").size(), 1u);
  auto files = [](const fs::path& folder) {
    std::map<std::string, std::string> all;
    for (const auto& f : fs::recursive_directory_iterator(folder)) {
      if (f.is_regular_file()) all[f.path().filename().string()] = ReadText(f.path());
    }
    return all;
  };
  // The same session without watching anything, on a copy of the store: what it leaves is what
  // a session that watched must leave.
  const fs::path control = dir / "control";
  fs::copy(data, control, fs::copy_options::recursive);
  std::ofstream(dir / "control.txt") << "wait 0.5\nclick LeaderboardButton\nuntil http 10\nwait 1\n";
  ASSERT_EQ(
      RunGame({"--data-dir", control.string(), "--script", (dir / "control.txt").string(), "--leaderboard-url", url}),
      0);

  // From the board: the verified row's run plays to its end, and the session comes back to its
  // menu; then the best run, sped up and left half way, the window resized meanwhile.
  std::ofstream(dir / "watch.txt")
      << "wait 0.5\nclick LeaderboardButton\nuntil http 10\nwait 0.5\n"
         "click Row0Watch\nuntil replay 10\nuntil replay_end 300\nwait 1\n"
         "click LeaderboardButton\nwait 1\nclick WatchBest\nuntil replay 10\n"
         "wait 1\nclick ReplaySpeed\nsize 700x500\nwait 1\nclick ReplayPause\nwait 1\n"
         "click ReplayPause\nwait 1\nclick ReplayLeave\nuntil replay_end 10\nwait 1\ndump\n";
  ASSERT_EQ(RunGame({"--data-dir", data.string(), "--script", (dir / "watch.txt").string(), "--trace",
                     (dir / "watch.jsonl").string(), "--leaderboard-url", url, "--strict"}),
            0);
  const std::string trace = ReadText(dir / "watch.jsonl");
  const std::vector<nlohmann::json> ends = EventsNamed(trace, "replay_end");
  ASSERT_EQ(ends.size(), 2u);
  EXPECT_EQ(ends[0]["reason"], "finished");
  EXPECT_EQ(ends[1]["reason"], "left");
  // The served run played to its loss (the run's own end, then the session's).
  EXPECT_GE(EventsNamed(trace, "run_end").size(), 1u);
  const std::vector<nlohmann::json> states = EventsNamed(trace, "state");
  ASSERT_EQ(states.size(), 1u);
  EXPECT_EQ(states[0]["scene"], "Game");
  EXPECT_EQ(states[0]["game_running"], false);
  EXPECT_TRUE(states[0]["rects"].contains("LeaderboardButton"));  // back on the main screen
  EXPECT_TRUE(files(data) == files(control));

  // Another build's best run says so on the board and does not play; the game goes on.
  const fs::path other = dir / "other";
  fs::copy(data, other, fs::copy_options::recursive);
  std::ofstream(other / "best-run.txt", std::ios::binary)
      << ClaimWith(ReadText(data / "best-run.txt"), "version", "0.0.0-other");
  std::ofstream(dir / "other.txt") << "wait 0.5\nclick LeaderboardButton\nwait 1\nclick WatchBest\nwait 0.5\ndump\n";
  ASSERT_EQ(RunGame({"--data-dir", other.string(), "--script", (dir / "other.txt").string(), "--trace",
                     (dir / "other.jsonl").string(), "--network", "off", "--strict"}),
            0);
  const std::string said = ReadText(dir / "other.jsonl");
  EXPECT_TRUE(EventsNamed(said, "replay").empty());
  const std::vector<nlohmann::json> shown = EventsNamed(said, "state");
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0]["ui"]["WatchMessage"], "THIS RUN DOES NOT PLAY ON THIS VERSION OF THE GAME");
}

TEST_P(CheckedBoard, OnlyARecordsKeySendsItsRunAndTheBodyIsBounded) {
  Created owner = CreateRecord("owner", 3);
  const std::string claim = "#! run score=3 shape=Plus seed=1 version=x content=y\nframes 1\n";
  struct Case {
    const char* name;
    std::string key;
    std::string body;
    int status;
  };
  const Case cases[] = {
      {"the public identifier", owner.publicId, claim, 404},
      {"a key of no record", std::string(32, 'a'), claim, 404},
      {"no claim line", owner.key, "frames 1\n", 400},
      {"the owner's key", owner.key, claim, 202},
      // A long session: far over a record's body limit, within a run's.
      {"a long recording", owner.key, claim + std::string(kMaxRunBytes - claim.size() - 100, '#') + "\n", 202},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PutRun(c.key, c.body).status, c.status);
  }
  // Refused from its length, before a byte of it is read.
  const std::string over = "PUT /users/" + owner.key +
                           "/run HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(kMaxRunBytes + 1) +
                           "\r\n\r\n";
  EXPECT_EQ(RawExchange(port, over).rfind("HTTP/1.1 413", 0), 0u);
  verifier->WaitIdle();
  // Checked and refused (another build), the record stays on the board unverified.
  std::vector<nlohmann::json> all = Page("");
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0]["verified"], false);
  // Both recordings were refused as made elsewhere, or the second took the first's place.
  const std::string metrics = Get("/metrics").body;
  const std::string mismatches = "quadfit_runs_checked_total{outcome=\"build_mismatch\"} ";
  ASSERT_NE(metrics.find(mismatches), std::string::npos);
  EXPECT_GE(std::stoi(metrics.substr(metrics.find(mismatches) + mismatches.size())), 1);
  EXPECT_NE(metrics.find("quadfit_runs_checked_total{outcome=\"verified\"} 0"), std::string::npos);
}

// The game plays the day's course, uploads, and sends the run to the day's board, which lists
// verified daily scores only, each record's best of the day, and the player's rank on it.
TEST_P(CheckedBoard, TheDailyBoardListsVerifiedDailyRunsOnly) {
  const fs::path data = dir / "player";
  std::ofstream(dir / "play.txt") << "wait 0.5\nclick DailyButton\nuntil revive_offer 30\nwait 0.6\nclick WatchAd\n"
                                     "until revive 3\nuntil run_end 30\nuntil http 10\nuntil http 10\nuntil http 10\n";
  ASSERT_EQ(RunGame({"--data-dir", data.string(), "--date", "2024-05-01T10:00:00", "--script",
                     (dir / "play.txt").string(), "--trace", (dir / "trace.jsonl").string(), "--leaderboard-url",
                     "http://127.0.0.1:" + std::to_string(port)}),
            0);
  EXPECT_NE(ReadText(dir / "trace.jsonl").find(R"(/users/(hidden)/daily","status":202)"), std::string::npos);
  const std::string run = ReadText(data / "daily-run.txt");
  std::optional<RunClaim> claim = ReadRunClaim(run);
  ASSERT_TRUE(claim);
  verifier->WaitIdle();
  const std::string player = Page("")[0]["_id"];

  // A cheat claims more with the same run: refused, and the board keeps no unverified score.
  Created cheater = CreateRecord("cheater", 1);
  auto putDaily = [&](const std::string& key, const std::string& body) {
    return Read(client->Put(("/users/" + key + "/daily").c_str(), body, "text/plain")).status;
  };
  EXPECT_EQ(
      putDaily(cheater.key, ClaimedFor(ClaimWith(run, "score", std::to_string(claim->score + 5)), cheater.publicId)),
      202);
  verifier->WaitIdle();
  Answer today = Get("/daily");
  ASSERT_EQ(today.status, 200) << today.body;
  EXPECT_EQ(today.json["day"], "2024-05-01");
  ASSERT_EQ(today.json["data"].size(), 1u);
  EXPECT_EQ(today.json["data"][0]["_id"], player);
  EXPECT_EQ(today.json["data"][0]["score"], claim->score);
  EXPECT_EQ(today.json["data"][0]["verified"], true);
  EXPECT_EQ(today.json["secondsLeft"], 13 * 3600);
  EXPECT_EQ(Get("/daily?day=2024-05-01").json, today.json);
  Answer around = Get("/daily/around/" + player + "?day=2024-05-01");
  EXPECT_EQ(around.json["rank"], 1);
  EXPECT_EQ(Get("/daily/around/" + cheater.publicId).status, 404);

  // The game's board of the day lists the row with no period tabs and nothing to watch: the run
  // kept for a record is its all-time score's, not the day's.
  std::ofstream(dir / "board.txt") << "wait 0.5\nclick DailyBoardButton\nuntil http 10\nwait 1\ndump\n";
  ASSERT_EQ(RunGame({"--data-dir", data.string(), "--date", "2024-05-01T12:00:00", "--script",
                     (dir / "board.txt").string(), "--trace", (dir / "board.jsonl").string(), "--leaderboard-url",
                     "http://127.0.0.1:" + std::to_string(port)}),
            0);
  const std::vector<nlohmann::json> board = EventsNamed(ReadText(dir / "board.jsonl"), "state");
  ASSERT_EQ(board.size(), 1u);
  EXPECT_EQ(board[0]["ui"]["LeaderboardTitle"], "TODAY'S COURSE");
  EXPECT_TRUE(board[0]["rects"].contains("Row0"));
  EXPECT_FALSE(board[0]["rects"].contains("Row0Watch"));
  EXPECT_FALSE(board[0]["rects"].contains("BoardAll"));

  // Best per record per day: a lower score does not replace it; another day is a board of its own.
  ASSERT_EQ(store->SetDailyScore("2024-05-01", player, 1), StoreStatus::Ok);
  ASSERT_EQ(store->SetDailyScore("2024-05-01", cheater.publicId, static_cast<int32_t>(claim->score) + 1),
            StoreStatus::Ok);
  ASSERT_EQ(store->SetDailyScore("2024-04-30", player, 99), StoreStatus::Ok);
  today = Get("/daily");
  ASSERT_EQ(today.json["data"].size(), 2u);
  EXPECT_EQ(today.json["data"][1]["score"], claim->score);
  EXPECT_EQ(Get("/daily/around/" + player).json["rank"], 2);
  EXPECT_EQ(Get("/daily?day=2024-04-30").json["data"][0]["score"], 99);

  // Two days on, the run is out of its day; the board of a day past keeping, or to come, is gone.
  now = now + 2 * kDaySeconds;
  EXPECT_EQ(putDaily(cheater.key, ClaimedFor(run, cheater.publicId)), 202);
  verifier->WaitIdle();
  EXPECT_NE(Get("/metrics").body.find("quadfit_runs_checked_total{outcome=\"other_day\"} 1"), std::string::npos);
  EXPECT_EQ(Get("/daily?day=2024-05-01").json["data"].size(), 2u);
  EXPECT_EQ(Get("/daily?day=2024-03-01").status, 404);
  EXPECT_EQ(Get("/daily?day=2024-05-04").status, 404);
  EXPECT_EQ(Get("/daily?day=May-1").status, 400);
}

INSTANTIATE_TEST_SUITE_P(Backends, CheckedBoard, ::testing::Values(Backend::Sqlite, Backend::Postgres), BackendName);

// A stand-in for the game that reports what its process may do: it tries to reach a port on
// 127.0.0.1 and reads its own user, and ends its "run" with a score that says so (5 when it is
// neither root nor connected).
class Sandbox : public ::testing::Test {
 protected:
  Sandbox() : dir(MakeTempDir()) {
    // The replay may run as nobody: the program must be reachable for it.
    chmod(dir.c_str(), 0755);
    int port = 0;
    listener = net_stand_ins::ListeningSocket(port);
    game.path = (dir / "game.sh").string();
    game.version = "v";
    game.content = "c";
    std::ofstream(game.path) << "#!/bin/bash\n"
                                "trace=$5\n"
                                "[ -e '"
                             << (dir / "slow").string()
                             << "' ] && sleep 1\n"
                                "if (exec 3<>/dev/tcp/127.0.0.1/"
                             << port
                             << ") 2>/dev/null; then net=100; else net=0; fi\n"
                                "if [ \"$(id -u)\" = 0 ]; then root=1000; else root=0; fi\n"
                                "echo '{\"ev\":\"log\",\"text\":\"seed 9\"}' > \"$trace\"\n"
                                "echo \"{\\\"ev\\\":\\\"run_end\\\",\\\"score\\\":$((5 + net + "
                                "root)),\\\"shape\\\":\\\"Plus\\\"}\" >> \"$trace\"\n";
    chmod(game.path.c_str(), 0755);
  }
  ~Sandbox() override {
    close(listener);
    fs::remove_all(dir);
  }
  bool SomeoneConnected() const {
    pollfd p{listener, POLLIN, 0};
    return poll(&p, 1, 0) > 0;
  }
  static std::string Claim(int score) {
    return "#! run score=" + std::to_string(score) + " shape=Plus seed=9 version=v content=c record=p\nframes 1\n";
  }
  // One worker, whose every replay takes a second.
  VerifierConfig SlowWorker() {
    std::ofstream(dir / "slow") << "";
    VerifierConfig config;
    config.game = game;
    config.limits = TestLimits();
    config.workers = 1;
    return config;
  }
  // A board where every key names a record of score 5.
  static RunVerifier::Board AnyKeyScores5() {
    RunVerifier::Board board;
    board.find = [](const std::string&) { return std::optional<RunVerifier::Record>(RunVerifier::Record{5, "p"}); };
    return board;
  }

  fs::path dir;
  int listener = -1;
  GameBuild game;
};

TEST_F(Sandbox, AReplayHasNoNetworkAndNoPrivileges) {
  // Outside the sandbox the stand-in does reach the port.
  const fs::path trace = dir / "plain.jsonl";
  ASSERT_EQ(std::system((game.path + " a b c d " + trace.string()).c_str()), 0);
  EXPECT_EQ(ReadText(trace).find("\"score\":5,"), std::string::npos) << ReadText(trace);
  EXPECT_TRUE(SomeoneConnected());
  int taken = accept(listener, nullptr, nullptr);
  if (taken >= 0) close(taken);

  RunOutcome outcome = VerifyRun(game, TestLimits(), Claim(5), 5);
  EXPECT_STREQ(VerdictLabel(outcome.verdict), "verified")
      << outcome.detail << " " << outcome.replayedScore.value_or(-1);
  EXPECT_FALSE(SomeoneConnected());
}

// What a game with a bug might reach, tried by a stand-in: the board's file and folder, the shared
// temporary folder, a Unix socket (a database's), a port. Outside the sandbox it reaches each;
// in a replay, none (the file rules where the kernel has Landlock).
TEST_F(Sandbox, AReplayReachesNothingButItsOwnFolder) {
  const fs::path service = dir / "service";
  fs::create_directories(service);
  chmod(service.c_str(), 0755);
  const fs::path board = service / "board.db";
  std::ofstream(board) << "the board";
  chmod(board.c_str(), 0644);
  const fs::path sock = service / "db.sock";
  const int unixListener = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::snprintf(a.sun_path, sizeof a.sun_path, "%s", sock.c_str());
  ASSERT_EQ(bind(unixListener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(unixListener, 4), 0);
  chmod(sock.c_str(), 0777);
  int port = 0;
  const int tcp = net_stand_ins::ListeningSocket(port);
  const fs::path shared = fs::temp_directory_path() / ("quadfit-probe-" + std::to_string(getpid()));
  std::string why;
  const bool files = CanConfineFiles(why);
  std::string tries = "# unix " + sock.string() + "\n# tcp " + std::to_string(port) + "\n";
  if (files)
    tries += "# read " + board.string() + "\n# list " + service.string() + "\n# write " + shared.string() + "\n";
  const std::string recording = "#! run score=5 shape=Plus seed=9 version=v content=c\n" + tries + "frames 1\n";
  std::ofstream(dir / "probe.txt") << recording;

  const std::string plain = (dir / "plain.txt").string();
  ASSERT_EQ(std::system((std::string(SANDBOX_PROBE) + " --script " + (dir / "probe.txt").string() + " --trace " +
                         (dir / "plain.jsonl").string() + " > " + plain)
                            .c_str()),
            0);
  const std::string outside = ReadText(plain);
  EXPECT_EQ(std::count(outside.begin(), outside.end(), '\n'), files ? 5 : 2) << outside;
  fs::remove(shared);

  const GameBuild probe{SANDBOX_PROBE, "v", "c"};
  RunOutcome outcome = VerifyRun(probe, TestLimits(), recording, 5);
  EXPECT_STREQ(VerdictLabel(outcome.verdict), "verified")
      << outcome.detail << " (replayed to " << outcome.replayedScore.value_or(-1) << ")";
  EXPECT_FALSE(fs::exists(shared));
  if (!files) std::cout << "note: " << why << "; the file rules were not tried\n";
  close(unixListener);
  close(tcp);
}

// A recording's game time bounds its replay: one that only waits for hours is refused unplayed;
// one address cannot fill the queue.
TEST_F(Sandbox, AReplayGetsTheTimeItsRecordingNeedsAndOneAddressAFewPlaces) {
  EXPECT_NEAR(RecordingGameSeconds("max-seconds 0\nframes 60\nframes 10 0.5\nstep 0.25\nframes 4\nwait 2\n"), 9.0,
              1e-9);
  EXPECT_NEAR(RecordingGameSeconds("frames 100000000\n"), 600.0, 1e-9);  // a headless replay's limit
  EXPECT_NEAR(RecordingGameSeconds("max-seconds 30\nuntil run_end\n"), 30.0, 1e-9);
  // No time runs backwards, and limits past any replay's add up to one that is refused.
  EXPECT_NEAR(RecordingGameSeconds("max-seconds 0\nwait 10\nuntil run_end -5\n"), 10.0, 1e-9);
  const std::string forever = "max-seconds 0\nuntil run_end 1e308\nuntil run_end 1e308\n";
  EXPECT_TRUE(std::isfinite(RecordingGameSeconds(forever)));
  EXPECT_STREQ(VerdictLabel(VerifyRun(game, TestLimits(), Claim(5) + forever, 5).verdict), "time_limit");
  RunOutcome idle = VerifyRun(game, TestLimits(), Claim(5) + "max-seconds 0\nframes 1000000000\n", 5);
  EXPECT_STREQ(VerdictLabel(idle.verdict), "time_limit") << idle.detail;
  EXPECT_NE(idle.detail.find("game time"), std::string::npos) << idle.detail;

  VerifierConfig config = SlowWorker();
  config.perAddress = 2;
  RunVerifier verifier(config, AnyKeyScores5(), [](std::string_view) {});
  std::vector<int> one, other;
  for (char c : std::string("abcd")) one.push_back(verifier.Accept(std::string(32, c), Claim(5), "10.0.0.1").status);
  other.push_back(verifier.Accept(std::string(32, 'e'), Claim(5), "10.0.0.2").status);
  // The first may be taken by the worker at once, leaving room for one more.
  EXPECT_EQ(one[0], 202);
  EXPECT_EQ(one[1], 202);
  EXPECT_EQ(one[3], 503);
  EXPECT_EQ(other[0], 202);
  verifier.WaitIdle();
}

TEST_F(Sandbox, AFloodOfRunsWaitsInABoundedQueueOffTheRequests) {
  // Each replay takes a second; one worker, room for one more: of three at once, the first is
  // taken and one of the others at least is refused (which, and whether both, is the worker's
  // timing).
  VerifierConfig config = SlowWorker();
  config.queueCapacity = 1;
  std::atomic<int> marked{0};
  RunVerifier::Board board = AnyKeyScores5();
  board.markVerified = [&marked](const std::string&, int64_t) { ++marked; };
  RunVerifier verifier(config, board, [](std::string_view) {});
  std::vector<int> statuses;
  for (char c : std::string("abc")) statuses.push_back(verifier.Accept(std::string(32, c), Claim(5)).status);
  EXPECT_EQ(statuses[0], 202);
  EXPECT_GE(std::count(statuses.begin(), statuses.end(), 503), 1);
  verifier.WaitIdle();
  EXPECT_EQ(marked, std::count(statuses.begin(), statuses.end(), 202));
  const auto refused = std::count(statuses.begin(), statuses.end(), 503);
  EXPECT_NE(verifier.RenderMetrics().find("quadfit_runs_refused_busy_total " + std::to_string(refused) + "\n"),
            std::string::npos);
}

TEST_F(Sandbox, RefusedRunsKeptForTheOperatorStayBounded) {
  struct Case {
    const char* name;
    size_t files;
    uintmax_t bytes;
    size_t left;
  };
  const std::string claim = Claim(6);  // the stand-in replays to 5
  const Case cases[] = {
      {"by count", 2, uintmax_t{1} << 30, 2},
      {"by bytes", 1000, claim.size() + 10, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VerifierConfig config;
    config.game = game;
    config.limits = TestLimits();
    config.rejectedDir = (dir / c.name).string();
    config.keepRejected = c.files;
    config.keepRejectedBytes = c.bytes;
    RunVerifier::Board board;
    board.find = [](const std::string&) { return std::optional<RunVerifier::Record>(RunVerifier::Record{6, "p"}); };
    RunVerifier verifier(config, board, [](std::string_view) {});
    for (char k : std::string("abcd")) {
      ASSERT_EQ(verifier.Accept(std::string(32, k), claim).status, 202);
      verifier.WaitIdle();
    }
    size_t recordings = 0, reasons = 0;
    for (const auto& f : fs::directory_iterator(config.rejectedDir)) {
      recordings += f.path().extension() == ".txt";
      reasons += f.path().extension() == ".reason";
    }
    EXPECT_EQ(recordings, c.left);
    EXPECT_EQ(reasons, c.left);
  }
}

}  // namespace
}  // namespace qf::leaderboard::test
