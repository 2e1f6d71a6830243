#pragma once
// The secrets of the board. A record's key (what the game stores as "ID" and sends on update) is
// answered once and kept only as a SHA-256 hash; listings show a separate public identifier. A
// create repeated under an Idempotency-Key must answer the same key again, so the key is kept
// sealed under a pad drawn from the idempotency key, which only the client holds: the database
// alone gives back neither the key nor the idempotency key.

#include <optional>
#include <string>
#include <string_view>

namespace qf::leaderboard {

// `bytes` random bytes from the kernel as lowercase hex; false when none can be had.
bool RandomHex(size_t bytes, std::string& out);

// A fresh record key: 32 hex digits, 128 random bits.
bool NewRecordKey(std::string& out);
// A fresh public identifier: 16 hex digits, so that no listed string even has a key's form.
bool NewPublicId(std::string& out);

// The stored form of a record key (32 raw bytes).
std::string KeyHash(std::string_view key);
// The stored form of an idempotency key (32 raw bytes), never equal to a KeyHash of the same text.
std::string CreateKeyHash(std::string_view idempotencyKey);

// The form an operator's token is compared in (32 raw bytes; empty only when out of memory).
std::string AdminTokenHash(std::string_view token);

// `key` (32 lowercase hex digits, as IsUserId checks) sealed under `idempotencyKey`, 16 raw bytes; Unseal undoes it, or gives
// none when `sealed` is not of that size.
std::string Seal(std::string_view key, std::string_view idempotencyKey);
std::optional<std::string> Unseal(std::string_view sealed, std::string_view idempotencyKey);

}  // namespace qf::leaderboard
