// The leaderboard service in process: create, update, paging and ranking, every refusal, hostile
// names, concurrent clients, restarts, creates repeated under a key, and its log.


#include <algorithm>
#include <atomic>
#include <set>

#include "server/SqliteStore.h"
#include "tests/server/ServerFixture.h"

namespace qf::leaderboard::test {
namespace {

// Drives a running leaderboard service over HTTP and judges it by its replies, by the board read
// back afterwards, and by the collected store errors and log lines. Most tests go through the
// fixture's client. Those needing malformed bytes write them to the port themselves, and those
// about concurrency open one client per thread. Tests that edit the database directly or read the
// log stop the service first, and start it again if they go on to send requests. Most tests run on
// both SQLite and PostgreSQL; two that measure the SQLite file itself do not.
std::string Target(const std::string& id) { return "/users/" + id; }

TEST_P(BoardServiceTest, CreateAnswers201WithTheNewRecord) {
  Answer a = Post(R"({"_id":null,"name":"abc","score":7,"order":0})");  // exactly as the game sends
  ASSERT_EQ(a.status, 201) << a.body;
  EXPECT_EQ(a.contentType, "application/json");
  // "_id" is the key (32 lowercase hex digits) the game keeps; "publicId" is what the board shows.
  std::string id = a.json.value("_id", "");
  std::string publicId = a.json.value("publicId", "");
  EXPECT_TRUE(IsUserId(id)) << id;
  EXPECT_EQ(publicId.size(), 16u);
  // Compared as text, not as parsed JSON, so the order of the members and the absence of spaces
  // are part of what is checked. The rank is 1 because the board was empty before this create.
  EXPECT_EQ(a.body, R"({"_id":")" + id + R"(","name":"abc","score":7,"order":1,"publicId":")" + publicId + R"("})");
  // The board lists the public identifier under "_id", while the create reply uses "_id" for the
  // key. Mixing the two up would hand every reader of the board the means to update a record.
  EXPECT_EQ(Board().at(0)["_id"], publicId);

  // Another record: a fresh identifier, ranked among the others; "_id" and "order" sent are ignored.
  Answer b = Post(R"({"_id":"mine","name":"b","score":9,"order":5})");
  ASSERT_EQ(b.status, 201) << b.body;
  EXPECT_NE(b.json["_id"], "mine");
  EXPECT_NE(b.json["_id"], a.json["_id"]);
  // Score 9 beats the earlier 7, so the newer record ranks first. The 5 sent as "order" would show
  // up here if the service took it over.
  EXPECT_EQ(b.json["order"], 1);
  EXPECT_EQ(Board().size(), 2u);
}

TEST_P(BoardServiceTest, UpdateSetsTheNameAndKeepsTheHigherScore) {
  struct Case {
    int stored, sent, kept;
  };
  // The four cases are lower, higher, equal and zero. Stored 10 and sent 5 must answer 10, yet the
  // name still changes, so a lower score does not make the update a failure. Each case makes its
  // own record, and the checks rest on the reply alone, so records left by earlier cases do not
  // matter.
  for (Case c : {Case{10, 5, 10}, Case{10, 15, 15}, Case{10, 10, 10}, Case{0, 0, 0}}) {
    std::string id = Create("before", c.stored);
    Answer a = Put(Target(id), UserBody("after", c.sent));
    ASSERT_EQ(a.status, 200) << a.body;
    EXPECT_EQ(a.json["_id"], id);
    EXPECT_EQ(a.json["name"], "after");
    EXPECT_EQ(a.json["score"], c.kept) << c.stored << " then " << c.sent;
  }
}

TEST_P(BoardServiceTest, UpdateOfAnUnknownOrMalformedIdentifierIs404) {
  std::string id = Create("someone", 3);
  std::string upper = id;
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  // Besides an unknown identifier of the right form, these are near misses of a real one: upper
  // case, one digit short, one digit long, and followed by an encoded NUL, which would match if
  // the text were cut at the NUL. The other encoded targets decode to ".." and to a quote followed
  // by SQL.
  for (const std::string& target :
       {Target(std::string(32, '0')), Target(upper), Target(id.substr(1)), Target(id + "0"),
        Target("%2E%2E"), Target("x%27%3B%20DROP%20TABLE%20users%3B--"), Target(id + "%00")}) {
    Answer a = Put(target, UserBody("intruder", 99));
    EXPECT_EQ(a.status, 404) << target;
    EXPECT_TRUE(a.json.contains("error")) << target;
  }
  // The one real record must be as it was: a near miss that matched would have renamed it to
  // "intruder" and raised it to 99, and a 404 that still inserted would show as a second row.
  auto board = Board();
  ASSERT_EQ(board.size(), 1u);
  EXPECT_EQ(board[0]["name"], "someone");
  EXPECT_EQ(board[0]["score"], 3);
}

TEST_P(BoardServiceTest, PagesRankByScoreThenAgeWithOrderAsTheRank) {
  // 23 users with ties: scores 0..7 cycling, so each score is shared by up to three users.
  std::vector<std::pair<std::string, int>> created;
  // Of 23 users, scores 0 to 6 go to three each and 7 goes to two, u7 and u15. With "late" added
  // below there are 24 records, which fill two pages of 10 and leave 4 on a third.
  for (int i = 0; i < 23; ++i) {
    std::string name = "u" + std::to_string(i);
    Create(name, i % 8);
    created.emplace_back(name, i % 8);
  }
  // Raising an old user's score moves it but keeps its age among its new equals.
  std::string lateId = Create("late", 1);
  created.emplace_back("late", 1);
  Answer up = Put(Target(lateId), UserBody("late", 7));
  ASSERT_EQ(up.status, 200);
  // The score is changed while "late" is still the last element, before the sort moves it. The
  // sort must be stable: the list is in creation order, so equal scores stay oldest first, which
  // is the order the board is expected to have.
  created.back().second = 7;
  std::stable_sort(created.begin(), created.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });

