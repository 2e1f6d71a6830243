#pragma once
// Checks a record's score by replaying the run that made it. The game keeps the recording of the
// run that set a player's best score and sends it after the score (PUT /users/{key}/run); the
// recording starts with the claim of what its replay ends with:
//
//   #! run score=12 shape=Square seed=9 version=0.1.0 content=89ab...
//
// and is otherwise a script the game replays exactly (`quadfit --headless --script FILE`). The
// service replays it with its own copy of the game in a child process: a fresh temporary folder
// for its store and trace, no network (a network namespace of its own where the service may make
// one, and a filter that refuses Internet, Unix and netlink sockets), no files but the system's,
// the game's and its content read-only and its folder to write (Landlock, where the kernel has
// it), a wall-time, CPU and memory limit, no new privileges, and as nobody when the service runs
// as root. The wall time is the smaller of the limit and what the recording's game time needs at
// headless speed; a recording that would need more is refused unplayed. The score counts as verified only when
// the replay ends the run with the claimed score, shape and seed, and the claim is the record's
// score. Every other outcome leaves the record unverified and keeps the recording, with its
// reason, in the operator's folder.
//
// Replays run on a small pool of workers behind a bounded queue, never on a request's thread: a
// flood of recordings waits (or is refused with 503) and the board's pages do not slow down.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "profile/RunClaim.h"

namespace qf::leaderboard {

// A recording's body over this is refused (413) before it is read further.
constexpr size_t kMaxRunBytes = 4u << 20;


// Why a replay did or did not verify a score; each has a fixed metrics label.
enum class RunVerdict {
  Verified,
  BuildMismatch,   // made with another version of the game or other content: not a cheat, not checkable here
  DoesNotReplay,   // no claim, not a script the game runs, a crash, no run end
  OtherScore,      // the replay ends the run with another score, shape or seed than claimed
  NotRecordScore,  // the claim is not the record's score (an older run, or a record changed since)
  OtherRecord,     // sent for another record than the claim names, or a run that proved another's score
  Bot,             // the game's own bot played it
  TimeLimit,
  MemoryLimit,
  OtherCourse,  // a daily run not on its day's course (another seed, or no daily run at all)
  OtherDay,     // a daily run that arrived outside its day and the grace after it
};
const char* VerdictLabel(RunVerdict v);    // "verified", "build_mismatch", ...
const char* VerdictMeaning(RunVerdict v);  // "content or version mismatch", ...

struct RunOutcome {
  RunVerdict verdict = RunVerdict::DoesNotReplay;
  std::string detail;  // one line for the operator
  std::optional<int64_t> replayedScore;
  // What the replayed run was, from its start to its end, as 16 hex digits: the same run sent
  // again, however its recording is dressed, gives the same.
  std::string run;
};

struct ReplayLimits {
  double wallSeconds = 120;
  // What a replay is given besides its wall time: starting the game, and its game seconds at this
  // many per wall second (a slow machine, or a sanitizer build, is well above it).
  double startSeconds = 10;
  double gameSecondsPerSecond = 100;
  // The child's resident memory, watched while it runs; over it, the child is stopped.
  size_t memoryBytes = size_t{1} << 30;
  // Its address space (RLIMIT_AS), a backstop for allocations faster than the watch; 0: none (a
  // game built with AddressSanitizer reserves terabytes of it).
  size_t addressSpaceBytes = size_t{4} << 30;
  // The trace and the logs it may write.
  size_t fileBytes = size_t{256} << 20;
};

// The game a replay runs: its path, and the version and content hash it reports.
struct GameBuild {
  std::string path;
  std::string version;
  std::string content;
  // Asks `path --build-info`; none (and `error`) when the program does not answer it.
  static std::optional<GameBuild> Ask(const std::string& path, std::string& error);
};

// The game time a recording runs for: its frames at their steps (1/60 s unless it says), its waits
// and its `until` limits, at most its max-seconds.
double RecordingGameSeconds(std::string_view recording);

// `recording` as anyone may download it: the values of the game's credential settings (the
// record's key, the upload waiting with its idempotency key, the mark of a run sent) as the stand-ins
// the game's own recordings write ("(secret)", or 0), and every copy of `recordKey` (in any case)
// as zeros of its length. The game writes none of them, so its recordings come out unchanged; a
// recording made otherwise cannot hand a key to its viewers. None when it is not UTF-8 text.
std::optional<std::string> PublicRecording(std::string recording, std::string_view recordKey);
// A name for a recording's text, for caching: 16 hex digits.
std::string RecordingTag(std::string_view recording);

// Whether a replay can be confined to its files here (Landlock); `why` says why not.
bool CanConfineFiles(std::string& why);

// What a run for a day's board of the daily course is held to besides the replay: it arrived
// (seconds since 1970-01-01 00:00 UTC) within the day its claim names, or less than
// `graceSeconds` after that day's end (a run begun before midnight).
struct DailyCheck {
  int64_t arrivedAt = 0;
  int64_t graceSeconds = 0;
};

// Replays `recording` with `game` under `limits` and judges it against `claim`'s score and the
// record's `recordScore`; when `recordId` is given, the claim must name that record. Blocks for as
// long as the replay takes (up to the wall-time limit). `cancel`, when it turns true, stops the
// replay at once. With `daily`, the run is judged for its day's board instead of the record's
// score: any score it replays to, on the course of the day it names (DailyCourse.h: the replayed
// run's start names that day and its seed), within that day.
RunOutcome VerifyRun(const GameBuild& game, const ReplayLimits& limits, std::string_view recording, int64_t recordScore,
                     const std::atomic<bool>* cancel = nullptr, std::string_view recordId = {},
                     const DailyCheck* daily = nullptr);

struct VerifierConfig {
  GameBuild game;
  ReplayLimits limits;
  int workers = 2;
  size_t queueCapacity = 64;
  // Where refused recordings are kept with their reasons (created when missing); the oldest go
  // past `keepRejected` files or `keepRejectedBytes` of them.
  std::string rejectedDir;
  // Runs from one address waiting at once; more are refused with 503.
  size_t perAddress = 4;
  size_t keepRejected = 1000;
  uintmax_t keepRejectedBytes = uintmax_t{512} << 20;
  // A daily run that arrives this long after its day's end still counts for that day.
  int64_t dailyGraceSeconds = 3600;
  // The days before today whose daily boards are kept (and readable).
  int dailyKeepDays = 30;
  // The service's clock, seconds since 1970-01-01 00:00 UTC; none: the system's.
  std::function<int64_t()> clock;
};

class RunVerifier {
 public:
  struct Record {
    int64_t score = 0;
    std::string publicId;
  };
  // What the verifier needs of the board: a record by its key (none: no such record), and the
  // mark of a verified score (kept only while the record still has that score).
  struct Board {
    std::function<std::optional<Record>(const std::string& key)> find;
    std::function<void(const std::string& key, int64_t score)> markVerified;
    // Keeps that the run `run` proved the score of the record `publicId`; false when it proved
    // another record's already (one run proves one record). None: runs are not kept.
    std::function<bool(const std::string& run, const std::string& publicId)> claimRun;
    // Keeps the public form of the recording that verified the record `publicId`'s `score`, for
    // anyone to watch. None: recordings are not kept.
    std::function<void(const std::string& publicId, int64_t score, const std::string& recording)> keepRun;
    // Sets a verified daily score on the day's board (the higher is kept), and forgets the
    // boards more than `keepDays` before it.
    std::function<void(const std::string& day, const std::string& publicId, int64_t score, int keepDays)> setDaily;
  };
  using LogSink = std::function<void(std::string_view line)>;

