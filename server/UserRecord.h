#pragma once
// A leaderboard record and its JSON form: {"_id":"…","name":"abc","score":7,"order":1}, keys in
// that order. The game writes the same form with "_id" null and "order" 0. In a listing "_id" is
// the public identifier; in the replies to a create or an update, which go to the record's owner,
// it is the record's key and "publicId" follows.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "server/ServiceLimits.h"

namespace qf::leaderboard {

struct UserRecord {
  std::string key;       // 32 lowercase hex digits, 128 random bits; set only for the owner's replies
  std::string publicId;  // 16 lowercase hex digits
  std::string name;
  int32_t score = 0;
  int64_t order = 0;  // rank on the board, 1 for the best
  bool verified = false;  // the score was proved by replaying the run that made it
};

// The listed form: "_id" is the public identifier.
nlohmann::ordered_json ToJson(const UserRecord& user);
// The owner's form: "_id" is the key (what the game keeps and updates with), then "publicId".
nlohmann::ordered_json ToOwnerJson(const UserRecord& user);

// What a create or an update may set.
struct UserInput {
  std::string name;
  int32_t score = 0;
};

// Reads a request body as a User. On failure, `error` says what is wrong, for the client.
// Refused: JSON nested deeper than kMaxJsonDepth, a name outside the rules of NameProblem, a score
// that is not a whole number from kMinScore to kMaxScore.
std::optional<UserInput> ParseUserBody(std::string_view body, std::string& error);

// The number of code points, or none when `text` is not valid UTF-8 (overlong forms, surrogates
// and values past U+10FFFF count as invalid).
std::optional<size_t> Utf8Length(std::string_view text);

// Why `name` (valid UTF-8 or not) cannot be a player's name, or empty when it can: at most 32 code
// points of valid UTF-8 with no control characters (C0, DEL, C1) and no bidirectional embedding,
// override or isolate controls, which would let a name reorder the text shown after it.
std::string NameProblem(std::string_view name);


// Whether `id` has the form of a record key.
bool IsUserId(std::string_view id);

}  // namespace qf::leaderboard
