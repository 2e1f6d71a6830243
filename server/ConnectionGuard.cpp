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

// A chunked body may take this much more than its limit in size lines and line ends.
size_t ChunkedRoom(size_t limit) { return limit + std::max<size_t>(limit / 4, 4096); }

// A closed connection is still read this long, so its last answer is not lost to a reset.
constexpr auto kLinger = std::chrono::seconds(2);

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

const char* Reason(int status) {
  switch (status) {
    case 408: return "Request Timeout";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 431: return "Request Header Fields Too Large";
    default: return "Service Unavailable";
  }
}

// A short answer of the guard's own, which closes the connection.
std::string Refusal(int status, std::string_view message) {
  std::string body = R"({"error":")" + std::string(message) + "\"}";
  std::string reply = "HTTP/1.1 " + std::to_string(status) + " " + Reason(status) +
                      "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                      "\r\nConnection: close\r\n";
  if (status == 503) reply += "Retry-After: 1\r\n";
  return reply + "\r\n" + body;
}

// The request's target: the second word of its request line.
std::string_view TargetOf(std::string_view requestLine) {
  size_t at = requestLine.find(' ');
  if (at == std::string_view::npos) return {};
  requestLine.remove_prefix(at);
  while (!requestLine.empty() && requestLine.front() == ' ') requestLine.remove_prefix(1);
  return requestLine.substr(0, requestLine.find_first_of(" \r\n"));
}

thread_local ConnectionGuard::Connection* current = nullptr;

// Removes the Expect line from the head of `headBytes` that starts at `at` in `in`.
void DropExpect(std::string& in, size_t at, size_t headBytes) {
  const size_t headEnd = at + headBytes;
  for (size_t line = in.find('\n', at); line != std::string::npos && line + 1 < headEnd;) {
    size_t next = in.find('\n', line + 1);
    if (strncasecmp(in.data() + line + 1, "Expect:", 7) == 0) {
      in.erase(line + 1, next - line);
      return;
    }
    line = next;
  }
}

}  // namespace

// One client connection, and the Stream its requests are read and answered through. Its bytes
// wait in `in`; a worker reads only those, as the guard gathered them.
class ConnectionGuard::Connection final : public httplib::Stream {
 public:
  Connection(int fd, const GuardLimits& limits) : fd_(fd), limits_(limits) {}

