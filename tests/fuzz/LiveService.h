#pragma once
// The leaderboard service as the program runs it, in this process on a free 127.0.0.1 port, for
// the targets that send it requests: an SQLite board in the scratch folder, a web root with files,
// folders and links leading in and out of it, two listed origins, 127.0.0.1 as the trusted proxy
// (so a request's X-Forwarded-For counts) and a run checker whose game is never asked (its
// version is no game's). Started at the first request of the process and stopped at its exit.
// Requests go one at a time over one kept-alive connection, opened again when the service closes it.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "server/LeaderboardService.h"
#include "server/LeaderboardStore.h"
#include "server/RunVerifier.h"
#include "server/UserRecord.h"
#include "tests/fuzz/FuzzCheck.h"

namespace live_service {

namespace lb = qf::leaderboard;
namespace fs = std::filesystem;

inline const std::vector<std::string>& AllowedOrigins() {
  static const std::vector<std::string> origins = {"https://quadfit.example", "http://localhost:8000"};
  return origins;
}

// A web root: files, a folder with and one without an index, an empty file, a FIFO, and links
// leading within it and out of it. Returns the files served, by path beneath the root.
inline std::map<std::string, std::string> MakeWebRoot(const fs::path& web) {
  std::map<std::string, std::string> files;
  fs::create_directories(web / "sub");
  fs::create_directories(web / "nodir");
  auto file = [&](const std::string& name, const std::string& text) {
    std::ofstream(web / name, std::ios::binary) << text;
    files[name] = text;
  };
  file("index.html", "<html>the game</html>");
  file("game.js", "start();");
  file("game.wasm", std::string("\0asm\1\0\0\0", 8));
  file("sub/index.html", "<html>sub</html>");
  file("empty.txt", "");
  std::error_code ec;
  fs::create_symlink("game.js", web / "link-in", ec);
  files["link-in"] = files["game.js"];
  fs::create_symlink("/etc/passwd", web / "link-out", ec);
  fs::create_symlink("../board.db", web / "link-up", ec);
  fs::create_directory_symlink("/", web / "link-root", ec);
  fs::create_symlink("/proc/self/root/etc/passwd", web / "link-proc", ec);
  mkfifo((web / "fifo").c_str(), 0600);
  return files;
}

struct Answer {
  int status = 0;  // 0: none came (the connection closed, or the wait ran out)
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
  std::string body;
  size_t Count(std::string_view name) const {
    size_t n = 0;
    for (const auto& [k, v] : headers) n += k == name;
    return n;
  }
  std::string Header(std::string_view name) const {
    for (const auto& [k, v] : headers) {
      if (k == name) return v;
    }
    return "";
  }
};

class Live {
 public:
  static Live& Get() {
    static Live live;
    return live;
  }

  // The web root's files, by path beneath it: what a 200 for a file may carry.
  const std::map<std::string, std::string>& Files() const { return files_; }

  // Sends the bytes of one request and reads its answer (a HEAD's has no body).
  Answer Exchange(const std::string& request, bool head) {
    for (int attempt = 0; attempt < 2; ++attempt) {
      if (fd_ < 0) Connect();
      if (fd_ < 0) std::perror("cannot connect to the service");
      FUZZ_CHECK(fd_ >= 0);
      if (SendAll(request)) {
        Answer a = Read(head);
        if (a.status != 0 || attempt == 1) return a;
      }
      // The service closed the kept-alive connection before this request: once more on a new one.
      Close();
    }
    return {};
  }

  // The address requests come from from now on: 127.0.0.1, the trusted proxy, by default.
  void From(const std::string& source) {
    if (source == source_) return;
    Close();
    source_ = source;
  }