  Answer first = Get("/users");
  ASSERT_EQ(first.status, 200);
  EXPECT_EQ(first.body, Get("/users?pageNumber=1").body);  // no query is page 1
  // Keys in this order, compact.
  EXPECT_EQ(first.body.rfind(R"({"pageNumber":1,"pageSize":10,"data":[{"_id":)", 0), 0u) << first.body;
  EXPECT_TRUE(first.body.ends_with(R"(}],"totalPages":3})")) << first.body;
  auto late = std::find_if(created.begin(), created.end(), [](auto& u) { return u.first == "late"; });
  // The position in the sorted list plus one is the expected rank. u7 and u15 have 7 and are
  // older, so "late" comes third.
  EXPECT_EQ(up.json["order"], late - created.begin() + 1);  // behind the older users with 7

  std::vector<nlohmann::json> board;
  for (int page = 1; page <= 4; ++page) {
    Answer a = Get("/users?pageNumber=" + std::to_string(page));
    ASSERT_EQ(a.status, 200);
    EXPECT_EQ(a.json["pageNumber"], page);
    EXPECT_EQ(a.json["totalPages"], 3);
    // Page 4 lies one past the end and must still answer 200 with no rows and the same total of 3,
    // rather than an error.
    EXPECT_EQ(a.json["data"].size(), page <= 2 ? 10u : page == 3 ? 4u : 0u) << page;
    for (auto& u : a.json["data"]) board.push_back(u);
  }
  ASSERT_EQ(board.size(), created.size());
  for (size_t i = 0; i < board.size(); ++i) {
    EXPECT_EQ(board[i]["name"], created[i].first) << i;
    EXPECT_EQ(board[i]["score"], created[i].second) << i;
    EXPECT_EQ(board[i]["order"], static_cast<int>(i) + 1);
  }
  // Each player's own page, with their rank: what opens the board on their row, ties and all.
  for (size_t i : {size_t{0}, size_t{9}, size_t{10}, size_t{17}, board.size() - 1}) {
    // The indices sit on page edges: 9 is the last row of page 1 (9 / 10 + 1 = 1), 10 the first
    // row of page 2 (10 / 10 + 1 = 2), and the final one, 23, is row 3 of the short page 3. An
    // off-by-one in turning a rank into a page would show at 9 or 10.
    SCOPED_TRACE(i);
    const std::string id = board[i]["_id"];
    Answer around = Get("/users/around/" + id);
    ASSERT_EQ(around.status, 200) << around.body;
    EXPECT_EQ(around.json["rank"], static_cast<int>(i) + 1);
    EXPECT_EQ(around.json["pageNumber"], static_cast<int>(i) / 10 + 1);
    EXPECT_EQ(around.json["totalPages"], 3);
    EXPECT_EQ(around.json["data"][i % 10]["_id"], id);
    EXPECT_EQ(around.json["data"][i % 10]["order"], static_cast<int>(i) + 1);
  }
  struct Refused {
    std::string target;
    int status;
  };
  // The same existing identifier gets 404 with verified=1, as it has no place on that board, and
  // 400 with verified=2, as that is no accepted value. A 404 thus means "not on this board" and a
  // 400 means "badly asked".
  const Refused refused[] = {{"/users/around/0123456789abcdef", 404},
                             {"/users/around/" + std::string(65, 'a'), 404},
                             {"/users/around/" + lateId, 404},  // a key is not a public identifier
                             // Not verified: not on the board of verified scores.
                             {"/users/around/" + board[0]["_id"].get<std::string>() + "?verified=1", 404},
                             {"/users/around/" + board[0]["_id"].get<std::string>() + "?verified=2", 400},
                             {"/users/around/", 404}};
  for (const Refused& r : refused) EXPECT_EQ(Get(r.target).status, r.status) << r.target;
  EXPECT_EQ(Post(UserBody("x", 1), "/users/around/" + board[0]["_id"].get<std::string>()).status, 405);
}

TEST_P(BoardServiceTest, EmptyBoardHasOneEmptyPage) {
  Answer a = Get("/users");
  ASSERT_EQ(a.status, 200);
  EXPECT_EQ(a.body, R"({"pageNumber":1,"pageSize":10,"data":[],"totalPages":1})");
  // This is the highest page number accepted. The rows before it number 2147483646 * 10 =
  // 21474836460, which does not fit in 32 bits, so an offset computed in 32 bits would wrap and
  // could land back on real rows.
  EXPECT_EQ(Get("/users?pageNumber=2147483647").json["data"].size(), 0u);  // far past the end
}

TEST_P(BoardServiceTest, BadInputGetsAJsonErrorAndChangesNothing) {
  std::string id = Create("keeper", 5);
  const std::string longName(33, 'n');
  std::string emoji33;
  // Each repeat is one character of four bytes, so this makes 33 characters in 132 bytes. Like
  // longName, it is one character past the 32 that HostileNamesRoundTripUnchanged shows to be
  // accepted.
  for (int i = 0; i < 33; ++i) emoji33 += "\xF0\x9F\x98\x80";
  struct Case {
    const char* method;
    std::string target;
    std::string body;
    int status;
  };
  // Several cases sit right at a boundary. Score and page number 2147483648 are one past the
  // largest signed 32-bit value; 1e3 is a whole number but not written as an integer; %2B2 decodes
  // to "+2", so a sign is refused. The body padded with 4096 spaces holds valid JSON and is
  // refused for its size, hence 413 and not 400. Unknown paths give 404, and known paths under the
  // wrong method give 405.
  const Case cases[] = {
      {"POST", "/users", "", 400},
      {"POST", "/users", "{", 400},
      {"POST", "/users", "not json", 400},
      {"POST", "/users", "[1,2]", 400},
      {"POST", "/users", "\"abc\"", 400},
      {"POST", "/users", R"({"score":1})", 400},
      {"POST", "/users", R"({"name":"a"})", 400},
      {"POST", "/users", R"({"name":null,"score":1})", 400},
      {"POST", "/users", R"({"name":7,"score":1})", 400},
      {"POST", "/users", R"({"name":"a","score":"1"})", 400},
      {"POST", "/users", R"({"name":"a","score":1.5})", 400},
      {"POST", "/users", R"({"name":"a","score":true})", 400},
      {"POST", "/users", R"({"name":"a","score":-1})", 400},
      {"POST", "/users", R"({"name":"a","score":2147483648})", 400},
      {"POST", "/users", R"({"name":"a","score":1e3})", 400},
      {"POST", "/users", R"({"_id":5,"name":"a","score":1})", 400},
      {"POST", "/users", R"({"name":"a","score":1,"order":"x"})", 400},
      {"POST", "/users", R"({"name":")" + longName + R"(","score":1})", 400},
      {"POST", "/users", R"({"name":")" + emoji33 + R"(","score":1})", 400},
      {"POST", "/users", "{\"name\":\"\xC3\x28\",\"score\":1}", 400},      // not UTF-8
      {"POST", "/users", "{\"name\":\"\xED\xA0\x80\",\"score\":1}", 400},  // a raw surrogate
      {"POST", "/users", R"({"name":"\ud800","score":1})", 400},          // an escaped lone one
      {"POST", "/users", R"({"name":"a","score":1})" + std::string(4096, ' '), 413},
      {"PUT", Target(id), R"({"name":"a","score":-5})", 400},
      {"PUT", Target(id), "garbage", 400},
      {"PUT", Target(id), R"({"name":")" + longName + R"(","score":9})", 400},
      {"GET", "/users?pageNumber=0", "", 400},
      {"GET", "/users?pageNumber=-1", "", 400},
      {"GET", "/users?pageNumber=abc", "", 400},
      {"GET", "/users?pageNumber=1.5", "", 400},
      {"GET", "/users?pageNumber=", "", 400},
      {"GET", "/users?pageNumber=%2B2", "", 400},
      {"GET", "/users?pageNumber=2147483648", "", 400},
      {"GET", "/users?pageNumber=1&pageNumber=2", "", 400},
      {"GET", "/", "", 404},
      {"GET", "/users/", "", 404},
      {"GET", "/users/a/b", "", 404},
      {"POST", "/scores", R"({"name":"a","score":1})", 404},
      {"DELETE", "/users", "", 405},
      {"PUT", "/users", R"({"name":"a","score":1})", 405},
      {"GET", Target(id), "", 405},
      {"DELETE", Target(id), "", 405},
      {"POST", Target(id), R"({"name":"a","score":1})", 405},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target + " " + c.body.substr(0, 60));
    // Copied into a std::string so that the comparisons below compare text; on the const char*
    // they would compare pointers.
    const std::string m = c.method;
    // The lambda is called on the spot so that whichever request is sent, its result goes through
    // the same Read. DELETE needs no test of its own, being the one method left.
    Answer a = Read([&] {
      if (m == "GET") return client->Get(c.target.c_str());
      if (m == "POST") return client->Post(c.target.c_str(), c.body, "application/json");
      if (m == "PUT") return client->Put(c.target.c_str(), c.body, "application/json");
      return client->Delete(c.target.c_str());
    }());
    EXPECT_EQ(a.status, c.status) << a.body;
    EXPECT_EQ(a.contentType, "application/json");
    ASSERT_TRUE(a.json.is_object()) << a.body;
    EXPECT_TRUE(a.json["error"].is_string()) << a.body;
  }
  // Checked once after the whole table: a single case that wrote something would add a row or
  // alter "keeper". The empty storeErrors shows that no refusal came from a failing store.
  auto board = Board();
  ASSERT_EQ(board.size(), 1u);
  EXPECT_EQ(board[0]["name"], "keeper");
  EXPECT_EQ(board[0]["score"], 5);
  EXPECT_TRUE(storeErrors.empty());
}

