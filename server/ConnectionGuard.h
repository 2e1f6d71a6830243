#pragma once
// Holds every client connection while it is not being answered: one thread waits on all of them
// (epoll) and gathers each request's bytes, and a request goes to a worker only once it is whole.
// So a connection that sends nothing, or sends its request a byte at a time, costs a buffer, never
// a worker, and is cut off when its time is up:
//   - a connection with no request begun is closed after `idleSeconds` (from its opening, or from
//     its last answer when kept alive);
//   - a request must be whole within `requestSeconds` of its first byte, or the connection is
//     answered 408 and closed;
//   - at most `maxConnections` are open at once, and `maxPerAddress` from one address (an IPv6
//     one by its /64); one over is answered 503 and closed at once.
// The HTTP itself is read and answered by the caller's Serve function, on a worker, through the
// Stream a connection gives it.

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

namespace qf::leaderboard {

struct GuardLimits {
  size_t maxConnections = 4096;
  size_t maxPerAddress = 64;
  int idleSeconds = 5;
  int requestSeconds = 5;
  // A write may wait this long for the client to take more before the connection is given up.
  int writeSeconds = 5;
  // What a whole request may be; past these the request goes to a worker as it is, which refuses it.
  size_t maxHeadBytes = 8192;
  size_t maxBodyBytes = 4096;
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

  // Open connections now, and those refused or cut off so far.
  size_t Open() const { return open_.load(); }
  uint64_t Refused() const { return refused_.load(); }
  uint64_t CutOff() const { return cutOff_.load(); }

  // Whether `buffered` holds a whole request (or enough to refuse it): the head, and a body by its
  // length or its chunks.
  enum class Gathered { More, Whole, ExpectsContinue };
  static Gathered Examine(std::string_view buffered, size_t maxHeadBytes, size_t maxBodyBytes);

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
  // A short answer written without waiting (a refusal), then the connection is closed.
  void Refuse(int fd, int status, std::string_view message);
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
  std::string proxyKey_;
  Clock::time_point lastSweep_{};

  std::atomic<size_t> open_{0};
  std::atomic<uint64_t> refused_{0};
  std::atomic<uint64_t> cutOff_{0};
  std::atomic<bool> started_{false};
  std::atomic<bool> draining_{false};  // stopping: no new connections, none kept after its answer
  std::thread loop_;
  std::vector<std::thread> workers_;
};

}  // namespace qf::leaderboard
