/*
 * Limits requests per address with token buckets that are refilled only when looked at, so no
 * timer runs. Take turns the address into a key, picks a shard by the key's hash and, under that
 * shard's lock alone, refills and spends. MakeRoom runs with that lock held, when a new address
 * meets a full shard.
 */
#include "server/RateLimiter.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>

namespace qf::leaderboard {

// The order create, update, read must match Kind, whose value indexes limits_. The cap is split
// over the shards, with at least one address each: 100 addresses give 6 per shard. A burst below 1
// is raised, since such a bucket could never hold a whole token.
RateLimiter::RateLimiter(RateLimit create, RateLimit update, RateLimit read, size_t maxAddresses)
    : limits_{create, update, read}, maxPerShard_(std::max<size_t>(1, maxAddresses / kShards)) {
  for (RateLimit& l : limits_) {
    if (l.perMinute < 0) l.perMinute = 0;
    l.burst = std::max(1.0, l.burst);
  }
}

double RateLimiter::Refilled(const Bucket& b, size_t kind, Clock::time_point now) const {
  const RateLimit& l = limits_[kind];
  double elapsed = std::chrono::duration<double>(now - b.at).count();
  // At 30 a minute and burst 5, 1 token and 4 seconds give 3; a `now` before b.at adds nothing.
  return std::min(l.burst, b.tokens + std::max(0.0, elapsed) * l.perMinute / 60);
}

bool RateLimiter::Idle(const Entry& e, Clock::time_point now) const {
  for (size_t k = 0; k < limits_.size(); ++k) {
    if (limits_[k].perMinute > 0 && Refilled(e.buckets[k], k, now) < limits_[k].burst) return false;
  }
  return true;
}

void RateLimiter::MakeRoom(Shard& shard, Clock::time_point now) {
  std::erase_if(shard.entries, [&](const auto& kv) { return Idle(kv.second, now); });
  if (shard.entries.size() < maxPerShard_) return;
  // Many busy addresses at once: the one heard from longest ago starts afresh. That lets it
  // through sooner than it should be, which beats running out of memory.
  auto oldest = std::min_element(shard.entries.begin(), shard.entries.end(),
                                 [](const auto& a, const auto& b) { return a.second.lastSeen < b.second.lastSeen; });
  shard.entries.erase(oldest);
}

int RateLimiter::Take(Kind kind, std::string_view address, Clock::time_point now) {
  const auto k = static_cast<size_t>(kind);
  const RateLimit& l = limits_[k];
  if (l.perMinute <= 0) return 0;
  std::string key = AddressKey(address);
  Shard& shard = shards_[std::hash<std::string>{}(key) % kShards];
  std::lock_guard lock(shard.mutex);
  auto it = shard.entries.find(key);
  if (it == shard.entries.end()) {
    if (shard.entries.size() >= maxPerShard_) MakeRoom(shard, now);
    Entry fresh;
    for (size_t i = 0; i < fresh.buckets.size(); ++i) fresh.buckets[i] = {limits_[i].burst, now};
    it = shard.entries.emplace(std::move(key), fresh).first;
  }
  Entry& e = it->second;
  e.lastSeen = now;
  Bucket& b = e.buckets[k];
  b.tokens = Refilled(b, k, now);
  b.at = now;
  if (b.tokens >= 1) {
    b.tokens -= 1;
    return 0;
  }
  // With 0.25 tokens at 30 a minute the wait is 1.5 seconds, answered as 2.
  double wait = (1 - b.tokens) * 60 / l.perMinute;
  return std::max(1, static_cast<int>(std::ceil(wait)));
}

size_t RateLimiter::Tracked() const {
  size_t n = 0;
  for (const Shard& s : shards_) {
    std::lock_guard lock(s.mutex);
    n += s.entries.size();
  }
  return n;
}

std::string RateLimiter::AddressKey(std::string_view address) {
  std::string text(address);
  in6_addr a6{};
  if (inet_pton(AF_INET6, text.c_str(), &a6) != 1) return text;
  static constexpr unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  char out[INET6_ADDRSTRLEN] = "";
  if (std::memcmp(a6.s6_addr, kMapped, sizeof kMapped) == 0) {
    inet_ntop(AF_INET, a6.s6_addr + 12, out, sizeof out);
    return out;
  }
  // Clearing the lower 64 bits gives every address of one /64 the same text, however it was
  // written.
  std::memset(a6.s6_addr + 8, 0, 8);
  inet_ntop(AF_INET6, &a6, out, sizeof out);
  return std::string(out) + "/64";
}

}  // namespace qf::leaderboard