  void Close() {
    if (fd_ < 0) return;
    // Reset rather than closed in turn: no TIME_WAIT left for each of a million connections.
    linger reset{1, 0};
    setsockopt(fd_, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    close(fd_);
    fd_ = -1;
    pending_.clear();
  }

  // The log lines written since the last call, after waiting a little for the line of the last
  // answer (it is written once the answer has gone).
  std::vector<std::string> TakeLines(size_t atLeast) {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    while (true) {
      {
        std::lock_guard lock(mutex_);
        if (lines_.size() >= atLeast || std::chrono::steady_clock::now() > giveUp) {
          std::vector<std::string> taken;
          taken.swap(lines_);
          return taken;
        }
      }
      std::this_thread::yield();
    }
  }

  // The log line that holds `mark` (a request's own), once it is written; "" when none comes in
  // a while. The lines before it are dropped.
  std::string LineWith(std::string_view mark) {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    while (std::chrono::steady_clock::now() < giveUp) {
      {
        std::lock_guard lock(mutex_);
        for (size_t i = 0; i < lines_.size(); ++i) {
          if (lines_[i].find(mark) == std::string::npos) continue;
          std::string line = std::move(lines_[i]);
          lines_.erase(lines_.begin(), lines_.begin() + static_cast<std::ptrdiff_t>(i) + 1);
          return line;
        }
      }
      std::this_thread::yield();
    }
    return "";
  }

  ~Live() {
    Close();
    service_->Stop();
    thread_.join();
    service_.reset();
    verifier_.reset();  // stops the checks before the board they mark goes
    store_.reset();
  }

 private:
  Live() {
    dir_ = FuzzScratchFolder("live");
    fs::create_directories(dir_);
    files_ = MakeWebRoot(dir_ / "web");
    std::string error;
    store_ = lb::LeaderboardStore::Open((dir_ / "board.db").string(), error);
    FUZZ_CHECK(store_);

    lb::VerifierConfig checks;
    checks.game = {"/bin/false", "fuzz-version-never-built", "fuzz-content-never-built"};
    checks.limits.wallSeconds = 2;
    checks.workers = 1;
    checks.queueCapacity = 4;
    checks.rejectedDir = (dir_ / "rejected").string();
    checks.keepRejected = 4;
    lb::LeaderboardStore* board = store_.get();
    lb::RunVerifier::Board access;
    access.find = [board](const std::string& key) -> std::optional<lb::RunVerifier::Record> {
      lb::UserRecord u;
      if (board->Find(key, u) != lb::StoreStatus::Ok) return std::nullopt;
      return lb::RunVerifier::Record{u.score, u.publicId};
    };
    access.markVerified = [board](const std::string& key, int64_t score) {
      board->MarkVerified(key, static_cast<int32_t>(score));
    };
    auto log = [this](std::string_view line) {
      // A line goes to the log escaped: nothing a client sends can end or forge one.
      for (char c : line) FUZZ_CHECK(c >= 0x20 && c < 0x7F);
      std::lock_guard lock(mutex_);
      lines_.emplace_back(line);
    };
    verifier_ = std::make_unique<lb::RunVerifier>(checks, std::move(access), log);

    lb::ServiceConfig config;
    config.pageSize = 3;
    config.trustedProxy = "127.0.0.1";
    config.webRoot = (dir_ / "web").string();
    config.allowedOrigins = AllowedOrigins();
    config.verifier = verifier_.get();
    config.log = log;
    // Limits that the fuzzer's single address meets now and then, not at every request.
    config.createLimit = {6000, 500};
    config.updateLimit = {6000, 500};
    config.readLimit = {60000, 2000};
    config.keepAliveSeconds = 2;
    config.requestSeconds = 2;
    service_ = std::make_unique<lb::LeaderboardService>(*store_, config);
    port_ = service_->Bind("127.0.0.1", 0, error);
    FUZZ_CHECK(port_ > 0);
    thread_ = std::thread([this] { service_->Run(); });
  }

  void Connect() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port_));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A service that never answers fails the input instead of hanging it (it answers an
    // unfinished request within its request time).
    timeval timeout{5, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    // From another address than the usual: bound to it.
    bool bound = true;
    if (source_ != "127.0.0.1") {
      sockaddr_in from{};
      from.sin_family = AF_INET;
      inet_pton(AF_INET, source_.c_str(), &from.sin_addr);
      bound = bind(fd_, reinterpret_cast<sockaddr*>(&from), sizeof from) == 0;
    }
    if (!bound || !Connected(connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a))) {
      close(fd_);
      fd_ = -1;
    }
  }

  // libFuzzer's timer interrupts calls now and then: a connect goes on after it, to be waited for.
  bool Connected(int result) {
    if (result == 0) return true;
    if (errno != EINTR) return false;
    pollfd p{fd_, POLLOUT, 0};
    int polled;
    while ((polled = poll(&p, 1, 5000)) < 0 && errno == EINTR) {
    }
    int error = 0;
    socklen_t length = sizeof error;
    return polled == 1 && getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
  }

  bool SendAll(std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t n = send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }

  bool Fill(size_t want) {
    char buffer[16384];
    while (pending_.size() < want) {
      ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      pending_.append(buffer, static_cast<size_t>(n));
    }
    return true;
  }

  // One answer off the connection; an interim 1xx is skipped.
  Answer Read(bool head) {
    while (true) {
      size_t end;
      while ((end = pending_.find("\r\n\r\n")) == std::string::npos) {
        if (!Fill(pending_.size() + 1)) return {};
      }
      Answer a;
      std::string_view headText = std::string_view(pending_).substr(0, end);
      size_t line = headText.find("\r\n");
      std::string_view status = headText.substr(0, line);
      if (status.size() >= 12) a.status = std::atoi(std::string(status.substr(9, 3)).c_str());
      size_t length = 0;
      bool close = false;
      while (line != std::string_view::npos) {
        headText.remove_prefix(line + 2);
        line = headText.find("\r\n");
        std::string_view h = headText.substr(0, line);
        size_t colon = h.find(':');
        if (colon == std::string_view::npos) continue;
        std::string name(h.substr(0, colon));
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        std::string_view value = h.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
        if (name == "content-length") length = std::strtoull(std::string(value).c_str(), nullptr, 10);
        if (name == "connection" && value == "close") close = true;
        a.headers.emplace_back(std::move(name), std::string(value));
      }
      pending_.erase(0, end + 4);
      if (a.status >= 100 && a.status < 200) continue;
      if (head || a.status == 204 || a.status == 304) length = 0;
      if (!Fill(length)) return {};
      a.body = pending_.substr(0, length);
      pending_.erase(0, length);
      if (close) Close();
      return a;
    }
  }

  fs::path dir_;
  std::map<std::string, std::string> files_;
  std::unique_ptr<lb::LeaderboardStore> store_;
  std::unique_ptr<lb::RunVerifier> verifier_;
  std::unique_ptr<lb::LeaderboardService> service_;
  std::thread thread_;
  int port_ = 0;
  int fd_ = -1;
  std::string source_ = "127.0.0.1";
  std::string pending_;  // read off the connection, not yet taken
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

}  // namespace live_service
