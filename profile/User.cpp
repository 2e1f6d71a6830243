#include "profile/User.h"

#include <limits>

#include "platform/core/Utf8.h"

namespace game {

namespace {

// A reply as JSON. Its ill-formed bytes become U+FFFD first: JSON's own characters are ASCII, so
// only the text inside strings changes, and one bad name no longer costs the whole reply.
nlohmann::json ParseReply(std::string_view text) {
  return nlohmann::json::parse(qf::utf8::Repaired(text), nullptr, false);
}

// An absent key succeeds and leaves `into` untouched; null, a fraction or a string fails.
bool ReadInt(const nlohmann::json& j, const char* key, int& into) {
  auto it = j.find(key);
  if (it == j.end()) return true;
  // Tested first because the library counts unsigned values as integers too: 18446744073709551615
  // read as signed would turn into -1 and pass the range check below.
  if (it->is_number_unsigned()) {
    auto v = it->get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(std::numeric_limits<int>::max())) return false;
    into = static_cast<int>(v);
    return true;
  }
  if (!it->is_number_integer()) return false;
  auto v = it->get<std::int64_t>();
  if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max()) return false;
  into = static_cast<int>(v);
  return true;
}

// Null reads as unset, which mirrors what ToJson writes for an empty optional.
bool ReadString(const nlohmann::json& j, const char* key, std::optional<std::string>& into) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  into = it->get<std::string>();
  return true;
}

}  // namespace

std::string User::ToJson() const {
  nlohmann::ordered_json j;
  j["_id"] = _id ? nlohmann::ordered_json(*_id) : nlohmann::ordered_json(nullptr);
  j["name"] = name ? nlohmann::ordered_json(*name) : nlohmann::ordered_json(nullptr);
  j["score"] = score;
  j["order"] = order;
  // A stored name is not guaranteed to be UTF-8; never let it throw.
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::optional<User> User::FromJson(const nlohmann::json& j) {
  if (!j.is_object()) return std::nullopt;
  User u;
  if (!ReadString(j, "_id", u._id) || !ReadString(j, "name", u.name) || !ReadInt(j, "score", u.score) ||
      !ReadInt(j, "order", u.order)) {
    return std::nullopt;
  }
  // Newer than the record's four keys: a board that says nothing, or something else, proved nothing.
  if (auto v = j.find("verified"); v != j.end() && v->is_boolean()) u.verified = v->get<bool>();
  return u;
}

std::optional<User> User::Parse(std::string_view text) { return FromJson(ParseReply(text)); }

std::optional<ServerRespons> ServerRespons::Parse(std::string_view text) {
  nlohmann::json j = ParseReply(text);
  if (!j.is_object()) return std::nullopt;
  ServerRespons page;
  if (!ReadInt(j, "pageNumber", page.pageNumber) || !ReadInt(j, "pageSize", page.pageSize) ||
      !ReadInt(j, "totalPages", page.totalPages)) {
    return std::nullopt;
  }
  auto data = j.find("data");
  if (data == j.end() || !data->is_array()) return std::nullopt;
  for (const auto& entry : *data) {
    std::optional<User> u = User::FromJson(entry);
    if (!u) return std::nullopt;
    page.data.push_back(std::move(*u));
  }
  return page;
}

}  // namespace game