  bool is_readable() const override { return at < in.size(); }
  bool is_writable() const override {
    pollfd p{fd_, POLLOUT, 0};
    return poll(&p, 1, MillisecondsTo(WriteDeadline())) > 0;
  }
  ssize_t read(char* ptr, size_t size) override {
    // A request is handed over whole: a read past what was gathered is a framing the library
    // sees otherwise than the guard, and fails at once rather than waiting on the client.
    if (at >= in.size()) return -1;
    size_t n = std::min(size, in.size() - at);
    std::memcpy(ptr, in.data() + at, n);
    at += n;
    return static_cast<ssize_t>(n);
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
  std::string peer, local, key;
  int peerPort = 0, localPort = 0;
  std::string in;
  size_t at = 0;
  size_t cap = 0;       // unread bytes read in at most: the request being gathered and its room
  size_t reserved = 0;  // room held for a large body
  bool lingering = false;
  Clock::time_point idleSince, firstByte, lingerUntil;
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

ConnectionGuard::Framing ConnectionGuard::Examine(std::string_view b, size_t maxHeadBytes,
                                                  const std::function<size_t(std::string_view target)>& bodyLimit) {
  Framing f;
  auto settle = [&f](Gathered g) {
    f.state = g;
    return f;
  };
  // A blank line first is no request line; the worker refuses it.
  if (!b.empty() && (b.front() == '\r' || b.front() == '\n')) return settle(Gathered::Whole);
  const size_t requestLineEnd = b.find('\n');
  if (requestLineEnd == std::string_view::npos) {
    return b.size() > maxHeadBytes ? settle(Gathered::TargetTooLong) : f;
  }
  if (requestLineEnd + 1 > maxHeadBytes) return settle(Gathered::TargetTooLong);
  // The library refuses a request line that does not end in CR LF before it reads further.
  if (requestLineEnd == 0 || b[requestLineEnd - 1] != '\r') return settle(Gathered::Whole);
  std::string_view length, coding;
  bool expects = false, lengthSeen = false, codingSeen = false;
  size_t lineAt = requestLineEnd + 1;
  for (;;) {
    const size_t end = b.find('\n', lineAt);
    if (end == std::string_view::npos) {
      // The head so far is over the limit unless what is left is the start of its blank line.
      return lineAt > maxHeadBytes || b.size() > maxHeadBytes + 2 ? settle(Gathered::HeadTooLarge) : f;
    }
    std::string_view line = b.substr(lineAt, end + 1 - lineAt);
    if (line == "\r\n") break;
    // Past the limit with this line, whatever it says.
    if (end + 1 > maxHeadBytes) return settle(Gathered::HeadTooLarge);
    lineAt = end + 1;
    if (line.size() < 2 || line[line.size() - 2] != '\r') continue;  // skipped, as the library does
    line.remove_suffix(2);
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view name = line.substr(0, colon), value = Trim(line.substr(colon + 1));
    if (SameText(name, "Content-Length")) {
      if (lengthSeen) return settle(Gathered::Whole);  // refused as it is
      lengthSeen = true;
      length = value;
    } else if (SameText(name, "Transfer-Encoding")) {
      if (codingSeen) return settle(Gathered::Whole);
      codingSeen = true;
      coding = value;
    } else if (SameText(name, "Expect")) {
      expects = SameText(value, "100-continue");
    }
  }
  if (lineAt > maxHeadBytes) return settle(Gathered::HeadTooLarge);
  const size_t bodyAt = lineAt + 2;
  f.head = bodyAt;
  const std::string_view target = TargetOf(b.substr(0, requestLineEnd));
  const size_t limit = bodyLimit(target);
  const Gathered more = expects ? Gathered::ExpectsContinue : Gathered::More;
  if (codingSeen) {
    if (!SameText(coding, "chunked") || lengthSeen) return settle(Gathered::Whole);
    f.body = ChunkedRoom(limit);
    const size_t room = bodyAt + f.body;
    size_t total = 0;
    size_t pos = bodyAt;
    for (;;) {
      size_t lineEnd = b.find('\n', pos);
      // A chunk's size line is short; a long one (extensions and all) is refused as it is.
      constexpr size_t kLongestSizeLine = 1024;
      if (lineEnd == std::string_view::npos) {
        if (b.size() - pos > kLongestSizeLine) return settle(Gathered::Whole);
        return b.size() > room ? settle(Gathered::BodyTooLarge) : settle(more);
      }
      if (lineEnd - pos > kLongestSizeLine) return settle(Gathered::Whole);
      std::string_view sizeText = b.substr(pos, lineEnd - pos);
      sizeText = Trim(sizeText.substr(0, sizeText.find_first_of(";\r")));
      const std::optional<size_t> chunk = qf::ParseWhole<size_t>(sizeText, 16);
      if (!chunk) return settle(Gathered::Whole);
      const size_t size = *chunk;
      if (size == 0) {
        // The last chunk, then trailer lines up to a blank one.
        for (size_t at = lineEnd + 1;;) {
          size_t next = b.find('\n', at);
          if (next == std::string_view::npos) return b.size() > room ? settle(Gathered::BodyTooLarge) : settle(more);
          if (next + 1 > room) return settle(Gathered::BodyTooLarge);
          if (b.substr(at, next + 1 - at) == "\r\n") return settle(Gathered::Whole);
          at = next + 1;
        }
      }
      if (size > limit || total + size > limit) return settle(Gathered::BodyTooLarge);
      total += size;
      pos = lineEnd + 1 + size + 2;
      if (pos > room) return settle(Gathered::BodyTooLarge);
      if (pos > b.size()) return settle(more);
    }
  }
  if (!lengthSeen) return settle(Gathered::Whole);
  const std::optional<size_t> declared = qf::ParseWhole<size_t>(length);
  // Over the limit: refused from the head alone.
  if (!declared || *declared > limit) return settle(Gathered::Whole);
  f.body = *declared;
  return b.size() - bodyAt >= f.body ? settle(Gathered::Whole) : settle(more);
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
  c->cap = limits_.maxHeadBytes + 3;
  epoll_event e{};
  e.events = EPOLLIN | EPOLLRDHUP | EPOLLONESHOT;
  e.data.ptr = c.get();
  epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &e);
  connections_.emplace(fd, std::move(c));
  open_ = connections_.size();
}

void ConnectionGuard::Refuse(int fd, int status, std::string_view message) {
  const std::string reply = Refusal(status, message);
  [[maybe_unused]] ssize_t n = send(fd, reply.data(), reply.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  // Unread bytes at close would reset the connection and could lose the answer to the client.
  shutdown(fd, SHUT_WR);
  char drain[4096];
  for (int i = 0; i < 16 && recv(fd, drain, sizeof drain, MSG_DONTWAIT) > 0; ++i) {
  }
  close(fd);
}

void ConnectionGuard::Refuse(Connection& c, int status, std::string_view message) {
  // Nothing of what it sent is logged: its target may hold a key.
  log_(c.peer + " - - " + std::to_string(status) + " - - (" + std::string(message) + ")");
  const std::string reply = Refusal(status, message);
  [[maybe_unused]] ssize_t n = send(c.Fd(), reply.data(), reply.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  Linger(c);
}

size_t ConnectionGuard::BodyLimit(std::string_view target) const {
  return limits_.bodyLimit ? limits_.bodyLimit(target) : limits_.maxBodyBytes;
}

bool ConnectionGuard::Reserve(Connection& c, size_t bytes) {
  if (c.reserved >= bytes) return true;
  const size_t more = bytes - c.reserved;
  size_t& fromThere = largePerAddress_[c.key];
  if (largeReserved_ + more > limits_.largeBodyBytes ||
      (c.key != proxyKey_ && fromThere + more > limits_.largeBodyBytesPerAddress)) {
    if (fromThere == 0) largePerAddress_.erase(c.key);
    return false;
  }
  largeReserved_ += more;
  fromThere += more;
  c.reserved = bytes;
  return true;
}

void ConnectionGuard::Release(Connection& c) {
  if (c.reserved == 0) return;
  largeReserved_ -= c.reserved;
  auto it = largePerAddress_.find(c.key);
  if (it != largePerAddress_.end() && (it->second -= c.reserved) == 0) largePerAddress_.erase(it);
  c.reserved = 0;
}

void ConnectionGuard::ReadFrom(Connection& c) {
  if (c.lingering) {
    // Only to let the last answer reach the client: what comes is dropped.
    char drain[16384];
    for (;;) {
      ssize_t n = recv(c.Fd(), drain, sizeof drain, MSG_DONTWAIT);
      if (n > 0) continue;
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Arm(c);
      return Forget(c);
    }
  }
  if (!c.Fill(c.cap)) return Forget(c);
  if (c.Unread() == 0) {
    if (c.peerDone) return Forget(c);
    return Arm(c);
  }
  Consider(c);
}

void ConnectionGuard::Consider(Connection& c) {
  const Framing f = Examine(c.Buffered(), limits_.maxHeadBytes, [this](std::string_view t) { return BodyLimit(t); });
  c.cap = f.head > 0 ? f.head + f.body : limits_.maxHeadBytes + 3;
  if (f.state == Gathered::TargetTooLong || f.state == Gathered::HeadTooLarge || f.state == Gathered::BodyTooLarge) {
    ++tooLarge_;
  }
  switch (f.state) {
    case Gathered::TargetTooLong: return Refuse(c, 414, "the request line is over the limit");
    case Gathered::HeadTooLarge:
      return Refuse(c, 431, "the request line and headers are over " + std::to_string(limits_.maxHeadBytes) + " bytes");
    case Gathered::BodyTooLarge: return Refuse(c, 413, "the body is over the limit");
    case Gathered::Whole: return Dispatch(c);
    case Gathered::More:
    case Gathered::ExpectsContinue: break;
  }
  // A client that has closed its side sends no more: what it sent is answered as it is.
  if (c.peerDone) return Dispatch(c);
  if (f.body > limits_.maxBodyBytes && !Reserve(c, f.body)) {
    ++refused_;
    return Refuse(c, 503, "too many large uploads at once; retry soon");
  }
  if (f.state == Gathered::ExpectsContinue && !c.continued) {
    // The client waits for this before it sends its body. Said here, the header that asked for it
    // is taken out, so the library does not say it a second time.
    DropExpect(c.in, c.at, f.head);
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
  {
    std::lock_guard lock(workMutex_);
    work_.push_back(&c);
  }
  workReady_.notify_one();
}

void ConnectionGuard::Work() {
  const auto bodyLimit = [this](std::string_view t) { return BodyLimit(t); };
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
        if (poll(&p, 1, 1) > 0 && !c->Fill(limits_.maxHeadBytes + 3)) {
          c->closeAfter = true;
          break;
        }
        c->begun = c->Unread() > 0;
      }
      if (c->begun) c->firstByte = Clock::now();
      // Only a small request that is whole is taken here; the loop gathers and bounds the rest.
      if (c->begun && !c->peerDone && c->reserved == 0) {
        const Framing f = Examine(c->Buffered(), limits_.maxHeadBytes, bodyLimit);
        if (f.state == Gathered::Whole && f.body <= limits_.maxBodyBytes) continue;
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
  Release(c);
  if (c.closeAfter || draining_ || (c.peerDone && c.Unread() == 0)) return Close(c);
  c.cap = limits_.maxHeadBytes + 3;
  if (c.Unread() == 0) {
    c.begun = false;
    return Arm(c);
  }
  Consider(c);
}

void ConnectionGuard::Sweep(Clock::time_point now) {
  const auto idle = std::chrono::seconds(limits_.idleSeconds);
  const auto whole = std::chrono::seconds(limits_.requestSeconds);
  std::vector<Connection*> idleOut, slowOut, gone;
  for (auto& [fd, c] : connections_) {
    if (c->busy) continue;
    if (c->lingering) {
      if (draining_ || now >= c->lingerUntil) gone.push_back(c.get());
      continue;
    }
    if (!c->begun && (draining_ || now - c->idleSince >= idle)) idleOut.push_back(c.get());
    if (c->begun && now - c->firstByte >= whole) slowOut.push_back(c.get());
  }
  for (Connection* c : gone) Forget(*c);
  for (Connection* c : idleOut) Close(*c);
  for (Connection* c : slowOut) {
    ++cutOff_;
    Refuse(*c, 408, "no whole request within " + std::to_string(limits_.requestSeconds) + " s");
  }
}

void ConnectionGuard::Close(Connection& c) {
  // The answer already written goes out before the end.
  if (c.peerDone || draining_) return Forget(c);
  Linger(c);
}

void ConnectionGuard::Linger(Connection& c) {
  Release(c);
  // Unread bytes at close would reset the connection instead, and could lose the last answer to
  // the client: the rest of what it sends is read and dropped until it closes, for a moment.
  shutdown(c.Fd(), SHUT_WR);
  if (draining_) return Forget(c);
  c.lingering = true;
  c.lingerUntil = Clock::now() + kLinger;
  std::string().swap(c.in);
  c.at = 0;
  Arm(c);
}

void ConnectionGuard::Forget(Connection& c) {
  Release(c);
  int fd = c.Fd();
  {
    std::lock_guard lock(c.mutex);
    epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
  }
  auto key = c.key;
  connections_.erase(fd);
  if (--perAddress_[key] == 0) perAddress_.erase(key);
  open_ = connections_.size();
  close(fd);
}

}  // namespace qf::leaderboard
