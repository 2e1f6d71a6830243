#pragma once
// Where the leaderboard's records are kept, behind one set of calls the service uses: an SQLite
// file (SqliteStore.h, the embedded default) or a PostgreSQL database that several service
// processes may share (PostgresStore.h). Safe to call from many threads.
//
// Every backend keeps the same promises: an answered write is committed and survives a kill of
// the process; ranks and pages cost the same on a board of a thousand and of a million records;
// a record is changed only through its key, which is stored only as a hash (RecordKeys.h), and
// listings name records by their public identifier; the schema carries a version number, which
// Open creates, migrates from older versions, and refuses when it is newer than it knows.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "server/BoardPeriods.h"
#include "server/UserRecord.h"

namespace qf::leaderboard {

enum class StoreStatus { Ok, NotFound, Failed };

// A verified run as anyone may watch it: the recording, with no secret in it, and a tag that
// names its text (the same text, the same tag).
struct KeptRun {
  int32_t score = 0;
  std::string tag;
  std::string recording;
};

// A record as the board lists it, under its record number (its age: a lower number is older).
struct BoardRow {
  int64_t seq = 0;
  std::string publicId;
  std::string name;
  int32_t score = 0;
  bool verified = false;
};

// One entry of the board's change log: the record numbered `seq` changed in the commit that
// numbered this entry `change`; `row` is that record now, or `gone` when it is no longer listed.
struct BoardChange {
  int64_t change = 0;
  int64_t seq = 0;
  bool gone = true;
  BoardRow row;
};

class LeaderboardStore {
 public:
  using ErrorSink = std::function<void(std::string_view line)>;

  // `where` is a postgresql:// (or postgres://) connection URI, or else the path of an SQLite
  // file, created if missing. None (and `error` set) when it cannot be used. The board is read
  // into memory, where pages and ranks are answered (IndexedStore.h).
  static std::unique_ptr<LeaderboardStore> Open(const std::string& where, std::string& error, ErrorSink errors = {});
  // The same without the board in memory: for a one-off change, every call goes to the database.
  static std::unique_ptr<LeaderboardStore> OpenDatabase(const std::string& where, std::string& error,
                                                        ErrorSink errors = {});
  static bool IsPostgresUri(std::string_view where);

  // Finishes the writes already queued, then closes.
  virtual ~LeaderboardStore() = default;
  LeaderboardStore(const LeaderboardStore&) = delete;
  LeaderboardStore& operator=(const LeaderboardStore&) = delete;

  // A new record under a fresh random key and public identifier; `out` carries both.
  virtual StoreStatus Create(const UserInput& in, UserRecord& out) = 0;
  // A create that may be a repeat: the first create under `idempotencyKey` makes the record, and
  // a later one under the same idempotency key updates that record (as Update does) and answers
  // the same record key instead of making another. One whose record is gone makes a new record.
  virtual StoreStatus CreateOnce(std::string_view idempotencyKey, const UserInput& in, UserRecord& out) = 0;
  // Sets the name and keeps the higher of the stored and the given score of the record whose key
  // is `key`; NotFound when no record has it.
  virtual StoreStatus Update(std::string_view key, const UserInput& in, UserRecord& out) = 0;
  // Records ranked by score, highest first, ties by age (oldest first); `order` is the rank, the
  // key is left empty. `verifiedOnly`: only records whose score is verified, ranked among them.
  virtual StoreStatus ReadPage(int64_t offset, int limit, std::vector<UserRecord>& out, int64_t& total,
                               bool verifiedOnly) = 0;
  StoreStatus ReadPage(int64_t offset, int limit, std::vector<UserRecord>& out, int64_t& total) {
    return ReadPage(offset, limit, out, total, false);
  }
  // The record whose key is `key`, with its rank; NotFound when none has it.
  virtual StoreStatus Find(std::string_view key, UserRecord& out) = 0;
  // Marks the record's score verified, when it is still `score` (a replayed run proved it);
  // NotFound when the record is gone or has another score now. A higher score uploaded later is
  // unverified until its own run is checked.
  virtual StoreStatus MarkVerified(std::string_view key, int32_t score) = 0;
  // Keeps that the verified run `run` (its fingerprint) proved the score of the record
  // `publicId`, unless it proved another record's before: `ours` says whether the run is this
  // record's now. One run proves one record, however its recording is sent again.
  virtual StoreStatus ClaimRun(std::string_view run, std::string_view publicId, bool& ours) = 0;
  // Keeps `run`, the recording that proved the record `publicId`'s score `run.score`, in place of
  // the one it had: a record keeps one recording, the one of its verified score.
  virtual StoreStatus KeepRun(std::string_view publicId, const KeptRun& run) = 0;
  // The kept recording of the score the record `publicId` shows now; NotFound when that score is
  // not verified or its recording is not kept (the record is gone, or raised since).
  virtual StoreStatus ReadRun(std::string_view publicId, KeptRun& out) = 0;
  // Takes the record the board lists as `publicId` off the board (an operator's decision: a
  // cheat, an offensive name); NotFound when no record has it. Its verified run stays kept.
  virtual StoreStatus Remove(std::string_view publicId) = 0;
  // The daily course's boards, one a day ("YYYY-MM-DD"), of verified scores only: only a replayed
  // daily run sets one. Keeps the higher of the stored and the given score of the record listed as
  // `publicId` on that day's board.
  virtual StoreStatus SetDailyScore(std::string_view day, std::string_view publicId, int32_t score) = 0;
  // A page of that day's board, ranked as the main board is (ties: the score set first), the
  // records' current names; a record taken off the board is on no day's board either.
  virtual StoreStatus ReadDailyPage(std::string_view day, int64_t offset, int limit, std::vector<UserRecord>& out,
                                    int64_t& total) = 0;
  // The rank on that day's board of the record listed as `publicId`; NotFound when it is not on it.
  virtual StoreStatus DailyRankOf(std::string_view day, std::string_view publicId, int64_t& rank) = 0;
  // Forgets the boards of the days before `day`.
  virtual StoreStatus DropDailyBefore(std::string_view day) = 0;
  // The rank on the whole board of the record listed as `publicId`; NotFound when none is.
  // `verifiedOnly`: its rank among verified scores; NotFound when its score is not verified.
  virtual StoreStatus RankOf(std::string_view publicId, int64_t& rank, bool verifiedOnly) = 0;
  StoreStatus RankOf(std::string_view publicId, int64_t& rank) { return RankOf(publicId, rank, false); }

