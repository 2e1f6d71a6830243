#include "server/ConnectionGuard.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <strings.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include "platform/core/CharConv.h"
#include "server/RateLimiter.h"

namespace qf::leaderboard {

namespace {

using Clock = std::chrono::steady_clock;

// Past this much buffered without a whole request, the request goes to a worker as it is: a head
// or a chunked body this long is refused there anyway.
size_t BufferCap(size_t maxHead, size_t maxBody) { return 2 * maxHead + 8 * maxBody; }

std::string NumericHost(const sockaddr_storage& a, int& port) {
  char host[INET6_ADDRSTRLEN] = "";
  port = 0;
  if (a.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(a);
    inet_ntop(AF_INET, &v4.sin_addr, host, sizeof host);
    port = ntohs(v4.sin_port);
  } else if (a.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(a);
    inet_ntop(AF_INET6, &v6.sin6_addr, host, sizeof host);
    port = ntohs(v6.sin6_port);
  }
  return host;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool SameText(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// Milliseconds left until `deadline`, for poll; 0 when it has passed.
int MillisecondsTo(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, 60000));
}

thread_local ConnectionGuard::Connection* current = nullptr;

// Removes the Expect line from the head that starts at `at` in `in`.
void DropExpect(std::string& in, size_t at) {
  size_t headEnd = in.find("\r\n\r\n", at);
  for (size_t line = in.find("\r\n", at); line != std::string::npos && line < headEnd;) {
    size_t next = in.find("\r\n", line + 2);
    if (strncasecmp(in.data() + line + 2, "Expect:", 7) == 0) {
      in.erase(line, next - line);
      return;
    }
    line = next;
  }
}

}  // namespace

// One client connection, and the Stream its requests are read and answered through. Between
// requests its unread bytes wait in `in`; a worker reads them first and the socket after.
class ConnectionGuard::Connection final : public httplib::Stream {
 public:
  Connection(int fd, const GuardLimits& limits) : fd_(fd), limits_(limits) {}

  bool is_readable() const override {
    if (at < in.size()) return true;
    pollfd p{fd_, POLLIN, 0};
    return poll(&p, 1, MillisecondsTo(readDeadline)) > 0;
  }
  bool is_writable() const override {
    pollfd p{fd_, POLLOUT, 0};
    return poll(&p, 1, MillisecondsTo(WriteDeadline())) > 0;
  }
  ssize_t read(char* ptr, size_t size) override {
    if (at < in.size()) {
      size_t n = std::min(size, in.size() - at);
      std::memcpy(ptr, in.data() + at, n);
      at += n;
      return static_cast<ssize_t>(n);
    }
    // Whatever is still to come must come before the request's deadline.
    for (;;) {
      ssize_t n = recv(fd_, ptr, size, 0);
      if (n >= 0) return n;
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, MillisecondsTo(readDeadline)) <= 0) return -1;
    }
  }
  ssize_t write(const char* ptr, size_t size) override {
    for (;;) {
      ssize_t n = send(fd_, ptr, size, MSG_NOSIGNAL);
      if (n >= 0) return n;
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
      pollfd p{fd_, POLLOUT, 0};
      if (poll(&p, 1, MillisecondsTo(WriteDeadline())) <= 0) return -1;
    }
  }
  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    ip = peer;
    port = peerPort;
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    ip = local;
    port = localPort;
  }
  socket_t socket() const override { return fd_; }

  int Fd() const { return fd_; }
  // Reads what has come, without waiting, up to `cap` unread bytes; notes the first byte of a
  // request and the client closing its side. False on a broken connection.
  bool Fill(size_t cap) {
    char chunk[16384];
    size_t before = Unread();
    while (Unread() < cap) {
      ssize_t n = recv(fd_, chunk, sizeof chunk, MSG_DONTWAIT);
      if (n > 0) {
        in.append(chunk, static_cast<size_t>(n));
        continue;
      }
      if (n == 0) {
        peerDone = true;
        break;
      }
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) break;
      return false;
    }
    if (before == 0 && Unread() > 0 && !begun) {
      begun = true;
      firstByte = Clock::now();
    }
    return true;
  }
  size_t Unread() const { return in.size() - at; }
  std::string_view Buffered() const { return std::string_view(in).substr(at); }
  void Compact() {
    if (at == 0) return;
    in.erase(0, at);
    at = 0;
    // An idle connection keeps no more than a usual request's room.
    if (in.empty() && in.capacity() > 16384) std::string().swap(in);
  }
  // Called by the worker before it answers.
  void BeginAnswer() { readDeadline = firstByte + std::chrono::seconds(limits_.requestSeconds); }

  std::string peer, local, key;
  int peerPort = 0, localPort = 0;
  std::string in;
  size_t at = 0;
  Clock::time_point idleSince, firstByte, readDeadline;
  bool begun = false;             // a request has its first bytes in
  std::atomic<bool> busy{false};  // a worker has it
  std::mutex mutex;               // held while a worker gives it back to the loop, and to close it
  bool closeAfter = false;
  bool peerDone = false;   // the client closed its side
  bool continued = false;  // "100 Continue" sent for the request being gathered
  size_t served = 0;

 private:
  // Each write may wait this long for the client to take more (a large file is sent in many).
  Clock::time_point WriteDeadline() const { return Clock::now() + std::chrono::seconds(limits_.writeSeconds); }
  int fd_;
  const GuardLimits& limits_;
};

