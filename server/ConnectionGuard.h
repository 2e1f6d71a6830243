#pragma once
// Holds every client connection while it is not being answered: one thread waits on all of them
// (epoll) and gathers each request's bytes, and a request goes to a worker only once it is whole.
// The worker reads that request from what was gathered and never waits on the client, so no
// framing, however odd, holds a worker. A connection that sends nothing, or sends its request a
// byte at a time, costs a buffer, never a worker, and is cut off when its time is up:
//   - a connection with no request begun is closed after `idleSeconds` (from its opening, or from
//     its last answer when kept alive);
//   - a request must be whole within `requestSeconds` of its first byte, or the connection is
//     answered 408 and closed;
//   - a head over `maxHeadBytes` is answered 431 (414 for a request line alone that long), a
//     chunked body over its limit 413, here and at once;
//   - at most `maxConnections` are open at once, and `maxPerAddress` from one address (an IPv6
//     one by its /64); one over is answered 503 and closed at once.
// The HTTP itself is read and answered by the caller's Serve function, on a worker, through the
// Stream a connection gives it. A connection refused or closed by the service is read (and what
// comes discarded) for a moment before it closes, so the client gets its answer rather than a
// reset.

#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include <httplib.h>

#include "server/ServiceLimits.h"

namespace qf::leaderboard {

struct GuardLimits {
  size_t maxConnections = 4096;
  size_t maxPerAddress = 64;
  int idleSeconds = 5;
  int requestSeconds = 5;
  // A write may wait this long for the client to take more before the connection is given up.
  int writeSeconds = 5;
  // The request line and headers together, as sent (431 over it).
  size_t maxHeadBytes = 8192;
  // A body's limit by the request's target; none: maxBodyBytes for every target. A request that
  // announces a longer length goes to a worker at once, which refuses it without reading it.
  std::function<size_t(std::string_view target)> bodyLimit;
  size_t maxBodyBytes = 4096;
  // Bodies over maxBodyBytes (a recorded run) are gathered in memory too: at most this much at
  // once in all, and this much from one address (503, retry soon, past either).
  size_t largeBodyBytes = kLargeBodyBytes;
  size_t largeBodyBytesPerAddress = kLargeBodyBytesPerAddress;
  size_t workers = 64;
  // This address (in CanonicalAddress form) is a proxy carrying many clients: no per-address bound.
  std::string unboundedAddress;
};

class ConnectionGuard {
 public:
  class Connection;
  // Reads and answers one request on `stream`; `closeAfter` asks for the connection to close
  // after it. Returns whether the connection may carry another request.
  using Serve = std::function<bool(httplib::Stream& stream, bool closeAfter)>;
  using Log = std::function<void(std::string_view line)>;

  ConnectionGuard(GuardLimits limits, size_t keepAliveRequests, Serve serve, Log log);
  ~ConnectionGuard();
  ConnectionGuard(const ConnectionGuard&) = delete;
  ConnectionGuard& operator=(const ConnectionGuard&) = delete;

  void Start();
  // Takes no more connections and closes the idle ones; a request begun is still answered if it
  // comes whole in its time. Returns when every connection is closed. Safe from any thread.
  void Stop();
  // Takes over an accepted socket (from any thread); it is closed when refused or done.
  void Adopt(int fd);
  // From within Serve: the connection being answered closes after this answer.
  static void CloseCurrent();

  // Open connections now, and those refused (over a bound), cut off (408) or answered for a head
  // or body over its limit (431, 414, 413) so far.
  size_t Open() const { return open_.load(); }
  uint64_t Refused() const { return refused_.load(); }
  uint64_t CutOff() const { return cutOff_.load(); }
  uint64_t TooLarge() const { return tooLarge_.load(); }

  // Whether `buffered` holds a whole request (or enough to refuse it): the head, and a body by its
  // length or its chunks. Lines are read as the library reads them: each ends at a LF, one that
  // does not end in CR LF is skipped, and the head ends at the first bare CR LF.
  enum class Gathered { More, Whole, ExpectsContinue, TargetTooLong, HeadTooLarge, BodyTooLarge };
  struct Framing {
    Gathered state = Gathered::More;
    size_t head = 0;  // the head's bytes with its blank line, once it is whole
    size_t body = 0;  // the room its body may take as sent (chunks and all)
  };
  static Framing Examine(std::string_view buffered, size_t maxHeadBytes,
                         const std::function<size_t(std::string_view target)>& bodyLimit);

 private:
  using Clock = std::chrono::steady_clock;
  void Loop();
  void Work();
  void TakeNew(int fd);
  void ReadFrom(Connection& c);
  // After new bytes: hands a whole request to a worker, or waits for more.
  void Consider(Connection& c);
  void Arm(Connection& c);
  void Dispatch(Connection& c);
  void Returned(Connection& c);
  void Sweep(Clock::time_point now);
  void Close(Connection& c);
  // After the last answer: reads and drops what still comes for a moment, then closes.
  void Linger(Connection& c);
  void Forget(Connection& c);
  // A short answer written without waiting (a refusal), then the connection is closed.
  void Refuse(Connection& c, int status, std::string_view message);
  void Refuse(int fd, int status, std::string_view message);
  // Room for a body over maxBodyBytes while it comes; false when there is none now.
  bool Reserve(Connection& c, size_t bytes);
  void Release(Connection& c);
  size_t BodyLimit(std::string_view target) const;
  void Wake();

  GuardLimits limits_;
  size_t keepAliveRequests_;
  Serve serve_;
  Log log_;
  int epoll_ = -1;
  int wake_ = -1;  // an eventfd: adopted sockets and finished answers are waiting

  std::mutex handoffMutex_;
  std::vector<int> adopted_;
  std::vector<Connection*> finished_;
  bool stopping_ = false;

  std::mutex workMutex_;
  std::condition_variable workReady_;
  std::deque<Connection*> work_;
  bool workStop_ = false;

  // Owned by the loop thread (a connection in a worker's hands is not touched but by it).
  std::unordered_map<int, std::unique_ptr<Connection>> connections_;
  std::unordered_map<std::string, size_t> perAddress_;
  size_t largeReserved_ = 0;
  std::unordered_map<std::string, size_t> largePerAddress_;
  std::string proxyKey_;
  Clock::time_point lastSweep_{};

  std::atomic<size_t> open_{0};
  std::atomic<uint64_t> refused_{0};
  std::atomic<uint64_t> cutOff_{0};
  std::atomic<uint64_t> tooLarge_{0};
  std::atomic<bool> started_{false};
  std::atomic<bool> draining_{false};  // stopping: no new connections, none kept after its answer
  std::thread loop_;
  std::vector<std::thread> workers_;
};

}  // namespace qf::leaderboard
