#pragma once
// The leaderboard service started in process on a free 127.0.0.1 port over a real SQLite file in
// a fresh temporary folder, and ways to talk to it: cpp-httplib's client, and raw bytes for what
// a well-behaved client would never send.

#include <arpa/inet.h>
#include <sqlite3.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "server/LeaderboardService.h"
#include "server/LeaderboardStore.h"
#include "server/RecordKeys.h"

namespace qf::leaderboard::test {

inline std::filesystem::path MakeTempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "quadfit-board-XXXXXX").string();
  if (!mkdtemp(pattern.data())) ADD_FAILURE() << "mkdtemp failed";
  return pattern;
}

// A connection to 127.0.0.1:port with a receive timeout, so a broken server fails the test
// instead of hanging it; -1 when refused.
inline int Connect(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  timeval timeout{10, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Sends `bytes` as they are and reads the answer: up to the end of a connection the server
// closes (so anything it sends after its first answer shows), or one whole answer on a connection
// it keeps alive.
inline std::string RawExchange(int port, const std::string& bytes) {
  std::string reply;
  int fd = Connect(port);
  if (fd < 0) return reply;
  send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  char buffer[4096];
  ssize_t n;
  while ((n = recv(fd, buffer, sizeof buffer, 0)) > 0) {
    reply.append(buffer, static_cast<size_t>(n));
    size_t headEnd = reply.find("\r\n\r\n");
    if (headEnd == std::string::npos) continue;
    std::string head = reply.substr(0, headEnd);
    if (head.find("\r\nConnection: close") != std::string::npos) continue;
    size_t at = head.find("\r\nContent-Length: ");
    size_t length = at == std::string::npos ? 0 : std::stoul(head.substr(at + 18));
    if (reply.size() >= headEnd + 4 + length) break;
  }
  close(fd);
  return reply;
}

class ServiceTest : public ::testing::Test {
 protected:
  ServiceTest() : dir(MakeTempDir()), dbPath((dir / "board.db").string()) { StartService(); }
  ~ServiceTest() override {
    StopService();
    std::filesystem::remove_all(dir);
  }

  void StartService() {
    std::string error;
    store = LeaderboardStore::Open(dbPath, error, [this](std::string_view l) { Keep(storeErrors, l); });
    ASSERT_TRUE(store) << error;
    ServiceConfig config = serviceConfig;
    config.pageSize = pageSize;
    config.log = [this](std::string_view l) { Keep(logLines, l); };
    service = std::make_unique<LeaderboardService>(*store, config);
    std::string bindError;
    port = service->Bind("127.0.0.1", 0, bindError);
    ASSERT_GT(port, 0) << bindError;
    thread_ = std::thread([this] { service->Run(); });
    client = std::make_unique<httplib::Client>("127.0.0.1", port);
    client->set_read_timeout(10);
  }
  // Returns once every request has been answered and logged.
  void StopService() {
    if (!service) return;
    client.reset();
    service->Stop();
    thread_.join();
    service.reset();
    store.reset();
  }

  struct Answer {
    int status = 0;  // 0: no answer
    std::string body;
    nlohmann::json json;  // discarded when the body is not JSON
    std::string contentType;
  };
  static Answer Read(const httplib::Result& r) {
    Answer a;
    if (!r) return a;
    a.status = r->status;
    a.body = r->body;
    a.json = nlohmann::json::parse(a.body, nullptr, false);
    a.contentType = r->get_header_value("Content-Type");
    return a;
  }
  Answer Post(const std::string& body, const std::string& path = "/users") {
    return Read(client->Post(path.c_str(), body, "application/json"));
  }
  Answer Put(const std::string& path, const std::string& body) {
    return Read(client->Put(path.c_str(), body, "application/json"));
  }
  Answer Get(const std::string& target) { return Read(client->Get(target.c_str())); }

  static std::string UserBody(const std::string& name, int score) {
    return nlohmann::json{{"_id", nullptr}, {"name", name}, {"score", score}, {"order", 0}}.dump();
  }
  // Creates a user the way the game does and returns its key (the "_id" of the create reply).
  std::string Create(const std::string& name, int score) { return CreateRecord(name, score).key; }
  struct Created {
    std::string key;       // what the game keeps and updates with
    std::string publicId;  // what the board shows
  };
  Created CreateRecord(const std::string& name, int score) {
    Answer a = Post(UserBody(name, score));
    EXPECT_EQ(a.status, 201) << a.body;
    if (!a.json.is_object()) return {};
    return {a.json.value("_id", ""), a.json.value("publicId", "")};
  }
  // The public identifier (a listing's "_id") of the record with this key, read from the board's
  // file; "" when no record has it.
  std::string PublicIdOf(const std::string& key) const {
    sqlite3* db = nullptr;
    std::string id;
    if (sqlite3_open_v2(dbPath.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
      sqlite3_busy_timeout(db, 5000);
      sqlite3_stmt* q = nullptr;
      const std::string hash = KeyHash(key);
      if (sqlite3_prepare_v2(db, "SELECT public_id FROM users WHERE key_hash = ?1", -1, &q, nullptr) == SQLITE_OK) {
        sqlite3_bind_blob(q, 1, hash.data(), static_cast<int>(hash.size()), SQLITE_TRANSIENT);
        if (sqlite3_step(q) == SQLITE_ROW) id = reinterpret_cast<const char*>(sqlite3_column_text(q, 0));
      }
      sqlite3_finalize(q);
    }
    sqlite3_close(db);
    return id;
  }
  // Every record, page after page, in rank order.
  std::vector<nlohmann::json> Board() {
    std::vector<nlohmann::json> all;
    for (int page = 1; page < 1000; ++page) {
      Answer a = Get("/users?pageNumber=" + std::to_string(page));
      if (a.status != 200 || a.json["data"].empty()) break;
      for (auto& u : a.json["data"]) all.push_back(u);
    }
    return all;
  }

  std::filesystem::path dir;
  std::string dbPath;
  int pageSize = 10;
  // What StartService starts with. The rate limits are off: tests make many requests from one
  // address, and those that test the limits set small ones.
  ServiceConfig serviceConfig = [] {
    ServiceConfig c;
    c.createLimit = c.updateLimit = c.readLimit = RateLimit{};
    // A connection left open idle is closed after this long.
    c.keepAliveSeconds = 1;
    return c;
  }();
  int port = 0;
  std::unique_ptr<LeaderboardStore> store;
  std::unique_ptr<LeaderboardService> service;
  std::unique_ptr<httplib::Client> client;
  std::vector<std::string> logLines;
  std::vector<std::string> storeErrors;

 private:
  void Keep(std::vector<std::string>& into, std::string_view line) {
    std::lock_guard lock(mutex_);
    into.emplace_back(line);
  }
  std::mutex mutex_;
  std::thread thread_;
};

}  // namespace qf::leaderboard::test
