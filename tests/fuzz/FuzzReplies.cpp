// The leaderboard service's replies as the game takes them: the board's page fetch and the score
// uploads, in an engine with the real leaderboard screen and outbox, the HTTP client answering
// each exchange with a reply from the input instead of the network. A reply is a record or a page,
// or it is nothing; every name it carries is shown safely; what the game keeps of one has the
// service's form.
//
// An input is a list of replies, each a head line and a body, separated by a line "%%":
//   WHAT STATUS [NAME]
//   BODY
// WHAT says which exchange it ends, after doing what it names first: page (the board's fetch),
// first, prev, next, last, p0, p1, p2 (press that button), own (open the board on the player's
// page), create and update (queue an upload of NAME), outbox (the upload in flight, a retry). STATUS is the HTTP
// status, or "-" for a transport failure (the body is then the error).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "content/LeaderboardScreen.h"
#include "platform/core/CharConv.h"
#include "platform/core/Engine.h"
#include "platform/core/ProcessState.h"
#include "platform/core/SceneObject.h"
#include "platform/core/Utf8.h"
#include "platform/net/HttpClient.h"
#include "platform/net/UrlEncode.h"
#include "platform/store/SettingsStore.h"
#include "platform/ui/Text.h"
#include "profile/PlayerRecord.h"
#include "profile/ScoreOutbox.h"
#include "profile/Table.h"
#include "profile/User.h"
#include "tests/fuzz/FuzzCheck.h"

using namespace game;  // the game's classes, under test

