#pragma once
// The board in memory, in rank order: score highest first, then age (oldest first), the same
// order the stores keep. Pages, the rank of a record and the count come from two order-statistic
// trees (one over every record, one over verified scores alone) in O(log n), so a page deep in a
// board of millions costs what its first page does. Many readers at once, one writer at a time.
//
// It holds no key and nothing durable: IndexedStore.h fills it from a store and keeps it.

#include <cstdint>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <ext/pb_ds/assoc_container.hpp>
#include <ext/pb_ds/tree_policy.hpp>

#include "server/LeaderboardStore.h"

namespace qf::leaderboard {

class RankIndex {
 public:
  // Sets the record numbered `row.seq` (adds it, or replaces what was kept under that number).
  void Put(BoardRow row);
  // Takes the records numbered so out; one that is not kept is no error.
  void Erase(int64_t seq);
  // A batch of changes under one lock: readers see all of it or none.
  void Apply(std::span<BoardChange> changes);
  void Clear();
  // Takes the records of `other` in one step, and leaves it this one's.
  void Swap(RankIndex& other);

  int64_t Size(bool verifiedOnly) const;
  // Up to `limit` records after `offset` others, ranked (`order` set, no key), and the count.
  void ReadPage(int64_t offset, int limit, bool verifiedOnly, std::vector<UserRecord>& out, int64_t& total) const;
  // The rank on the whole board of the record listed as `publicId`; false when none is.
  // `verifiedOnly`: its rank among verified scores; false when its score is not verified.
  bool RankOf(std::string_view publicId, int64_t& rank, bool verifiedOnly = false) const;

 private:
  struct Entry {
    std::string publicId;
    std::string name;
    int32_t score = 0;
    bool verified = false;
  };
  // One number per record in rank order, as the stores' rank counts have it: a higher number
  // ranks higher, equal scores by age (the record number, below 2^32).
  static constexpr uint64_t kMaxSeq = 0xFFFFFFFF;
  static uint64_t OrderKey(int32_t score, int64_t seq) {
    return (static_cast<uint64_t>(score) << 32) | (kMaxSeq - static_cast<uint64_t>(seq));
  }
  static int64_t SeqOf(uint64_t key) { return static_cast<int64_t>(kMaxSeq - (key & kMaxSeq)); }
  using OrderTree = __gnu_pbds::tree<uint64_t, __gnu_pbds::null_type, std::greater<uint64_t>, __gnu_pbds::rb_tree_tag,
                                     __gnu_pbds::tree_order_statistics_node_update>;

  void PutLocked(BoardRow&& row);
  void EraseLocked(int64_t seq);

  mutable std::shared_mutex mutex_;
  OrderTree all_, verified_;
  std::unordered_map<int64_t, Entry> bySeq_;
  // Into the entries' own strings: map nodes never move.
  std::unordered_map<std::string_view, int64_t> byPublicId_;
};

}  // namespace qf::leaderboard
