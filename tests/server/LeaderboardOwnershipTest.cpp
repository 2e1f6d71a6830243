// Only a record's key changes it: what the board lists never opens a record, the key is kept
// only hashed (in the file, in the log), repeated creates still answer the same key, a board of
// the first schema is migrated with its keys, and a newer schema is refused.

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>

#include "tests/server/ServerFixture.h"

namespace qf::leaderboard::test {
namespace {

std::string Target(const std::string& key) { return "/users/" + key; }

std::string FileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Every string anywhere in a JSON value.
void Strings(const nlohmann::json& j, std::vector<std::string>& out) {
  if (j.is_string()) out.push_back(j.get<std::string>());
  if (j.is_structured()) {
    for (const auto& item : j.items()) {
      out.push_back(item.key());
      Strings(item.value(), out);
    }
  }
}

// One path segment, every byte but letters and digits percent-encoded.
std::string Segment(const std::string& text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

std::string RawBytesOfHex(const std::string& hex) {
  std::string raw;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) raw += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return raw;
}

class OwnershipTest : public BoardServiceTest {
 protected:
  Answer PostKeyed(const std::string& key, const std::string& body) {
    return Read(client->Post("/users", httplib::Headers{{"Idempotency-Key", key}}, body, "application/json"));
  }
  void Sql(const std::string& sql) { board.Exec(sql); }
  int64_t SqlNumber(const std::string& sql) { return board.Number(sql); }
};

// The migrations from the SQLite file's older schemas.
class SqliteOwnershipTest : public OwnershipTest {};

TEST_P(OwnershipTest, NothingListedOpensARecordAndOnlyItsKeyDoes) {
  // Names that look like identifiers too: a listing's every string is tried.
  std::vector<Created> users;
  for (int i = 0; i < 12; ++i) users.push_back(CreateRecord("p" + std::to_string(i), i % 4));
  users.push_back(CreateRecord(users[0].publicId, 1));
  users.push_back(CreateRecord(std::string(32, 'a'), 1));
  std::string pages;
  std::vector<std::string> listed;
  for (int page = 1; page <= 3; ++page) {
    Answer a = Get("/users?pageNumber=" + std::to_string(page));
    ASSERT_EQ(a.status, 200);
    pages += a.body;
    Strings(a.json, listed);
  }
  for (const Created& u : users) {
    EXPECT_TRUE(IsUserId(u.key)) << u.key;
    EXPECT_NE(u.publicId, u.key);
    EXPECT_EQ(pages.find(u.key), std::string::npos) << "a key is listed";
    EXPECT_NE(pages.find("\"_id\":\"" + u.publicId + "\""), std::string::npos) << "its public identifier is";
  }
  const std::string before = pages;

  // A wrong key of the right form goes through the look-up: a fresh random one, a key with one
  // digit changed, and the key in capitals.
  std::string fresh, changed = users[1].key, upper = users[1].key;
  ASSERT_TRUE(NewRecordKey(fresh));
  changed[31] = changed[31] == '0' ? '1' : '0';
  std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  std::vector<std::string> tried = listed;
  for (const std::string& s : {fresh, changed, upper}) tried.push_back(s);
  for (const Created& u : users) tried.push_back(u.publicId);
  for (const std::string& s : tried) {
    Answer a = Put(Target(Segment(s)), UserBody("intruder", 1000));
    EXPECT_EQ(a.status, 404) << s << ": " << a.body;
  }
  std::string after;
  for (int page = 1; page <= 3; ++page) after += Get("/users?pageNumber=" + std::to_string(page)).body;
  EXPECT_EQ(after, before) << "a refused update changed the board";

  // The owner's key does, and the reply to the owner names the key and the public identifier.
  Answer own = Put(Target(users[1].key), UserBody("owner", 50));
  ASSERT_EQ(own.status, 200) << own.body;
  EXPECT_EQ(own.json["_id"], users[1].key);
  EXPECT_EQ(own.json["publicId"], users[1].publicId);
  EXPECT_EQ(own.json["order"], 1);
  EXPECT_EQ(Board().at(0)["_id"], users[1].publicId);
  EXPECT_EQ(PublicIdOf(users[1].key), users[1].publicId);
  EXPECT_TRUE(storeErrors.empty());
}

TEST_P(OwnershipTest, KeysAreKeptOnlyHashedInTheBoardAndTheLog) {
  const std::string idempotencyKey = "fedcba9876543210fedcba9876543210";
  std::vector<std::string> keys{Create("plain", 1), PostKeyed(idempotencyKey, UserBody("keyed", 2)).json.value("_id", "")};
  ASSERT_TRUE(IsUserId(keys[1]));
  for (const std::string& key : keys) {
    ASSERT_EQ(Put(Target(key), UserBody("renamed", 3)).status, 200);
    EXPECT_EQ(Get(Target(key)).status, 405);  // also a key in an address of another method
    // ... and of a method the library refuses before it routes the request, or a request line
    // it reads no method from
    RawExchange(port, "FETCH " + Target(key) + "/run HTTP/1.1\r\nHost: t\r\n\r\n");
    RawExchange(port, " " + Target(key) + " HTTP/1.1\r\nHost: t\r\n\r\n");
  }
  EXPECT_EQ(PostKeyed(idempotencyKey, UserBody("again", 4)).json["_id"], keys[1]);
  StopService();  // the WAL is checkpointed into the file and removed
  // The file's bytes, or every row as PostgreSQL prints it (a byte string as hex, so the raw
  // bytes of a secret would show as the secret itself).
  std::string file = board.Stored();
  ASSERT_FALSE(file.empty());
  std::string log;
  for (const std::string& line : logLines) log += line + "\n";
  for (const std::string& secret : {keys[0], keys[1], idempotencyKey}) {
    std::string upper = secret;
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    for (const std::string& form : {secret, upper, RawBytesOfHex(secret)}) {
      EXPECT_EQ(file.find(form), std::string::npos) << "a secret is stored in the board";
      EXPECT_EQ(log.find(form), std::string::npos) << "a secret is in the log:\n" << log;
    }
  }
  EXPECT_NE(log.find("127.0.0.1 PUT /users/{key} 200 "), std::string::npos) << log;
  EXPECT_NE(log.find("127.0.0.1 GET /users/{key} 405 "), std::string::npos) << log;
  EXPECT_NE(log.find(" other /users/{key}/run 400 "), std::string::npos) << log;
}

// The first schema, as the service before public identifiers wrote it.
constexpr const char* kFirstSchema = R"sql(
CREATE TABLE IF NOT EXISTS users (
  seq   INTEGER PRIMARY KEY AUTOINCREMENT,
  id    TEXT NOT NULL UNIQUE,
  name  TEXT NOT NULL,
  score INTEGER NOT NULL CHECK (score >= 0)
);
CREATE INDEX IF NOT EXISTS users_by_rank ON users (score DESC, seq ASC);
CREATE TABLE IF NOT EXISTS create_keys (
  key TEXT PRIMARY KEY,
  id  TEXT NOT NULL
);
)sql";

TEST_P(SqliteOwnershipTest, ABoardOfTheFirstSchemaIsMigratedWithItsKeys) {
  StopService();
  std::filesystem::remove(dbPath);
  const std::string k1(32, '1'), k2(32, '2'), k3(32, '3'), gone(32, '9');
  const std::string idem2 = "idem-2-" + std::string(25, 'x'), idemGone = "idem-gone-" + std::string(22, 'x');
  // Three records, two tied at 5 (k1 the older), a create key for k2, one for a record that is
  // gone, and a sequence past the highest row (the newest record was deleted).
  Sql(std::string("PRAGMA journal_mode=WAL;") + kFirstSchema +
      "INSERT INTO users (seq, id, name, score) VALUES (3, '" + k1 + "', 'one', 5), (7, '" + k2 + "', 'two', 5), (8, '" +
      k3 + "', 'three', 9);"
      "INSERT INTO users (seq, id, name, score) VALUES (20, 'doomed', 'x', 0); DELETE FROM users WHERE seq = 20;"
      "INSERT INTO create_keys (key, id) VALUES ('" + idem2 + "', '" + k2 + "'), ('" + idemGone + "', '" + gone + "');");
  StartService();
  ASSERT_EQ(storeErrors.size(), 7u);
  EXPECT_EQ(storeErrors[0], "store: migrated 3 records from schema version 1 to 2");
  EXPECT_EQ(storeErrors[1], "store: counted the ranks of 3 records (schema version 2 to 3)");
  EXPECT_EQ(storeErrors[2], "store: added verified scores (schema version 3 to 4)");
  EXPECT_EQ(storeErrors[3], "store: added verified runs (schema version 4 to 5)");
  EXPECT_EQ(storeErrors[4], "store: added kept recordings of verified runs (schema version 5 to 6)");
  EXPECT_EQ(storeErrors[5], "store: added the daily boards (schema version 6 to 7)");
  EXPECT_EQ(storeErrors[6], "store: added boards by period and hidden records (schema version 7 to 8)");
  EXPECT_EQ(SqlNumber("SELECT version FROM schema_version"), 8);

  // Same order, new public identifiers, and the old keys still update their records.
  auto board = Board();
  ASSERT_EQ(board.size(), 3u);
  const char* names[] = {"three", "one", "two"};
  std::set<std::string> publicIds;
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(board[i]["name"], names[i]);
    std::string id = board[i]["_id"];
    EXPECT_EQ(id.size(), 16u) << id;
    publicIds.insert(id);
  }
  EXPECT_EQ(publicIds.size(), 3u);
  EXPECT_EQ(PublicIdOf(k1), board[1]["_id"]);
  Answer up = Put(Target(k1), UserBody("one renamed", 6));
  ASSERT_EQ(up.status, 200) << up.body;
  EXPECT_EQ(up.json["publicId"], board[1]["_id"]);
  EXPECT_EQ(up.json["order"], 2);

