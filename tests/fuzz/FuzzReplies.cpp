// The leaderboard service's replies as the game reads them: a page of the board and the reply to a
// create. A reply is a record or a page, or it is nothing; every name it carries is shown safely.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/core/Utf8.h"
#include "profile/Table.h"
#include "profile/User.h"
#include "tests/fuzz/FuzzCheck.h"

using namespace game;  // the game's classes, under test

namespace {

bool IsBidiControl(uint32_t cp) { return (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069); }

// What a table cell shows: well-formed, no control characters, no direction changes leaking into
// the next cell, nothing invisible, within the cell's length; and showing it again changes nothing.
void CheckShown(const std::string& name) {
  const std::string shown = Cell::ShownName(name);
  size_t count = 0;
  for (size_t pos = 0; pos < shown.size(); ++count) {
    uint32_t cp = 0;
    const size_t len = qf::utf8::DecodeAt(std::string_view(shown).substr(pos), cp);
    FUZZ_CHECK(len > 0);
    FUZZ_CHECK(cp >= 0x20 && cp != 0x7F && !(cp >= 0x80 && cp < 0xA0));
    FUZZ_CHECK(!IsBidiControl(cp) && !qf::utf8::IsInvisible(cp));
    pos += len;
  }
  FUZZ_CHECK(count <= static_cast<size_t>(Cell::kNameLength));
  FUZZ_CHECK(Cell::ShownName(shown) == shown);
}

// The game sends records in the form it reads them.
void CheckRoundTrip(const User& user) {
  std::optional<User> again = User::Parse(user.ToJson());
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(again->_id == user._id && again->name == user.name);
  FUZZ_CHECK(again->score == user.score && again->order == user.order);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzQuietLog();
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // Names straight from the bytes too: a reply's strings are only as clean as the JSON reader.
  CheckShown(std::string(text.substr(0, 256)));

  if (std::optional<User> user = User::Parse(text)) {
    if (user->name) CheckShown(*user->name);
    CheckRoundTrip(*user);
  }
  if (std::optional<ServerRespons> page = ServerRespons::Parse(text)) {
    for (const User& user : page->data) {
      if (user.name) CheckShown(*user.name);
      CheckRoundTrip(user);
    }
  }
  return 0;
}