ConnectionGuard::ConnectionGuard(GuardLimits limits, size_t keepAliveRequests, Serve serve, Log log)
    : limits_(std::move(limits)),
      keepAliveRequests_(std::max<size_t>(1, keepAliveRequests)),
      serve_(std::move(serve)),
      log_(std::move(log)) {
  if (!limits_.unboundedAddress.empty()) proxyKey_ = RateLimiter::AddressKey(limits_.unboundedAddress);
  limits_.workers = std::max<size_t>(1, limits_.workers);
  limits_.maxConnections = std::max<size_t>(1, limits_.maxConnections);
  limits_.maxPerAddress = std::max<size_t>(1, limits_.maxPerAddress);
}

ConnectionGuard::~ConnectionGuard() { Stop(); }

void ConnectionGuard::Start() {
  if (started_.exchange(true)) return;
  // Each connection is a file: take all the process may have, and hold the bound below it, with
  // room left for the database and the workers.
  rlimit files{};
  if (getrlimit(RLIMIT_NOFILE, &files) == 0) {
    if (files.rlim_cur < files.rlim_max) {
      files.rlim_cur = files.rlim_max;
      setrlimit(RLIMIT_NOFILE, &files);
      getrlimit(RLIMIT_NOFILE, &files);
    }
    constexpr rlim_t kReserve = 256;
    if (files.rlim_cur != RLIM_INFINITY && limits_.maxConnections + kReserve > files.rlim_cur) {
      size_t fit = files.rlim_cur > 2 * kReserve ? files.rlim_cur - kReserve : files.rlim_cur / 2;
      log_("warning: at most " + std::to_string(fit) + " connections, not " + std::to_string(limits_.maxConnections) +
           ": the process may open " + std::to_string(files.rlim_cur) + " files");
      limits_.maxConnections = std::max<size_t>(1, fit);
    }
  }
  epoll_ = epoll_create1(EPOLL_CLOEXEC);
  wake_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  epoll_event e{};
  e.events = EPOLLIN;
  e.data.ptr = nullptr;
  epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_, &e);
  {
    std::lock_guard lock(handoffMutex_);
    stopping_ = false;
  }
  workStop_ = false;
  draining_ = false;
  loop_ = std::thread([this] { Loop(); });
  for (size_t i = 0; i < limits_.workers; ++i) workers_.emplace_back([this] { Work(); });
}

void ConnectionGuard::Stop() {
  if (!started_.exchange(false)) return;
  {
    std::lock_guard lock(handoffMutex_);
    stopping_ = true;
  }
  Wake();
  loop_.join();
  // The workers answer what they were given, then end.
  {
    std::lock_guard lock(workMutex_);
    workStop_ = true;
  }
  workReady_.notify_all();
  for (auto& w : workers_) w.join();
  workers_.clear();
  for (auto& [fd, c] : connections_) close(fd);
  connections_.clear();
  perAddress_.clear();
  open_ = 0;
  {
    std::lock_guard lock(handoffMutex_);
    for (int fd : adopted_) close(fd);
    adopted_.clear();
    finished_.clear();
  }
  close(epoll_);
  close(wake_);
  epoll_ = wake_ = -1;
}

void ConnectionGuard::Adopt(int fd) {
  {
    std::lock_guard lock(handoffMutex_);
    if (!stopping_ && started_) {
      adopted_.push_back(fd);
      fd = -1;
    }
  }
  if (fd >= 0) {
    close(fd);
    return;
  }
  Wake();
}

