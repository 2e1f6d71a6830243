/*
 * Keeps the ranked board in memory in four containers that have to agree: bySeq_ owns the entries,
 * byPublicId_ looks into their strings, and two trees hold one order key per record. The public
 * methods take mutex_, shared to read and exclusive to change, and the Locked helpers expect it
 * held exclusively. A page walks a tree and looks each key up in bySeq_, and a rank goes the other
 * way, from identifier to entry to key.
 */
#include "server/RankIndex.h"

#include <mutex>

namespace qf::leaderboard {

void RankIndex::PutLocked(BoardRow&& row) {
  // OrderKey packs both numbers into 64 bits, so one out of range would spill into the other's
  // half.
  if (row.seq < 0 || static_cast<uint64_t>(row.seq) > kMaxSeq || row.score < 0) return;  // the stores refuse these
  // The old entry goes first: its tree key comes from its old score and could not be found after
  // the change.
  EraseLocked(row.seq);
  auto [at, added] = bySeq_.try_emplace(row.seq);
  Entry& e = at->second;
  e.publicId = std::move(row.publicId);
  e.name = std::move(row.name);
  e.score = row.score;
  e.verified = row.verified;
  const uint64_t key = OrderKey(e.score, row.seq);
  all_.insert(key);
  if (e.verified) verified_.insert(key);
  byPublicId_[e.publicId] = row.seq;
}

void RankIndex::EraseLocked(int64_t seq) {
  auto at = bySeq_.find(seq);
  if (at == bySeq_.end()) return;
  const Entry& e = at->second;
  const uint64_t key = OrderKey(e.score, seq);
  all_.erase(key);
  if (e.verified) verified_.erase(key);
  // Before the entry itself, because this map's key looks into the entry's string.
  auto named = byPublicId_.find(e.publicId);
  if (named != byPublicId_.end() && named->second == seq) byPublicId_.erase(named);
  bySeq_.erase(at);
}

void RankIndex::Put(BoardRow row) {
  std::unique_lock lock(mutex_);
  PutLocked(std::move(row));
}

void RankIndex::Erase(int64_t seq) {
  std::unique_lock lock(mutex_);
  EraseLocked(seq);
}

void RankIndex::Apply(std::span<BoardChange> changes) {
  std::unique_lock lock(mutex_);
  for (BoardChange& c : changes) {
    if (c.gone) EraseLocked(c.seq);
    else PutLocked(std::move(c.row));
  }
}

void RankIndex::Clear() {
  std::unique_lock lock(mutex_);
  all_.clear();
  verified_.clear();
  // Cleared before bySeq_, whose strings its keys look into.
  byPublicId_.clear();
  bySeq_.clear();
}

void RankIndex::Swap(RankIndex& other) {
  // Locks both without deadlock, even when two threads swap the same pair in opposite order.
  std::scoped_lock lock(mutex_, other.mutex_);
  all_.swap(other.all_);
  verified_.swap(other.verified_);
  bySeq_.swap(other.bySeq_);
  byPublicId_.swap(other.byPublicId_);
}

int64_t RankIndex::Size(bool verifiedOnly) const {
  std::shared_lock lock(mutex_);
  return static_cast<int64_t>(verifiedOnly ? verified_.size() : all_.size());
}

void RankIndex::ReadPage(int64_t offset, int limit, bool verifiedOnly, std::vector<UserRecord>& out,
                         int64_t& total) const {
  out.clear();
  std::shared_lock lock(mutex_);
  const OrderTree& tree = verifiedOnly ? verified_ : all_;
  total = static_cast<int64_t>(tree.size());
  if (offset < 0 || offset >= total || limit <= 0) return;
  out.reserve(static_cast<size_t>(std::min<int64_t>(limit, total - offset)));
  auto it = tree.find_by_order(static_cast<size_t>(offset));
  for (int i = 0; i < limit && it != tree.end(); ++i, ++it) {
    const Entry& e = bySeq_.find(SeqOf(*it))->second;
    UserRecord& u = out.emplace_back();
    u.publicId = e.publicId;
    u.name = e.name;
    u.score = e.score;
    u.verified = e.verified;
    // Ranks start at 1: with offset 20 the first row gets 21.
    u.order = offset + i + 1;
  }
}

bool RankIndex::RankOf(std::string_view publicId, int64_t& rank, bool verifiedOnly) const {
  std::shared_lock lock(mutex_);
  auto named = byPublicId_.find(publicId);
  if (named == byPublicId_.end()) return false;
  const Entry& e = bySeq_.find(named->second)->second;
  if (verifiedOnly && !e.verified) return false;
  const OrderTree& tree = verifiedOnly ? verified_ : all_;
  // Counts the keys sorted before this one, the higher ranked, so the leader has 0 and rank 1.
  rank = static_cast<int64_t>(tree.order_of_key(OrderKey(e.score, named->second))) + 1;
  return true;
}

}  // namespace qf::leaderboard
