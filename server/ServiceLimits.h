#pragma once
// Every limit the service holds a request to, in one place: the defaults of ServiceConfig, the
// checks and `--help` all read them from here.

#include <cstddef>
#include <cstdint>
#include <limits>

namespace qf::leaderboard {

// The request line and the headers together (431 over it).
constexpr size_t kMaxHeadBytes = 8192;
// A body however it is sent: with a length, chunked or up to the end of the connection (413).
constexpr size_t kMaxBodyBytes = 4096;
// Arrays and objects inside one another; a User body needs one level (400 deeper).
constexpr int kMaxJsonDepth = 8;
// A name's length in code points (400 over it). An empty name is a player who has not chosen
// one yet: the game sends it so.
constexpr size_t kMaxNameCharacters = 32;
// Scores are whole numbers in this range (400 outside it).
constexpr int64_t kMinScore = 0;
constexpr int64_t kMaxScore = std::numeric_limits<int32_t>::max();

// Per-address rate limits, in requests a minute with a burst allowed at once (429 over them).
// A player creates a record about once, updates it after each run and reads a few pages in
// between; these leave room for a household behind one address.
struct RateLimit {
  double perMinute = 0;  // 0: no limit
  double burst = 0;      // tokens a quiet address starts with; at least 1 when limited
};
constexpr RateLimit kDefaultCreateLimit{10, 10};
constexpr RateLimit kDefaultUpdateLimit{60, 20};
constexpr RateLimit kDefaultReadLimit{600, 100};
// Connections: a new one or a kept-alive one may sit idle this long; a request, once begun, must be
// whole this long after its first byte (408 otherwise); at most so many open at once, in all and
// from one address (503 over either). A game holds one connection; an address leaves room for a
// household or a carrier's shared address.
constexpr int kIdleSeconds = 5;
constexpr int kRequestSeconds = 5;
constexpr size_t kMaxConnections = 4096;
constexpr size_t kMaxConnectionsPerAddress = 64;
// Bodies larger than a record's (recorded runs) gathered at once before they are whole, in bytes
// in all and from one address (503 over either).
constexpr size_t kLargeBodyBytes = size_t{64} << 20;
constexpr size_t kLargeBodyBytesPerAddress = size_t{16} << 20;

// Addresses tracked at once; past it the idlest are forgotten (they start afresh).
constexpr size_t kMaxTrackedAddresses = 100000;

}  // namespace qf::leaderboard