void ConnectionGuard::CloseCurrent() {
  if (current) current->closeAfter = true;
}

void ConnectionGuard::Wake() {
  uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(wake_, &one, sizeof one);
}

ConnectionGuard::Gathered ConnectionGuard::Examine(std::string_view b, size_t maxHeadBytes, size_t maxBodyBytes) {
  // A blank line first is no request line; the worker refuses it.
  if (!b.empty() && (b.front() == '\r' || b.front() == '\n')) return Gathered::Whole;
  size_t headEnd = b.find("\r\n\r\n");
  if (headEnd == std::string_view::npos) return b.size() > 2 * maxHeadBytes ? Gathered::Whole : Gathered::More;
  const size_t bodyAt = headEnd + 4;
  if (bodyAt > 2 * maxHeadBytes) return Gathered::Whole;
  std::string_view length, coding;
  bool expects = false, lengthSeen = false, codingSeen = false;
  size_t at = b.find("\r\n");  // past the request line
  while (at < headEnd) {
    size_t lineAt = at + 2;
    size_t end = b.find("\r\n", lineAt);
    std::string_view line = b.substr(lineAt, end - lineAt);
    at = end;
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view name = line.substr(0, colon), value = Trim(line.substr(colon + 1));
    if (SameText(name, "Content-Length")) {
      if (lengthSeen) return Gathered::Whole;  // refused as it is
      lengthSeen = true;
      length = value;
    } else if (SameText(name, "Transfer-Encoding")) {
      if (codingSeen) return Gathered::Whole;
      codingSeen = true;
      coding = value;
    } else if (SameText(name, "Expect")) {
      expects = SameText(value, "100-continue");
    }
  }
  const Gathered more = expects ? Gathered::ExpectsContinue : Gathered::More;
  if (codingSeen) {
    if (!SameText(coding, "chunked") || lengthSeen) return Gathered::Whole;
    size_t total = 0;
    size_t pos = bodyAt;
    for (;;) {
      size_t lineEnd = b.find("\r\n", pos);
      // A chunk's size line is short; a long one (extensions and all) is refused as it is.
      constexpr size_t kLongestSizeLine = 1024;
      if (lineEnd == std::string_view::npos) return b.size() - pos > kLongestSizeLine ? Gathered::Whole : more;
      if (lineEnd - pos > kLongestSizeLine) return Gathered::Whole;
      std::string_view sizeText = b.substr(pos, lineEnd - pos);
      sizeText = sizeText.substr(0, sizeText.find(';'));
      const std::optional<size_t> chunk = qf::ParseWhole<size_t>(sizeText, 16);
      if (!chunk) return Gathered::Whole;
      const size_t size = *chunk;
      if (size == 0) {
        // The last chunk, then trailer lines up to a blank one.
        std::string_view rest = b.substr(lineEnd + 2);
        if (rest.substr(0, 2) == "\r\n" || rest.find("\r\n\r\n") != std::string_view::npos) return Gathered::Whole;
        return more;
      }
      if (size > maxBodyBytes || total + size > maxBodyBytes) return Gathered::Whole;
      total += size;
      pos = lineEnd + 2 + size + 2;
      if (pos > b.size()) return more;
    }
  }
  if (!lengthSeen) return Gathered::Whole;
  const std::optional<size_t> declared = qf::ParseWhole<size_t>(length);
  if (!declared || *declared > maxBodyBytes) return Gathered::Whole;
  const size_t size = *declared;
  if (size > 0 && b.size() - bodyAt >= size) return Gathered::Whole;
  if (size == 0) return Gathered::Whole;
  return more;
}

void ConnectionGuard::Loop() {
  epoll_event events[256];
  for (;;) {
    int n = epoll_wait(epoll_, events, 256, 100);
    bool woken = false;
    for (int i = 0; i < n; ++i) {
      if (events[i].data.ptr == nullptr) {
        woken = true;
        continue;
      }
      ReadFrom(*static_cast<Connection*>(events[i].data.ptr));
    }
    if (woken) {
      uint64_t count = 0;
      [[maybe_unused]] ssize_t r = ::read(wake_, &count, sizeof count);
      std::vector<int> adopted;
      std::vector<Connection*> finished;
      bool stopping = false;
      {
        std::lock_guard lock(handoffMutex_);
        adopted.swap(adopted_);
        finished.swap(finished_);
        stopping = stopping_;
      }
      for (Connection* c : finished) Returned(*c);
      if (stopping && !draining_) {
        // Requests begun are still answered (within their time); nothing new is taken.
        draining_ = true;
        std::vector<Connection*> idle;
        for (auto& [fd, c] : connections_) {
          if (!c->busy && !c->begun) idle.push_back(c.get());
        }
        for (Connection* c : idle) Close(*c);
      }
      for (int fd : adopted) {
        if (draining_) close(fd);
        else TakeNew(fd);
      }
    }
    if (draining_ && connections_.empty()) return;
    auto now = Clock::now();
    if (now - lastSweep_ >= std::chrono::milliseconds(100)) {
      lastSweep_ = now;
      Sweep(now);
    }
  }
}