TEST_P(BoardServiceTest, BodiesWithABadOrOversizedLengthAreRefused) {
  const std::string body = R"({"name":"sneaky","score":1})";
  struct Case {
    const char* what;
    std::string request;
    const char* status;
  };
  // The body is 27 bytes long, so the two equal lengths are both right and the request is still
  // refused for having two. In the pipelined case, length 4 covers just the text null, which is
  // JSON but no object. The bytes after it form a complete, valid create that would add "sneaky"
  // to the board if it were read as a request.
  const Case cases[] = {
      {"length over the limit, body never sent", "POST /users HTTP/1.1\r\nHost: t\r\nContent-Length: 1000000\r\n\r\n", "413"},
      {"two lengths", "POST /users HTTP/1.1\r\nHost: t\r\nContent-Length: 27\r\nContent-Length: 27\r\n\r\n" + body, "400"},
      {"length not a number", "POST /users HTTP/1.1\r\nHost: t\r\nContent-Length: 2x\r\n\r\n" + body, "400"},
      // A second request hidden after a body is never served: one request a connection.
      {"pipelined after a body", "POST /users HTTP/1.1\r\nHost: t\r\nContent-Length: 4\r\n\r\nnullPOST /users HTTP/1.1\r\nHost: t\r\nContent-Length: 27\r\n\r\n" + body, "400"},
      {"not HTTP", "\x01\x02garbage\r\n\r\n", "400"},
  };
  for (const Case& c : cases) {
    std::string reply = RawExchange(port, c.request);
    EXPECT_EQ(reply.substr(0, 12), std::string("HTTP/1.1 ") + c.status) << c.what << ": " << reply;
    EXPECT_NE(reply.find("{\"error\":"), std::string::npos) << c.what << ": " << reply;
    // The search starts at 1 to step over the reply's own status line at 0, so a hit would be a
    // second answer on the same connection.
    EXPECT_EQ(reply.find("HTTP/1.1", 1), std::string::npos) << c.what << ": one answer only";
  }
  EXPECT_TRUE(Board().empty());
  EXPECT_EQ(Post(UserBody("after", 1)).status, 201);  // still serving
}

