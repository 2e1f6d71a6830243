#pragma once
// Servers on 127.0.0.1 for what the real leaderboard service never does by itself: one fixed
// reply, a socket that takes connections and never answers, and a relay in front of the real
// service that loses its replies or holds requests back until the test lets them go.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include <httplib.h>

#include "tests/server/ServerFixture.h"

namespace net_stand_ins {

// Answers every request with one fixed reply; a run upload (PUT .../run) may get one of its own.
class StandIn {
 public:
  struct Reply {
    int status;
    std::string body;
    std::string type = "application/json";
  };
  explicit StandIn(Reply all, std::optional<Reply> runs = std::nullopt) {
    server_.set_keep_alive_max_count(1);  // closes at once, so stopping never waits on an idle client
    auto answer = [](const Reply& reply) {
      return [reply](const httplib::Request&, httplib::Response& res) {
        res.status = reply.status;
        // Where a redirect points, as a captive portal's does.
        if (reply.status >= 300 && reply.status < 400) res.set_header("Location", "http://portal.invalid/login");
        res.set_content(reply.body, reply.type);
      };
    };
    if (runs) server_.Put(".*/run", answer(*runs));
    server_.Get(".*", answer(all));
    server_.Post(".*", answer(all));
    server_.Put(".*", answer(all));
    port = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  StandIn(int status, std::string body) : StandIn(Reply{status, std::move(body)}) {}
  ~StandIn() {
    server_.stop();
    thread_.join();
  }
  int port = 0;

 private:
  httplib::Server server_;
  std::thread thread_;
};

inline int ListeningSocket(int& port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  listen(fd, 16);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  port = ntohs(a.sin_port);
  return fd;
}

// A port where nothing listens: bound, then closed.
inline int ClosedPort() {
  int port = 0;
  close(ListeningSocket(port));
  return port;
}

// Listens and never accepts: the kernel completes each connection and takes the request, and no
// answer ever comes.
class SilentSocket {
 public:
  SilentSocket() { fd_ = ListeningSocket(port); }
  ~SilentSocket() { close(fd_); }
  int port = 0;

 private:
  int fd_ = -1;
};

// Takes one request at a time and relays it to the service on `target`, then its answer back.
// The first `loseReplies` answers never come back: the service has acted on the request, and the
// client sees the connection close with nothing. With `gated`, requests wait for Open().
class Relay {
 public:
  Relay(int target, int loseReplies, bool gated = false)
      : target_(target), lose_(loseReplies), open_(!gated) {
    fd_ = ListeningSocket(port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~Relay() {
    stop_ = true;
    open_ = true;
    thread_.join();
    close(fd_);
  }
  void Open() { open_ = true; }
  int port = 0;
  std::atomic<int> relayed{0};  // requests the service has answered

 private:
  void Serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      int client = accept(fd_, nullptr, nullptr);
      if (client < 0) continue;
      timeval timeout{10, 0};  // a broken client fails the test instead of hanging it
      setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
      std::string request = ReadRequest(client);
      // Bounded, so a test that never opens the gate cannot hang.
      auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (!open_ && std::chrono::steady_clock::now() < giveUp) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      std::string reply = request.empty() || stop_ ? std::string() : qf::leaderboard::test::RawExchange(target_, request);
      if (!reply.empty()) ++relayed;
      if (lose_ > 0) {
        --lose_;
      } else {
        send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
      }
      close(client);
    }
  }
  // The head up to the blank line and as many body bytes as Content-Length says.
  static std::string ReadRequest(int fd) {
    std::string in;
    char buffer[4096];
    size_t headEnd = std::string::npos;
    size_t want = 0;
    while (true) {
      if (headEnd == std::string::npos && (headEnd = in.find("\r\n\r\n")) != std::string::npos) {
        headEnd += 4;
        std::string head = in.substr(0, headEnd);
        for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        size_t at = head.find("content-length:");
        want = at == std::string::npos ? 0 : std::stoul(head.substr(at + 15));
      }
      if (headEnd != std::string::npos && in.size() >= headEnd + want) return in;
      ssize_t n = recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) return "";
      in.append(buffer, static_cast<size_t>(n));
    }
  }

  int target_;
  int lose_;
  std::atomic<bool> open_;
  std::atomic<bool> stop_{false};
  int fd_ = -1;
  std::thread thread_;
};

}  // namespace net_stand_ins