  // The boards by period (BoardPeriods.h): the day or week starting at `start`, each record with
  // its best score set in that period, ranked as the whole board is; the same cost.
  virtual StoreStatus ReadPeriodPage(PeriodKind kind, int64_t start, int64_t offset, int limit,
                                     std::vector<UserRecord>& out, int64_t& total, bool verifiedOnly) = 0;
  virtual StoreStatus PeriodRankOf(PeriodKind kind, int64_t start, std::string_view publicId, int64_t& rank,
                                   bool verifiedOnly) = 0;
  // Takes the record listed as `publicId` off every board, keeping it whole to be put back
  // (`hidden` false) as it was; NotFound when no record, shown or hidden, has it. A hidden
  // record's key answers as a removed one's. An operator's decision, as Remove is.
  virtual StoreStatus Hide(std::string_view publicId, bool hidden) = 0;

  // The time and the period rules the writes file scores under. Set before the store is used.
  virtual void SetPeriodClock(PeriodClock clock) { clock_ = std::move(clock); }
  const PeriodClock& Clock() const { return clock_; }
  // Whether the board can be read now.
  virtual bool Healthy() = 0;

  // The change log, by which a copy of the board in memory follows every commit, this process's
  // or another's (IndexedStore.h). Triggers in the database fill it, so a change made by hand is
  // logged too; entries are numbered in commit order.
  //
  // Every listed record, each handed to `each` once, from one snapshot; `lastChange` is the
  // newest change in it.
  virtual StoreStatus ReadBoard(const std::function<void(BoardRow&)>& each, int64_t& lastChange) = 0;
  // The changes after `after`, oldest first, at most `most`, each with its record as it is now.
  // `prunedThrough`: changes up to this number are gone from the log; a copy that has not seen
  // them all must read the board again.
  virtual StoreStatus ReadChanges(int64_t after, size_t most, std::vector<BoardChange>& out,
                                  int64_t& prunedThrough) = 0;
  // Drops the changes up to `through` from the log.
  virtual StoreStatus PruneChanges(int64_t through) = 0;
  // From now on, the records Find and the writes answer come without their rank (`order` 0):
  // the caller ranks them itself, and each write costs the database less.
  virtual void LeaveRanks() {}

 protected:
  LeaderboardStore() = default;
  // The boards of the day and of the week that a score set now is filed under.
  std::array<int64_t, 2> PeriodBoardsNow() const;

 private:
  PeriodClock clock_;
};

}  // namespace qf::leaderboard