TEST_P(BoardServiceTest, OversizedHeadsAreRefused) {
  // A GET whose request line and headers come to `total` bytes, in lines under the library's cap.
  auto request = [](const std::string& target, size_t total) {
    std::string r = "GET " + target + " HTTP/1.1\r\nHost: t\r\n";
    for (int i = 0; r.size() < total; ++i) {
      std::string name = "X" + std::to_string(i) + ": ";
      size_t room = total - r.size();
      size_t line = room > 2000 ? 1000 : room;
      if (line <= name.size() + 2) break;
      r += name + std::string(line - name.size() - 2, 'a') + "\r\n";
    }
    return r + "\r\n";
  };
  const std::string head = "GET /users HTTP/1.1\r\nHost: t\r\n";
  struct Case {
    const char* what;
    std::string request;
    const char* status;
  };
  // The first two cases pin the limit from both sides. The 7000-character target is under it by
  // itself and goes over only together with its headers, so the answer is 431; a target that is
  // too long alone gives 414.
  const Case cases[] = {
      {"a head of exactly 8192 bytes", request("/users", 8192), "200"},
      {"one byte more", request("/users", 8193), "431"},
      {"many small headers", request("/users", 200000), "431"},
      {"a long target and headers", request("/users?" + std::string(7000, 'p'), 8500), "431"},
      {"a target over 8 KiB", request("/users?" + std::string(9000, 'p'), 0), "414"},
      {"one header line over 8 KiB", head + "X: " + std::string(9000, 'a') + "\r\n\r\n", "431"},
  };
  for (const Case& c : cases) {
    std::string reply = RawExchange(port, c.request);
    EXPECT_EQ(reply.substr(0, 12), std::string("HTTP/1.1 ") + c.status) << c.what << ": " << reply.substr(0, 200);
    if (std::string(c.status) != "200") {
      EXPECT_NE(reply.find("{\"error\":"), std::string::npos) << c.what;
    }
  }
  EXPECT_EQ(Get("/users").status, 200);  // still serving
}