namespace {

constexpr const char* kBase = "http://board.test";
constexpr size_t kMostReplies = 24;

bool IsBidiControl(uint32_t cp) { return (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069); }

// What a table cell shows: well-formed, no control characters, no direction changes leaking into
// the next cell, nothing invisible, within the cell's length; and showing it again changes nothing.
void CheckShown(const std::string& shown) {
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

// The readers alone, on one body.
void CheckParsed(std::string_view body) {
  // Names straight from the bytes too: a reply's strings are only as clean as the JSON reader.
  CheckShown(Cell::ShownName(body.substr(0, 256)));
  if (std::optional<User> user = User::Parse(body)) {
    if (user->name) CheckShown(Cell::ShownName(*user->name));
    CheckRoundTrip(*user);
  }
  if (std::optional<ServerRespons> page = ServerRespons::Parse(body)) {
    for (const User& user : page->data) {
      if (user.name) CheckShown(Cell::ShownName(*user.name));
      CheckRoundTrip(user);
    }
  }
}

struct Reply {
  std::string what;
  qf::HttpReply reply;
  std::string name;
};

std::vector<Reply> Split(std::string_view input) {
  std::vector<Reply> replies;
  while (!input.empty() && replies.size() < kMostReplies) {
    size_t end = input.find("\n%%\n");
    std::string_view part = input.substr(0, end);
    input = end == std::string_view::npos ? std::string_view() : input.substr(end + 4);
    const size_t nl = part.find('\n');
    std::string_view head = part.substr(0, nl);
    const std::string_view body = nl == std::string_view::npos ? std::string_view() : part.substr(nl + 1);
    auto word = [&head] {
      const size_t space = head.find(' ');
      std::string_view w = head.substr(0, space);
      head = space == std::string_view::npos ? std::string_view() : head.substr(space + 1);
      return w;
    };
    Reply r;
    r.what = word();
    const std::string_view status = word();
    r.name = head;
    if (status == "-") {
      r.reply.error = body;
    } else {
      r.reply.status = qf::ParseWhole<int>(status).value_or(200);
      r.reply.body = body;
    }
    replies.push_back(std::move(r));
  }
  return replies;
}

// The board's address for a page, as the table asks for it.
std::string PageUrl(const Table& table) {
  return table.url() + (table.currentPageNumber == 1 ? "" : "?pageNumber=" + std::to_string(table.currentPageNumber));
}

// Frames until `waits`, as long as the longest retry wait at most: an exchange retried after a
// failure starts only then.
template <typename Waits>
void FramesUntil(qf::Engine& engine, Waits waits) {
  for (int i = 0; i < 200 && !waits(); ++i) engine.RunFrame(1.0 / 3);
}

void CheckShownRows(const Table& table) {
  for (const qf::Ref<Cell>& ref : table.cells) {
    const Cell* cell = ref.Get();
    if (!cell || !cell->Object().ActiveSelf()) continue;
    if (const qf::Text* name = cell->nameText.Get()) CheckShown(name->GetText());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzQuietLog();
  const std::vector<Reply> replies = Split(std::string_view(reinterpret_cast<const char*>(data), size));
  for (const Reply& r : replies) CheckParsed(r.reply.body);

  qf::ProcessState::Reset();
  qf::SettingsStore store;  // in memory
  qf::SettingsStore::SetCurrent(&store);
  {
    qf::HttpClient http;
    http.ReplayAnswers();
    ScoreOutbox outbox;  // outlives the engine, as in the program
    outbox.baseUrl = kBase;
    qf::Engine engine;
    engine.AddSystem(&http);
    outbox.Start(engine);
    LeaderboardScreen board = BuildLeaderboardScreen(engine, engine.CreateObject("Canvas"));
    Table& table = *board.table;
    table.baseUrl = kBase;
    table.GoToFirstPagePressed();
    engine.RunFrame(1.0 / 60);

    int score = 0;
    for (const Reply& r : replies) {
      const std::string& what = r.what;
      if (what == "first") table.GoToFirstPagePressed();
      else if (what == "prev") table.PreviousPagePressed();
      else if (what == "next") table.NextPagePressed();
      else if (what == "last") table.GoToLastPagePressed();
      else if (what.size() == 2 && what[0] == 'p' && what[1] >= '0' && what[1] <= '2')
        table.PageButtonPressed(what[1] - '0');
      else if (what == "own") table.OpenOnPlayer();
      else if (what == "create") outbox.Queue(ScoreOutbox::Kind::Create, r.name, ++score);
      else if (what == "update") outbox.Queue(ScoreOutbox::Kind::Update, r.name, ++score);
      engine.RunFrame(1.0 / 60);
      if (what == "create" || what == "update" || what == "outbox") {
        if (outbox.Pending() || outbox.PendingRun()) FramesUntil(engine, [&] { return outbox.Sending(); });
        // One upload is in flight at a time; the answers that meet no exchange are left out.
        http.Answer("POST", std::string(kBase) + "/users", r.reply);
        http.Answer("PUT", std::string(kBase) + "/users/(hidden)", r.reply);
        http.Answer("PUT", std::string(kBase) + "/users/(hidden)/run", r.reply);
      } else {
        // Whatever waits besides the upload is the table's fetch.
        FramesUntil(engine, [&] { return http.ReplayWaitingCount() > (outbox.Sending() ? 1 : 0); });
        // A page by its number, or the player's own; the one the table does not wait for is left out.
        http.Answer("GET", PageUrl(table), r.reply);
        const std::string own = PlayerRecord::PublicID();
        if (!own.empty()) http.Answer("GET", table.url() + "/around/" + qf::EncodePathSegment(own), r.reply);
      }
      engine.RunFrame(1.0 / 60);
      engine.RunFrame(1.0 / 60);

      // What the game keeps of a reply has the service's form.
      const std::string id = PlayerRecord::ID();
      FUZZ_CHECK(id.empty() || PlayerRecord::IsRecordId(id));
      const std::string publicId = PlayerRecord::PublicID();
      FUZZ_CHECK(publicId.empty() || PlayerRecord::IsRecordId(publicId));
      if (const auto& pending = outbox.Pending()) {
        const std::string& key = pending->key;
        FUZZ_CHECK(key.empty() || (key.size() == 32 && key.find_first_not_of("0123456789abcdef") == std::string::npos));
      }
      CheckShownRows(table);
    }
    engine.RemoveSystem(&http);
  }
  qf::SettingsStore::SetCurrent(nullptr);
  return 0;
}