  // A repeat of an old create answers the old key; one whose record is gone makes a new record.
  Answer repeat = PostKeyed(idem2, UserBody("two again", 1));
  ASSERT_EQ(repeat.status, 201);
  EXPECT_EQ(repeat.json["_id"], k2);
  Answer fresh = PostKeyed(idemGone, UserBody("back", 5));
  ASSERT_EQ(fresh.status, 201);
  EXPECT_NE(fresh.json["_id"], gone);
  EXPECT_EQ(Board().size(), 4u);
  // Numbers are still never reused, and the new record is the youngest of its equals.
  EXPECT_GT(SqlNumber("SELECT seq FROM users WHERE public_id = '" + fresh.json.value("publicId", "") + "'"), 20);
  EXPECT_EQ(Board()[3]["name"], "back");

  // A second start finds the new schema: nothing to migrate, the same board.
  StopService();
  storeErrors.clear();
  StartService();
  EXPECT_TRUE(storeErrors.empty());
  EXPECT_EQ(Board().size(), 4u);
  StopService();
  std::string file = FileBytes(dbPath) + FileBytes(dbPath + "-wal");
  for (const std::string& key : {k1, k2, k3}) EXPECT_EQ(file.find(key), std::string::npos) << "an old key is left in the file";
}

TEST_P(SqliteOwnershipTest, AFirstSchemaBoardWithoutCreateKeysIsMigratedToo) {
  StopService();
  std::filesystem::remove(dbPath);
  const std::string key(32, 'c');
  Sql("CREATE TABLE users (seq INTEGER PRIMARY KEY AUTOINCREMENT, id TEXT NOT NULL UNIQUE, name TEXT NOT NULL,"
      " score INTEGER NOT NULL CHECK (score >= 0));"
      "INSERT INTO users (id, name, score) VALUES ('" + key + "', 'old', 2);");
  StartService();
  EXPECT_EQ(Put(Target(key), UserBody("old", 3)).status, 200);
  EXPECT_EQ(PostKeyed(std::string(32, 'k'), UserBody("new", 1)).status, 201);
  EXPECT_EQ(Board().size(), 2u);
}