TEST_P(BoardServiceTest, HostileNamesRoundTripUnchanged) {
  const std::string names[] = {
      "quote\"d",
      "back\\slash",
      "\xF0\x9F\x98\x80\xF0\x9F\x8E\xAE",  // emoji
      "'; DROP TABLE users; --",
      "x'); DELETE FROM users; --",
      "<script>alert(1)</script>",
      "%s%n%x",
      std::string(32, 'x'),
      "\xE4\xB8\xAD\xE6\x96\x87",  // two CJK characters
  };
  // Names are set by an update on an existing record, so they pass through the update's statement
  // as well as the JSON in both directions. If the quoted DROP or DELETE ever ran as SQL, the
  // board read below would fail or come up short.
  for (const std::string& name : names) {
    std::string id = Create("placeholder", 1);
    Answer put = Put(Target(id), UserBody(name, 2));
    ASSERT_EQ(put.status, 200) << name << ": " << put.body;
    EXPECT_EQ(put.json["name"].get<std::string>(), name);
  }
  auto board = Board();
  ASSERT_EQ(board.size(), std::size(names));
  // A multiset compares the names without regard to rank and would still notice a name that
  // appears twice or is missing.
  std::multiset<std::string> expected(std::begin(names), std::end(names)), seen;
  for (auto& u : board) seen.insert(u["name"].get<std::string>());
  EXPECT_EQ(seen, expected);
}

