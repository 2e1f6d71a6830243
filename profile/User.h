#pragma once
// One leaderboard record as the game and the service exchange it, and a page of them.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace game {

struct User {
  std::optional<std::string> _id;  // unset until the service names the record
  std::optional<std::string> name;
  int score = 0;
  int order = 0;  // the rank; the game never sets it
  bool verified = false;  // a page's: the board replayed the run that made the score (never sent)

  User() = default;
  User(std::string n, int s) : name(std::move(n)), score(s) {}

  // Compact, keys in the order "_id", "name", "score", "order"; unset strings as null.
  std::string ToJson() const;
  // Reads a record: unknown keys are skipped, missing ones keep their defaults. Anything that is
  // not an object, or a key of the wrong type, is not a record.
  static std::optional<User> FromJson(const nlohmann::json& j);
  static std::optional<User> Parse(std::string_view text);
};

// One page of the board as the service answers it.
struct ServerRespons {
  int pageNumber = 0;
  int pageSize = 0;  // the rows a page of the service holds; 0 when the reply does not say
  std::vector<User> data;
  int totalPages = 0;

  // A page needs a "data" array of records; the numbers, when present, must be 32-bit integers.
  static std::optional<ServerRespons> Parse(std::string_view text);
};

}  // namespace game
