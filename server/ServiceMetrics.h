#pragma once
// The service's counters for GET /metrics, in the Prometheus text format: requests by route,
// method and status, a latency histogram by route, rate-limit refusals (429 answers) and database
// errors. Labels come from small fixed sets, never from what a client sent, so a hostile client
// can neither grow the page nor break its syntax. Safe from many threads.

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

namespace qf::leaderboard {

class ServiceMetrics {
 public:
  // The upper bounds of the latency buckets, in seconds.
  static constexpr std::array<double, 14> kBuckets{0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025, 0.05,
                                                   0.1,    0.25,  0.5,    1,     2.5,  5,     10};

  // One answered request. `route` and `method` are taken as given: the caller maps them onto its
  // fixed sets. `seconds` is none when the request was answered before it was routed.
  void CountRequest(std::string_view route, std::string_view method, int status, std::optional<double> seconds);
  void CountDatabaseError();
  std::string Render() const;

 private:
  struct Histogram {
    std::array<uint64_t, kBuckets.size()> counts{};  // per bucket, not cumulative
    uint64_t count = 0;
    double sum = 0;
  };
  mutable std::mutex mutex_;
  std::map<std::tuple<std::string, std::string, int>, uint64_t> requests_;
  std::map<std::string, Histogram> latency_;
  uint64_t rateLimited_ = 0;
  uint64_t databaseErrors_ = 0;
};

}  // namespace qf::leaderboard
