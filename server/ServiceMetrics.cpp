/*
 * Counts answered requests and failed database operations in memory and writes the totals out as
 * Prometheus text. Counting and rendering take the same mutex, so a page shows one consistent
 * moment. Latencies are kept one count per bucket and summed into cumulative buckets only while
 * rendering.
 */
#include "server/ServiceMetrics.h"

#include <cstdio>

namespace qf::leaderboard {

namespace {

// Nine significant digits without trailing zeros: 0.0005 gives "0.0005" and 10.0 gives "10".
std::string Number(double v) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.9g", v);
  return buffer;
}

}  // namespace

void ServiceMetrics::CountRequest(std::string_view route, std::string_view method, int status,
                                  std::optional<double> seconds) {
  std::lock_guard lock(mutex_);
  ++requests_[{std::string(route), std::string(method), status}];
  if (status == 429) ++rateLimited_;
  // A request answered before routing is in the request total but not in the histogram, so the two
  // counts may differ.
  if (!seconds) return;
  Histogram& h = latency_[std::string(route)];
  // The first bound that holds the time takes it, bounds included: 0.003 s lands in the 0.005
  // bucket. A time over 10 s lands in none and shows only in `count`.
  for (size_t i = 0; i < kBuckets.size(); ++i) {
    if (*seconds <= kBuckets[i]) {
      ++h.counts[i];
      break;
    }
  }
  ++h.count;
  h.sum += *seconds;
}

void ServiceMetrics::CountDatabaseError() {
  std::lock_guard lock(mutex_);
  ++databaseErrors_;
}

std::string ServiceMetrics::Render() const {
  std::lock_guard lock(mutex_);
  std::string out;
  out += "# HELP quadfit_build_info The service's version.\n# TYPE quadfit_build_info gauge\n";
  out += "quadfit_build_info{version=\"" QUADFIT_VERSION "\"} 1\n";
  out += "# HELP quadfit_http_requests_total Requests answered, by route, method and status.\n";
  out += "# TYPE quadfit_http_requests_total counter\n";
  for (const auto& [labels, n] : requests_) {
    const auto& [route, method, status] = labels;
    out += "quadfit_http_requests_total{route=\"" + route + "\",method=\"" + method + "\",status=\"" +
           std::to_string(status) + "\"} " + std::to_string(n) + "\n";
  }
  out += "# HELP quadfit_http_request_duration_seconds Time from routing a request to its answer.\n";
  out += "# TYPE quadfit_http_request_duration_seconds histogram\n";
  for (const auto& [route, h] : latency_) {
    const std::string name = "quadfit_http_request_duration_seconds";
    const std::string label = "route=\"" + route + "\"";
    // Stored counts 2, 1, 0 are written as 2, 3, 3. The +Inf bucket takes h.count instead, which
    // also holds the times over the last bound.
    uint64_t cumulative = 0;
    for (size_t i = 0; i < kBuckets.size(); ++i) {
      cumulative += h.counts[i];
      out += name + "_bucket{" + label + ",le=\"" + Number(kBuckets[i]) + "\"} " + std::to_string(cumulative) + "\n";
    }
    out += name + "_bucket{" + label + ",le=\"+Inf\"} " + std::to_string(h.count) + "\n";
    out += name + "_sum{" + label + "} " + Number(h.sum) + "\n";
    out += name + "_count{" + label + "} " + std::to_string(h.count) + "\n";
  }
  out += "# HELP quadfit_rate_limited_total Requests refused by a rate limit (answered 429).\n";
  out += "# TYPE quadfit_rate_limited_total counter\n";
  out += "quadfit_rate_limited_total " + std::to_string(rateLimited_) + "\n";
  out += "# HELP quadfit_database_errors_total Database operations that failed.\n";
  out += "# TYPE quadfit_database_errors_total counter\n";
  out += "quadfit_database_errors_total " + std::to_string(databaseErrors_) + "\n";
  return out;
}

}  // namespace qf::leaderboard