void ConnectionGuard::TakeNew(int fd) {
  sockaddr_storage peer{}, self{};
  socklen_t pl = sizeof peer, sl = sizeof self;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &pl) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&self), &sl) != 0) {
    close(fd);  // gone before we got to it
    return;
  }
  auto c = std::make_unique<Connection>(fd, limits_);
  c->peer = NumericHost(peer, c->peerPort);
  c->local = NumericHost(self, c->localPort);
  c->key = RateLimiter::AddressKey(c->peer);
  if (connections_.size() >= limits_.maxConnections) {
    ++refused_;
    log_(c->peer + " - - 503 - - (" + std::to_string(connections_.size()) + " connections open: the most at once)");
    return Refuse(fd, 503, "too many connections; retry soon");
  }
  size_t& fromThere = perAddress_[c->key];
  if (c->key != proxyKey_ && fromThere >= limits_.maxPerAddress) {
    log_(c->peer + " - - 503 - - (" + std::to_string(fromThere) + " connections open from this address: the most)");
    ++refused_;
    return Refuse(fd, 503, "too many connections from this address");
  }
  ++fromThere;
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  int yes = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
  c->idleSince = Clock::now();
  epoll_event e{};
  e.events = EPOLLIN | EPOLLRDHUP | EPOLLONESHOT;
  e.data.ptr = c.get();
  epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &e);
  connections_.emplace(fd, std::move(c));
  open_ = connections_.size();
}

void ConnectionGuard::Refuse(int fd, int status, std::string_view message) {
  std::string body = R"({"error":")" + std::string(message) + "\"}";
  std::string reply = "HTTP/1.1 " + std::to_string(status) +
                      (status == 503 ? " Service Unavailable" : " Request Timeout") +
                      "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                      "\r\nConnection: close\r\n";
  if (status == 503) reply += "Retry-After: 1\r\n";
  reply += "\r\n" + body;
  [[maybe_unused]] ssize_t n = send(fd, reply.data(), reply.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  // Unread bytes at close would reset the connection and could lose the answer to the client.
  shutdown(fd, SHUT_WR);
  char drain[4096];
  for (int i = 0; i < 16 && recv(fd, drain, sizeof drain, MSG_DONTWAIT) > 0; ++i) {
  }
  close(fd);
}

void ConnectionGuard::ReadFrom(Connection& c) {
  if (!c.Fill(BufferCap(limits_.maxHeadBytes, limits_.maxBodyBytes))) return Close(c);
  if (c.Unread() == 0) {
    if (c.peerDone) return Close(c);
    return Arm(c);
  }
  Consider(c);
}