TEST_P(BoardServiceTest, ManyClientsAtOnce) {
  constexpr int kThreads = 8, kEach = 15;
  std::vector<std::thread> threads;
  std::mutex m;
  std::set<std::string> ids;
  int created = 0, pagesRead = 0;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      httplib::Client c("127.0.0.1", port);
      c.set_read_timeout(10);
      for (int i = 0; i < kEach; ++i) {
        auto r = c.Post("/users", UserBody("t" + std::to_string(t), i), "application/json");
        auto g = c.Get("/users?pageNumber=2");
        // The lock is taken after both requests have finished. It guards the counters and the set
        // without making the requests themselves take turns.
        std::lock_guard lock(m);
        if (r && r->status == 201) {
          ++created;
          ids.insert(nlohmann::json::parse(r->body, nullptr, false).value("_id", ""));
        }
        if (g && g->status == 200) ++pagesRead;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(created, kThreads * kEach);
  EXPECT_EQ(pagesRead, kThreads * kEach);
  // As many distinct identifiers as creates, 8 * 15 = 120, means that no two clients were given
  // the same record.
  EXPECT_EQ(ids.size(), static_cast<size_t>(kThreads * kEach));
  auto board = Board();
  ASSERT_EQ(board.size(), static_cast<size_t>(kThreads * kEach));
  // Scores 0 to 14 are each sent by eight threads, so ties are certain, and their order depends on
  // which create arrived first. That is why only the scores are compared, not the names.
  for (size_t i = 1; i < board.size(); ++i) EXPECT_GE(board[i - 1]["score"], board[i]["score"]);
  EXPECT_TRUE(storeErrors.empty());
}

TEST_F(ServiceTest, ALongStreamOfWritesKeepsTheWriteAheadLogBounded) {
  // Writers and readers at once, as a busy board has them; the log is watched all along.
  constexpr int kWriters = 8, kEach = 400, kReaders = 4;
  std::atomic<bool> done{false};
  std::atomic<uintmax_t> most{0};
  // This thread alone writes `most`, so reading it and then storing a larger value cannot lose an
  // update. The error code form of file_size lets a sample pass when the log file does not exist
  // at that moment.
  std::thread watch([&] {
    while (!done) {
      std::error_code ec;
      uintmax_t size = std::filesystem::file_size(dbPath + "-wal", ec);
      if (!ec && size > most) most = size;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  std::atomic<int> created{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kWriters + kReaders; ++t) {
    threads.emplace_back([&, t] {
      httplib::Client c("127.0.0.1", port);
      c.set_read_timeout(10);
      // The last four threads only read, until 8 * 400 = 3200 creates have been counted. In SQLite
      // a reader in progress can keep a checkpoint from completing and the log from being reused,
      // so the writes are measured under the load that makes the log grow.
      if (t >= kWriters) {
        while (created < kWriters * kEach) c.Get("/users?pageNumber=3");
        return;
      }
      for (int i = 0; i < kEach; ++i) {
        auto r = c.Post("/users", UserBody("w" + std::to_string(t), i * 7 + t), "application/json");
        if (r && r->status == 201) ++created;
        else break;
      }
    });
  }
  for (auto& t : threads) t.join();
  // Set after the writers have ended, so the sampling covers the whole run, and before the join,
  // which would otherwise wait forever.
  done = true;
  watch.join();
  EXPECT_EQ(created, kWriters * kEach);
  // `most` is the largest size seen in samples about 2 ms apart. The bound is twice kWalBytes, so
  // the log may pass that size for a while but may not keep growing with the number of writes.
  EXPECT_LE(most, 2 * SqliteStore::kWalBytes) << "the write-ahead log grew to " << most << " bytes";
  // The records went on into the file itself while the service ran.
  EXPECT_GT(std::filesystem::file_size(dbPath), 100u * 4096);
  EXPECT_TRUE(storeErrors.empty()) << ::testing::PrintToString(storeErrors);
}

TEST_F(ServiceTest, ReadersAtOnceDoNotMapTheBoardOncePerConnection) {
  // Each mapping of the file counts its pages again in the process's resident memory.
  for (int i = 0; i < 50; ++i) Create("r" + std::to_string(i), i);
  // A restart leaves every record in the file itself, none in the log.
  StopService();
  StartService();
  std::vector<std::thread> threads;
  for (int t = 0; t < 32; ++t) {
    threads.emplace_back([this] {
      httplib::Client c("127.0.0.1", port);
      c.set_read_timeout(10);
      // One connection each, as a reader holds it: a new one a request would count closed ones
      // against the address's bound until the service sees them close, on a loaded machine.
      c.set_keep_alive(true);
      // The 50 records fill five pages, and i % 6 + 1 runs from 1 to 6, so reads past the end are
      // part of the mix and must also answer 200.
      for (int i = 0; i < 20; ++i) EXPECT_EQ(c.Get("/users?pageNumber=" + std::to_string(i % 6 + 1))->status, 200);
    });
  }
  for (auto& t : threads) t.join();
  // The service runs inside this process, so its mappings are listed here. It is still running at
  // this point; stopping it first would take away what is being counted.
  std::ifstream maps("/proc/self/maps");
  // The kernel lists files by their resolved path, so links in dbPath must be resolved for the
  // comparison to match.
  const std::string file = std::filesystem::canonical(dbPath).string();
  int mappings = 0;
  // Matching the end of the line counts the database file alone: entries for its -wal and -shm
  // companions end differently. The comparison adds 1 or 0 for each line.
  for (std::string line; std::getline(maps, line);) mappings += line.ends_with(" " + file);
  EXPECT_LE(mappings, 1);
}

// Creates that carry an Idempotency-Key header, which lets a client repeat a create whose answer
// it missed without making a second record.
class KeyedCreateTest : public BoardServiceTest {
 protected:
  Answer PostKeyed(const std::string& key, const std::string& body) {
    return Read(client->Post("/users", httplib::Headers{{"Idempotency-Key", key}}, body, "application/json"));
  }
  static constexpr const char* kKey = "0123456789abcdef0123456789abcdef";
};

TEST_P(KeyedCreateTest, ARepeatUnderTheSameKeyNamesTheFirstRecord) {
  Answer first = PostKeyed(kKey, UserBody("abc", 5));
  ASSERT_EQ(first.status, 201) << first.body;
  const std::string id = first.json["_id"];
  struct Case {
    const char* what;
    std::string key;  // "" sends none
    std::string name;
    int score;
    bool sameRecord;
    const char* nameAfter;
    int scoreAfter;
  };
  // The order matters, as the first three cases act on one record in turn: it goes from "abc" 5 to
  // "abd" 9, and then "abe" with 2 takes the name but keeps the 9. The last key is 34 characters
  // long and shows that capitals, "_" and "-" are allowed.
  const Case cases[] = {
      {"the same create again", kKey, "abc", 5, true, "abc", 5},
      {"renamed with a higher score", kKey, "abd", 9, true, "abd", 9},
      {"a lower score keeps the higher", kKey, "abe", 2, true, "abe", 9},
      {"another key", "fedcba9876543210fedcba9876543210", "other", 1, false, "other", 1},
      {"no key", "", "plain", 1, false, "plain", 1},
      {"a key of other letters", "Key_1-x_ABCDEFGHIJKLMNOPQRSTUVWXYZ", "other letters", 1, false, "other letters", 1},
  };
  // Starts at 1 for the record made above and grows only in cases that expect a new one, so a
  // repeat that added a row would fail in its own case.
  size_t records = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Answer a = c.key.empty() ? Post(UserBody(c.name, c.score)) : PostKeyed(c.key, UserBody(c.name, c.score));
    ASSERT_EQ(a.status, 201) << a.body;
    EXPECT_EQ(a.json["_id"] == id, c.sameRecord);
    EXPECT_EQ(a.json["name"], c.nameAfter);
    EXPECT_EQ(a.json["score"], c.scoreAfter);
    if (!c.sameRecord) ++records;
    EXPECT_EQ(Board().size(), records);
  }
  // The key outlives the service.
  StopService();
  StartService();
  Answer again = PostKeyed(kKey, UserBody("abf", 1));
  ASSERT_EQ(again.status, 201);
  EXPECT_EQ(again.json["_id"], id);
  EXPECT_EQ(Board().size(), records);
}

TEST_P(KeyedCreateTest, BadKeysAreRefusedAndMakeNothing) {
  // Too short to be a credential (a repeat answers the record's key), too long, or of other letters.
  const std::string keys[] = {std::string(65, 'a'),  std::string(31, 'a'), "Key_1-x", "a b", "a;b",
                              "x'); DROP TABLE users; --", "\xD0\xBA", "k\x01"};
  for (const std::string& key : keys) {
    Answer a = PostKeyed(key, UserBody("bad", 1));
    EXPECT_EQ(a.status, 400) << key << ": " << a.body;
    EXPECT_TRUE(a.json["error"].is_string()) << key;
  }
  const std::string body = UserBody("two", 1);
  // kKey is good by itself, so a 400 here shows that a second key header is not simply ignored.
  std::string twice = RawExchange(port, std::string("POST /users HTTP/1.1\r\nHost: t\r\nIdempotency-Key: ") + kKey +
                                            "\r\nIdempotency-Key: other\r\nContent-Type: application/json\r\n"
                                            "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
  EXPECT_EQ(twice.substr(0, 12), "HTTP/1.1 400") << twice;
  // A bad body is refused whatever the key.
  EXPECT_EQ(PostKeyed(kKey, "garbage").status, 400);
  EXPECT_TRUE(Board().empty());
  // kKey was part of two refused requests above. That it now makes a record shows that a refused
  // create does not use up its key.
  EXPECT_EQ(PostKeyed(kKey, UserBody("good", 1)).status, 201);
}

TEST_P(KeyedCreateTest, RepeatsAtOnceStillMakeOneRecord) {
  constexpr int kThreads = 4;  // within the listen backlog, so no connection waits out a SYN retry
  std::vector<std::thread> threads;
  std::mutex m;
  std::set<std::string> ids;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      httplib::Client c("127.0.0.1", port);
      c.set_read_timeout(10);
      auto r = c.Post("/users", httplib::Headers{{"Idempotency-Key", kKey}}, UserBody("racer", t), "application/json");
      std::lock_guard lock(m);
      if (r && r->status == 201) ids.insert(nlohmann::json::parse(r->body, nullptr, false).value("_id", ""));
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ids.size(), 1u);
  auto board = Board();
  ASSERT_EQ(board.size(), 1u);
  // The threads send 0 to 3. Whichever arrives first makes the record, and the others act as
  // updates that keep the higher score, so the result is 3 in any order of arrival.
  EXPECT_EQ(board[0]["score"], kThreads - 1);  // the highest any repeat sent
  EXPECT_TRUE(storeErrors.empty());
}

TEST_P(KeyedCreateTest, AKeyWhoseRecordIsGoneMakesANewOne) {
  std::string before = PostKeyed(kKey, UserBody("abc", 5)).json.value("_id", "");
  ASSERT_FALSE(before.empty());
  // The board is reset behind the service's back, its keys left over.
  StopService();
  // Only the users table is emptied, so the stored key now points to a record that no longer
  // exists. Answering from it would hand the client an identifier whose updates fail.
  board.Exec("DELETE FROM users");
  StartService();
  Answer a = PostKeyed(kKey, UserBody("abc", 5));
  ASSERT_EQ(a.status, 201) << a.body;
  std::string after = a.json["_id"];
  EXPECT_NE(after, before);
  // The key must now belong to the new record; if it were still tied to the deleted one, each
  // repeat would make yet another.
  EXPECT_EQ(PostKeyed(kKey, UserBody("abc", 6)).json["_id"], after);
  EXPECT_EQ(Board().size(), 1u);
}

TEST_P(BoardServiceTest, RecordsSurviveARestart) {
  Created a = CreateRecord("first", 4);
  Created b = CreateRecord("second", 9);
  ASSERT_EQ(Put(Target(a.key), UserBody("first renamed", 12)).status, 200);
  StopService();
  StartService();
  // "first" was raised from 4 to 12 and so stands above "second" with 9. This order and the new
  // name show that the update outlived the restart, not just the create.
  auto board = Board();
  ASSERT_EQ(board.size(), 2u);
  EXPECT_EQ(board[0]["_id"], a.publicId);
  EXPECT_EQ(board[0]["name"], "first renamed");
  EXPECT_EQ(board[0]["score"], 12);
  EXPECT_EQ(board[1]["_id"], b.publicId);
  // Ages survive too: a new record with an equal score ranks after the old one.
  Create("third", 9);
  board = Board();
  ASSERT_EQ(board.size(), 3u);
  EXPECT_EQ(board[1]["_id"], b.publicId);
  // So do the keys.
  EXPECT_EQ(Put(Target(b.key), UserBody("second", 1)).status, 200);
}

TEST_P(BoardServiceTest, OneLogLinePerRequestThatCannotBeForged) {
  Create("x", 1);
  Get("/users");
  Get("/nowhere%0AFAKE%20200");
  // A raw escape byte in the target would let a request control the terminal of whoever reads the
  // log. The request still has to leave its line, which the count of five below includes.
  RawExchange(port, "GET /users?pageNumber=1\x1b[2J HTTP/1.1\r\nHost: t\r\n\r\n");
  RawExchange(port, "POST /users HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n");  // empty
  StopService();  // every answered request has been logged
  ASSERT_EQ(logLines.size(), 5u);
  for (const std::string& line : logLines) {
    EXPECT_EQ(line.find_first_of("\r\n\x1b"), std::string::npos) << line;
  }
  // Each request's worker logs after answering, so lines of back-to-back requests may swap.
  auto logged = [&](const std::string& prefix) {
    return std::any_of(logLines.begin(), logLines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
  };
  EXPECT_TRUE(logged("127.0.0.1 POST /users 201 "));
  // The path is logged as it was sent, with %0A and %20 still encoded. Decoded, it would break the
  // line and start a second one reading "FAKE 200".
  EXPECT_TRUE(logged("127.0.0.1 GET /nowhere%0AFAKE%20200 404 "));
  EXPECT_TRUE(logged("127.0.0.1 POST /users 400 "));
}

// Parameterised tests are registered under the fixture they name, so the derived KeyedCreateTest
// needs its own line below and does not run the tests of its base again.
INSTANTIATE_TEST_SUITE_P(Backends, BoardServiceTest, ::testing::Values(Backend::Sqlite, Backend::Postgres), BackendName);
INSTANTIATE_TEST_SUITE_P(Backends, KeyedCreateTest, ::testing::Values(Backend::Sqlite, Backend::Postgres), BackendName);

}  // namespace
}  // namespace qf::leaderboard::test
