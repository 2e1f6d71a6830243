/*
 * Turns request bodies into checked user input and records into JSON. ParseUserBody runs its
 * checks from the cheapest and most general to the particular: nesting depth, byte order mark,
 * syntax, repeated keys, field types, then the name and the score range. The first failure sets
 * the error text and ends the work. NameProblem relies on Utf8Length having accepted the text
 * before it decodes code points one by one.
 */
#include "server/UserRecord.h"

#include <limits>

#include <set>
#include <vector>

#include "platform/core/ReadLimits.h"
#include "platform/core/Utf8.h"

namespace qf::leaderboard {

using Json = nlohmann::json;

// Neither the secret key nor the verified flag is written here, so this form can go to anyone who
// reads a page.
nlohmann::ordered_json ToJson(const UserRecord& user) {
  nlohmann::ordered_json j;
  j["_id"] = user.publicId;
  j["name"] = user.name;
  j["score"] = user.score;
  j["order"] = user.order;
  return j;
}

nlohmann::ordered_json ToOwnerJson(const UserRecord& user) {
  nlohmann::ordered_json j = ToJson(user);
  // Assigning to a key that exists keeps its place, so "_id" stays first with the new value and
  // "publicId" is added at the end.
  j["_id"] = user.key;
  j["publicId"] = user.publicId;
  return j;
}

namespace {

// Decodes the code point at `i` of valid UTF-8 and moves past it.
uint32_t NextCodePoint(std::string_view text, size_t& i) {
  auto c = static_cast<unsigned char>(text[i]);
  size_t extra = c < 0x80 ? 0 : c < 0xE0 ? 1 : c < 0xF0 ? 2 : 3;
  // The mask keeps the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for one, two or three
  // further bytes. E2 82 AC gives 2, then 0x82, then 0x20AC.
  uint32_t cp = extra == 0 ? c : c & (0x3F >> extra);
  for (size_t k = 1; k <= extra; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
  i += extra + 1;
  return cp;
}

}  // namespace

std::string NameProblem(std::string_view name) {
  // Must come first: NextCodePoint reads the following bytes without a bounds check and counts on
  // whole, valid sequences.
  std::optional<size_t> length = Utf8Length(name);
  if (!length) return "\"name\" is not valid UTF-8";
  if (*length > kMaxNameCharacters) {
    return "\"name\" must be at most " + std::to_string(kMaxNameCharacters) + " characters";
  }
  for (size_t i = 0; i < name.size();) {
    uint32_t cp = NextCodePoint(name, i);
    if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) return "\"name\" must not contain control characters";
    if ((cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069)) {
      return "\"name\" must not contain bidirectional override or isolate characters";
    }
    if (qf::utf8::IsInvisible(cp)) {
      return "\"name\" must not contain invisible characters (zero-width, fillers, separators, tags, "
             "noncharacters)";
    }
  }
  // Empty is a player who has not chosen a name; blank is a row that shows no one.
  if (!name.empty() && !qf::utf8::ShowsSomething(name)) return "\"name\" must have a visible character";
  return {};
}

std::optional<UserInput> ParseUserBody(std::string_view body, std::string& error) {
  // Checked before parsing: the parser's work and the value's teardown grow with the depth.
  if (qf::NestedDeeperThan(body, kMaxJsonDepth)) {
    error = "the body nests deeper than " + std::to_string(kMaxJsonDepth) + " levels";
    return std::nullopt;
  }
  // The parser would skip it; JSON sent over the network has none.
  if (body.substr(0, 3) == "\xEF\xBB\xBF") {
    error = "the body must not begin with a byte order mark";
    return std::nullopt;
  }
  // No exceptions: a body that is not JSON (or not UTF-8) comes back discarded. A key given twice
  // would take its last value, where another reader of the same body may take the first.
  std::vector<std::set<std::string>> keys;
  std::optional<std::string> twice;
  Json j = Json::parse(
      body,
      [&](int, Json::parse_event_t event, Json& parsed) {
        // One set of keys for each object still open, innermost last. {"a":{"a":1}} passes because
        // the two keys lie in different sets; {"a":1,"a":2} is caught at the second insert. Only
        // the first repeated key is kept for the message.
        if (event == Json::parse_event_t::object_start) keys.emplace_back();
        if (event == Json::parse_event_t::object_end) keys.pop_back();
        if (event == Json::parse_event_t::key && !keys.empty() &&
            !keys.back().insert(parsed.get<std::string>()).second && !twice) {
          twice = parsed.get<std::string>();
        }
        return true;
      },
      false);
  if (j.is_discarded()) {
    // The parser reports both faults alike, so the body is scanned again to tell them apart.
    error = Utf8Length(body) ? "the body is not valid JSON" : "the body is not valid UTF-8";
    return std::nullopt;
  }
  if (twice) {
    error = "the body has the key " + Json(*twice).dump(-1, ' ', false, Json::error_handler_t::replace) + " twice";
    return std::nullopt;
  }
  if (!j.is_object()) {
    error = "the body must be a JSON object";
    return std::nullopt;
  }
  auto name = j.find("name");
  if (name == j.end() || !name->is_string()) {
    error = "\"name\" must be a string";
    return std::nullopt;
  }
  auto score = j.find("score");
  // True for signed and unsigned integers alike. 7.0 is refused, as is a number too large for 64
  // bits, because the parser stores both as floating point.
  if (score == j.end() || !score->is_number_integer()) {
    error = "\"score\" must be an integer";
    return std::nullopt;
  }
  // The server names records; "_id" and "order" are accepted only in the shape the game sends.
  if (auto id = j.find("_id"); id != j.end() && !id->is_null() && !id->is_string()) {
    error = "\"_id\" must be null or a string";
    return std::nullopt;
  }
  if (auto order = j.find("order"); order != j.end() && !order->is_number_integer()) {
    error = "\"order\" must be an integer";
    return std::nullopt;
  }

  UserInput in;
  in.name = name->get<std::string>();
  error = NameProblem(in.name);
  if (!error.empty()) return std::nullopt;
  // Read as unsigned first: 18446744073709551615 taken as int64_t would turn into -1 and be
  // reported as negative. The narrowing to int32_t comes only after the range check.
  if (score->is_number_unsigned()) {
    auto v = score->get<uint64_t>();
    if (v > static_cast<uint64_t>(kMaxScore)) {
      error = "\"score\" is too large";
      return std::nullopt;
    }
    in.score = static_cast<int32_t>(v);
  } else {
    auto v = score->get<int64_t>();
    if (v < kMinScore) {
      error = "\"score\" must not be negative";
      return std::nullopt;
    }
    if (v > kMaxScore) {
      error = "\"score\" is too large";
      return std::nullopt;
    }
    in.score = static_cast<int32_t>(v);
  }
  return in;
}

std::optional<size_t> Utf8Length(std::string_view text) {
  size_t count = 0;
  size_t i = 0;
  while (i < text.size()) {
    auto c = static_cast<unsigned char>(text[i]);
    size_t extra;
    uint32_t cp;
    if (c < 0x80) {
      extra = 0;
      cp = c;
    } else if ((c & 0xE0) == 0xC0) {
      extra = 1;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3;
      cp = c & 0x07;
    } else {
      return std::nullopt;
    }
    // A sequence cut off by the end of the text is refused before its missing bytes are read.
    if (text.size() - i <= extra) return std::nullopt;
    for (size_t k = 1; k <= extra; ++k) {
      auto cc = static_cast<unsigned char>(text[i + k]);
      if ((cc & 0xC0) != 0x80) return std::nullopt;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // The smallest value that needs each length, indexed by the count of further bytes. C0 80
    // decodes to 0, below 0x80, and is refused as overlong; ED A0 80 decodes to 0xD800, a
    // surrogate.
    static constexpr uint32_t kMinForLength[] = {0, 0x80, 0x800, 0x10000};
    if (cp < kMinForLength[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      return std::nullopt;
    }
    i += extra + 1;
    ++count;
  }
  return count;
}

// Uppercase digits are refused, so a key has one spelling only.
bool IsUserId(std::string_view id) {
  if (id.size() != 32) return false;
  for (char c : id) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace qf::leaderboard