void ConnectionGuard::Consider(Connection& c) {
  Gathered g = Examine(c.Buffered(), limits_.maxHeadBytes, limits_.maxBodyBytes);
  // A client that has closed its side sends no more: what it sent is answered as it is.
  if (g == Gathered::Whole || c.peerDone || c.Unread() >= BufferCap(limits_.maxHeadBytes, limits_.maxBodyBytes)) {
    return Dispatch(c);
  }
  if (g == Gathered::ExpectsContinue && !c.continued) {
    // The client waits for this before it sends its body. Said here, the header that asked for it
    // is taken out, so the library does not say it a second time.
    DropExpect(c.in, c.at);
    static constexpr char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
    [[maybe_unused]] ssize_t n = send(c.Fd(), kContinue, sizeof kContinue - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    c.continued = true;
  }
  Arm(c);
}

void ConnectionGuard::Arm(Connection& c) {
  // One event at a time: the connection is disarmed once it reports, until it is armed again.
  epoll_event e{};
  e.events = EPOLLIN | EPOLLRDHUP | EPOLLONESHOT;
  e.data.ptr = &c;
  epoll_ctl(epoll_, EPOLL_CTL_MOD, c.Fd(), &e);
}

void ConnectionGuard::Dispatch(Connection& c) {
  c.busy = true;
  c.closeAfter = false;
  c.BeginAnswer();
  {
    std::lock_guard lock(workMutex_);
    work_.push_back(&c);
  }
  workReady_.notify_one();
}

void ConnectionGuard::Work() {
  const size_t cap = BufferCap(limits_.maxHeadBytes, limits_.maxBodyBytes);
  for (;;) {
    Connection* c = nullptr;
    {
      std::unique_lock lock(workMutex_);
      workReady_.wait(lock, [this] { return workStop_ || !work_.empty(); });
      if (work_.empty()) return;
      c = work_.front();
      work_.pop_front();
    }
    // Requests that follow at once on the same connection are answered here; otherwise it goes
    // back to the loop.
    for (;;) {
      current = c;
      bool more = serve_(*c, c->served + 1 >= keepAliveRequests_ || draining_);
      current = nullptr;
      ++c->served;
      if (!more || c->closeAfter || c->peerDone || draining_) break;
      c->Compact();
      c->continued = false;
      c->idleSince = Clock::now();
      c->begun = c->Unread() > 0;
      if (!c->begun) {
        // A client on a kept-alive connection often sends its next request straight away.
        pollfd p{c->Fd(), POLLIN, 0};
        if (poll(&p, 1, 1) > 0 && !c->Fill(cap)) {
          c->closeAfter = true;
          break;
        }
        c->begun = c->Unread() > 0;
      }
      if (c->begun) c->firstByte = Clock::now();
      if (c->begun && !c->peerDone &&
          Examine(c->Buffered(), limits_.maxHeadBytes, limits_.maxBodyBytes) == Gathered::Whole) {
        c->BeginAnswer();
        continue;
      }
      if (c->begun || c->peerDone) break;  // the loop takes it from here
      // Idle: armed again from here. The loop closes a connection only under its lock, and not
      // while it is busy.
      std::lock_guard lock(c->mutex);
      c->busy = false;
      Arm(*c);
      c = nullptr;
      break;
    }
    if (!c) continue;
    {
      std::lock_guard lock(handoffMutex_);
      finished_.push_back(c);
    }
    Wake();
  }
}

void ConnectionGuard::Returned(Connection& c) {
  c.busy = false;
  if (c.closeAfter || draining_ || (c.peerDone && c.Unread() == 0)) return Close(c);
  if (c.Unread() == 0) {
    c.begun = false;
    return Arm(c);
  }
  Consider(c);
}

void ConnectionGuard::Sweep(Clock::time_point now) {
  const auto idle = std::chrono::seconds(limits_.idleSeconds);
  const auto whole = std::chrono::seconds(limits_.requestSeconds);
  std::vector<Connection*> idleOut, slowOut;
  for (auto& [fd, c] : connections_) {
    if (c->busy) continue;
    if (!c->begun && (draining_ || now - c->idleSince >= idle)) idleOut.push_back(c.get());
    if (c->begun && now - c->firstByte >= whole) slowOut.push_back(c.get());
  }
  for (Connection* c : idleOut) Close(*c);
  for (Connection* c : slowOut) {
    ++cutOff_;
    // Nothing of what it sent is logged: its target may hold a key.
    log_(c->peer + " - - 408 - - (no whole request within " + std::to_string(limits_.requestSeconds) + " s)");
    int fd = c->Fd();
    {
      std::lock_guard lock(c->mutex);
      epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
    }
    auto key = c->key;
    connections_.erase(fd);  // the socket itself is closed by Refuse
    if (--perAddress_[key] == 0) perAddress_.erase(key);
    open_ = connections_.size();
    Refuse(fd, 408, "the request did not arrive whole in time");
  }
}

void ConnectionGuard::Close(Connection& c) {
  int fd = c.Fd();
  {
    std::lock_guard lock(c.mutex);
    epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
  }
  auto key = c.key;
  connections_.erase(fd);
  if (--perAddress_[key] == 0) perAddress_.erase(key);
  open_ = connections_.size();
  // The answer already written goes out before the end; unread bytes at close would reset the
  // connection instead, and could lose that answer to the client.
  shutdown(fd, SHUT_WR);
  char drain[4096];
  for (int i = 0; i < 16 && recv(fd, drain, sizeof drain, MSG_DONTWAIT) > 0; ++i) {
  }
  close(fd);
}

}  // namespace qf::leaderboard
