#include "server/IndexedStore.h"

namespace qf::leaderboard {

namespace {

// Changes read at once: a bound on how long readers wait for one batch to go in.
constexpr size_t kChangesPerRead = 4096;

}  // namespace

std::unique_ptr<IndexedStore> IndexedStore::Open(std::unique_ptr<LeaderboardStore> inner, std::string& error,
                                                 ErrorSink errors, std::chrono::milliseconds followEvery) {
  std::unique_ptr<IndexedStore> store(new IndexedStore());
  store->inner_ = std::move(inner);
  store->inner_->LeaveRanks();  // ranked here, from memory
  store->errors_ = std::move(errors);
  {
    std::lock_guard lock(store->followMutex_);
    if (!store->Rebuild()) {
      error = "cannot read the board into memory";
      return nullptr;
    }
  }
  store->follower_ = std::thread([s = store.get(), followEvery] { s->FollowLoop(followEvery); });
  return store;
}

IndexedStore::~IndexedStore() {
  {
    std::lock_guard lock(stopMutex_);
    stopping_ = true;
  }
  stopWake_.notify_all();
  if (follower_.joinable()) follower_.join();
}

void IndexedStore::Report(std::string_view line) {
  if (errors_) errors_(line);
}

bool IndexedStore::Rebuild() {
  // Read into a fresh copy, then swapped in: readers meanwhile see the old one whole.
  auto fresh = std::make_unique<RankIndex>();
  int64_t last = 0;
  const StoreStatus read = inner_->ReadBoard([&](BoardRow& row) { fresh->Put(std::move(row)); }, last);
  if (read != StoreStatus::Ok) return false;
  index_.Swap(*fresh);
  lastChange_ = last;
  return true;
}

bool IndexedStore::CatchUp() {
  std::lock_guard lock(followMutex_);
  return CatchUpLocked();
}

bool IndexedStore::CatchUpLocked() {
  const uint64_t number = catchUpsBegun_.fetch_add(1) + 1;
  bool ok = true;
  for (;;) {
    int64_t prunedThrough = 0;
    if (inner_->ReadChanges(lastChange_, kChangesPerRead, changes_, prunedThrough) != StoreStatus::Ok) {
      ok = false;
      break;
    }
    if (prunedThrough > lastChange_) {
      // Changes this copy never saw are gone from the log: all of the board again.
      Report("store: the board in memory fell behind the change log; reading it again");
      ok = Rebuild();
      break;
    }
    if (changes_.empty()) break;
    const int64_t newest = changes_.back().change;
    const bool more = changes_.size() == kChangesPerRead;
    index_.Apply(changes_);
    lastChange_ = newest;
    if (!more) break;
  }
  stale_ = !ok;
  // One line when following stops working and one when it works again, not one a try.
  if (ok != !failing_) {
    failing_ = !ok;
    Report(ok ? "store: the board in memory follows the database again"
              : "store: cannot read the change log; the board in memory may lag");
  }
  catchUpsDone_ = number;
  return ok;
}

StoreStatus IndexedStore::Written(StoreStatus written) {
  if (written != StoreStatus::Ok) return written;  // nothing changed
  // Any catch-up that begins after this point reads this write's commit.
  const uint64_t before = catchUpsBegun_.load();
  std::lock_guard lock(followMutex_);
  if (catchUpsDone_ <= before) CatchUpLocked();
  return written;
}

void IndexedStore::FollowLoop(std::chrono::milliseconds every) {
  constexpr auto kPruneEvery = std::chrono::seconds(10);
  auto nextPrune = std::chrono::steady_clock::now() + kPruneEvery;
  std::unique_lock stop(stopMutex_);
  while (!stopWake_.wait_for(stop, every, [this] { return stopping_; })) {
    stop.unlock();
    CatchUp();
    const auto now = std::chrono::steady_clock::now();
    if (now >= nextPrune) {
      nextPrune = now + kPruneEvery;
      marks_.emplace_back(now, lastChange_.load());
      int64_t through = 0;
      while (!marks_.empty() && now - marks_.front().first >= kKeepChanges) {
        through = marks_.front().second;
        marks_.pop_front();
      }
      if (through > 0) inner_->PruneChanges(through);
    }
    stop.lock();
  }
}

StoreStatus IndexedStore::Create(const UserInput& in, UserRecord& out) {
  StoreStatus s = Written(inner_->Create(in, out));
  if (s == StoreStatus::Ok) index_.RankOf(out.publicId, out.order);
  return s;
}

StoreStatus IndexedStore::CreateOnce(std::string_view idempotencyKey, const UserInput& in, UserRecord& out) {
  StoreStatus s = Written(inner_->CreateOnce(idempotencyKey, in, out));
  if (s == StoreStatus::Ok) index_.RankOf(out.publicId, out.order);
  return s;
}

StoreStatus IndexedStore::Update(std::string_view key, const UserInput& in, UserRecord& out) {
  StoreStatus s = Written(inner_->Update(key, in, out));
  if (s == StoreStatus::Ok) index_.RankOf(out.publicId, out.order);
  return s;
}

StoreStatus IndexedStore::ReadPage(int64_t offset, int limit, std::vector<UserRecord>& out, int64_t& total,
                                   bool verifiedOnly) {
  if (stale_) return StoreStatus::Failed;
  index_.ReadPage(offset, limit, verifiedOnly, out, total);
  return StoreStatus::Ok;
}

StoreStatus IndexedStore::Find(std::string_view key, UserRecord& out) {
  // Only the store knows keys (as hashes); the rank is the one pages show.
  StoreStatus s = inner_->Find(key, out);
  if (s == StoreStatus::Ok) index_.RankOf(out.publicId, out.order);
  return s;
}

StoreStatus IndexedStore::MarkVerified(std::string_view key, int32_t score) {
  return Written(inner_->MarkVerified(key, score));
}

StoreStatus IndexedStore::ClaimRun(std::string_view run, std::string_view publicId, bool& ours) {
  return inner_->ClaimRun(run, publicId, ours);
}

StoreStatus IndexedStore::Remove(std::string_view publicId) { return Written(inner_->Remove(publicId)); }

StoreStatus IndexedStore::RankOf(std::string_view publicId, int64_t& rank, bool verifiedOnly) {
  if (stale_) return StoreStatus::Failed;
  return index_.RankOf(publicId, rank, verifiedOnly) ? StoreStatus::Ok : StoreStatus::NotFound;
}

StoreStatus IndexedStore::Hide(std::string_view publicId, bool hidden) {
  // Hiding moves the record out of the board's table and back: the change log carries both.
  return Written(inner_->Hide(publicId, hidden));
}

void IndexedStore::SetPeriodClock(PeriodClock clock) {
  inner_->SetPeriodClock(clock);
  LeaderboardStore::SetPeriodClock(std::move(clock));
}

// Not in memory: the kept runs, and the boards by period and of the daily course, which the
// database ranks at the same cost by its own count trees.
StoreStatus IndexedStore::KeepRun(std::string_view publicId, const KeptRun& run) {
  return inner_->KeepRun(publicId, run);
}

StoreStatus IndexedStore::ReadRun(std::string_view publicId, KeptRun& out) { return inner_->ReadRun(publicId, out); }

StoreStatus IndexedStore::SetDailyScore(std::string_view day, std::string_view publicId, int32_t score) {
  return inner_->SetDailyScore(day, publicId, score);
}

StoreStatus IndexedStore::ReadDailyPage(std::string_view day, int64_t offset, int limit, std::vector<UserRecord>& out,
                                        int64_t& total) {
  return inner_->ReadDailyPage(day, offset, limit, out, total);
}

StoreStatus IndexedStore::DailyRankOf(std::string_view day, std::string_view publicId, int64_t& rank) {
  return inner_->DailyRankOf(day, publicId, rank);
}

StoreStatus IndexedStore::DropDailyBefore(std::string_view day) { return inner_->DropDailyBefore(day); }

StoreStatus IndexedStore::ReadPeriodPage(PeriodKind kind, int64_t start, int64_t offset, int limit,
                                         std::vector<UserRecord>& out, int64_t& total, bool verifiedOnly) {
  return inner_->ReadPeriodPage(kind, start, offset, limit, out, total, verifiedOnly);
}

StoreStatus IndexedStore::PeriodRankOf(PeriodKind kind, int64_t start, std::string_view publicId, int64_t& rank,
                                       bool verifiedOnly) {
  return inner_->PeriodRankOf(kind, start, publicId, rank, verifiedOnly);
}

bool IndexedStore::Healthy() {
  if (inner_->Healthy()) return true;
  stale_ = true;  // until the change log can be read again
  return false;
}

StoreStatus IndexedStore::ReadBoard(const std::function<void(BoardRow&)>& each, int64_t& lastChange) {
  return inner_->ReadBoard(each, lastChange);
}

StoreStatus IndexedStore::ReadChanges(int64_t after, size_t most, std::vector<BoardChange>& out,
                                      int64_t& prunedThrough) {
  return inner_->ReadChanges(after, most, out, prunedThrough);
}

StoreStatus IndexedStore::PruneChanges(int64_t through) { return inner_->PruneChanges(through); }

}  // namespace qf::leaderboard
