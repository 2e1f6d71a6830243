#pragma once
// Per-address token buckets, one for each kind of request: a bucket holds up to `burst` tokens,
// gains `perMinute` a minute, and each request takes one; a request that finds none is refused
// with the seconds until the next. Memory is bounded: an address whose buckets have refilled is
// the same as one never seen and is dropped, and past the cap the longest-idle addresses go.
// Safe from many threads (the table is split in shards, each with its own lock).

#include <array>
#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "server/ServiceLimits.h"

namespace qf::leaderboard {

class RateLimiter {
 public:
  using Clock = std::chrono::steady_clock;
  enum class Kind { Create, Update, Read };

  RateLimiter(RateLimit create, RateLimit update, RateLimit read, size_t maxAddresses = kMaxTrackedAddresses);

  // Takes a token of `kind` for `address`: 0 when there was one, else the whole seconds (at least
  // 1) until there is.
  int Take(Kind kind, std::string_view address, Clock::time_point now = Clock::now());
  bool Limits(Kind kind) const { return limits_[static_cast<size_t>(kind)].perMinute > 0; }
  size_t Tracked() const;

  // The key an address is counted under: an IPv4 address as it is (also when mapped into IPv6),
  // an IPv6 address by its /64, which is what one subscriber is usually given.
  static std::string AddressKey(std::string_view address);

 private:
  struct Bucket {
    double tokens = 0;
    Clock::time_point at;
  };
  struct Entry {
    std::array<Bucket, 3> buckets;
    Clock::time_point lastSeen;
  };
  struct Shard {
    mutable std::mutex mutex;
    std::unordered_map<std::string, Entry> entries;
  };
  static constexpr size_t kShards = 16;

  double Refilled(const Bucket& b, size_t kind, Clock::time_point now) const;
  bool Idle(const Entry& e, Clock::time_point now) const;
  void MakeRoom(Shard& shard, Clock::time_point now);

  std::array<RateLimit, 3> limits_;
  size_t maxPerShard_;
  std::array<Shard, kShards> shards_;
};

}  // namespace qf::leaderboard