TEST_P(OwnershipTest, ANewerSchemaIsRefusedAndLeftAlone) {
  Create("kept", 1);
  StopService();
  const int64_t version = SqlNumber("SELECT version FROM schema_version");
  ASSERT_GT(version, 0);
  const std::string newer = std::to_string(version + 1);
  Sql("UPDATE schema_version SET version = " + newer);
  std::string error;
  EXPECT_FALSE(LeaderboardStore::Open(dbPath, error));
  EXPECT_NE(error.find("schema version " + newer + ", newer than this service's " + std::to_string(version) +
                       "; run a newer quadfit-leaderboard"),
            std::string::npos)
      << error;
  EXPECT_EQ(SqlNumber("SELECT version FROM schema_version"), version + 1);
  EXPECT_EQ(SqlNumber("SELECT COUNT(*) FROM users"), 1);
  // A version table that says nothing is refused as well.
  Sql("DELETE FROM schema_version");
  EXPECT_FALSE(LeaderboardStore::Open(dbPath, error));
  EXPECT_NE(error.find("schema_version"), std::string::npos) << error;
}

INSTANTIATE_TEST_SUITE_P(Backends, OwnershipTest, ::testing::Values(Backend::Sqlite, Backend::Postgres), BackendName);
INSTANTIATE_TEST_SUITE_P(Backends, SqliteOwnershipTest, ::testing::Values(Backend::Sqlite), BackendName);

}  // namespace
}  // namespace qf::leaderboard::test