  // The board of a store: its records by key, their verified marks and the runs that proved them.
  // `store` gives the store each time it is needed (a test may open it anew).
  static Board Of(std::function<class LeaderboardStore&()> store);

  RunVerifier(VerifierConfig config, Board board, LogSink log);
  // Finishes the replay each worker is in (their children are stopped at once) and drops the queue.
  ~RunVerifier();
  RunVerifier(const RunVerifier&) = delete;
  RunVerifier& operator=(const RunVerifier&) = delete;

  struct Answer {
    int status = 202;
    std::string json;
  };
  // The request PUT /users/{key}/run, whatever carries it: 202 when queued, 404 for a key that
  // names no record, 400 for a body with no claim line, 413 over kMaxRunBytes, 503 (retry later)
  // when the queue is full or `address` has perAddress runs waiting. A newer recording for a
  // record that still waits replaces the older.
  // `daily`: PUT /users/{key}/daily, the recording of a run on the daily course for its day's
  // board (see DailyCheck); it waits apart from the record's own run.
  Answer Accept(const std::string& key, std::string body, const std::string& address = {}, bool daily = false);

  // Blocks until the queue is empty and no replay runs (tests, shutdown).
  void WaitIdle();
  // Counters in the Prometheus text format, for /metrics.
  std::string RenderMetrics() const;
  // The service's clock now (VerifierConfig::clock).
  int64_t Clock() const;
  const VerifierConfig& Config() const { return config_; }

 private:
  struct Job {
    std::string key;
    std::string recording;
    std::string address;
    bool daily = false;
    int64_t arrivedAt = 0;
  };
  void Work();
  void Judge(const Job& job);
  void KeepRejected(const Job& job, const std::optional<Record>& record, const RunOutcome& outcome);

  VerifierConfig config_;
  Board board_;
  LogSink log_;
  mutable std::mutex mutex_;
  std::condition_variable wake_, idle_;
  std::deque<Job> queue_;
  int busy_ = 0;
  bool stopping_ = false;
  std::atomic<bool> cancel_{false};
  std::map<RunVerdict, uint64_t> counts_;
  uint64_t refusedBusy_ = 0;
  uint64_t rejectedSeq_ = 0;
  std::vector<std::thread> workers_;
};

}  // namespace qf::leaderboard
