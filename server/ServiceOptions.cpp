/*
 * Turns a command line and the text of a config file into ServiceOptions, in three stages. Both
 * sources are first split into the same kind of entry and checked against one table of names; the
 * two lists are then merged, with the command line winning; last, the entries are applied in
 * order. Splitting checks only names and whether a value belongs there, while ranges and formats
 * are checked when an entry is applied. The splitting and applying stages stop at the first error
 * and return false with a one-line message.
 */
#include "server/ServiceOptions.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

#include "platform/core/CharConv.h"

namespace qf::leaderboard {

namespace {

// One row of the option table, which both splitters consult. Names stand without the leading "--",
// as a config file writes them. `takesValue` decides whether the command line's next argument is
// consumed as this option's value.
struct Known {
  std::string_view name;
  bool takesValue;
  bool inFile;  // may be written in a config file
};

// Every option; Apply gives each its meaning.
constexpr Known kOptions[] = {
    {"listen", true, true},
    {"db", true, true},
    {"page-size", true, true},
    {"rate-creates", true, true},
    {"rate-updates", true, true},
    {"rate-reads", true, true},
    {"trusted-proxy", true, true},
    {"verify-with", true, true},
    {"verify-workers", true, true},
    {"verify-queue", true, true},
    {"verify-seconds", true, true},
    {"verify-memory-mb", true, true},
    {"rejected-dir", true, true},
    {"daily-grace", true, true},
    {"daily-keep-days", true, true},
    {"reset-hour", true, true},
    {"period-keep-days", true, true},
    {"require-verified", false, true},
    {"max-connections", true, true},
    {"max-connections-per-address", true, true},
    {"idle-timeout", true, true},
    {"request-timeout", true, true},
    {"web-root", true, true},
    {"allow-origin", true, true},
    {"admin-listen", true, true},
    {"admin-token-file", true, true},
    // Actions and the file itself: a file that held them would never serve.
    {"config", true, false},
    {"remove", true, false},
    {"hide", true, false},
    {"unhide", true, false},
    {"help", false, false},
    {"version", false, false},
};

// The result points into the constant table, so it stays valid for good; null means an unknown
// name.
const Known* Find(std::string_view name) {
  for (const Known& k : kOptions) {
    if (k.name == name) return &k;
  }
  return nullptr;
}

// The result is a view into `s`, so it lives only as long as that text; a string of blanks alone
// comes back empty.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// A whole number from lo to hi; none for anything else.
std::optional<int> NumberIn(std::string_view s, int lo, int hi) {
  const std::optional<int> n = qf::ParseWhole<int>(s);
  if (!n || *n < lo || *n > hi) return std::nullopt;
  return n;
}

// "127.0.0.1:8080", "[::1]:8080".
bool ParseListen(std::string_view s, std::string& host, int& port) {
  // The last colon splits off the port, so an IPv6 host keeps its own: "[::1]:8080" splits at
  // index 5 and, without its brackets, gives "::1" and 8080. ":8080" is refused for want of a
  // host.
  size_t colon = s.rfind(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  std::string_view h = s.substr(0, colon);
  if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
  if (h.empty()) return false;
  const std::optional<int> n = NumberIn(s.substr(colon + 1), 0, 65535);
  if (!n) return false;
  // Written only once both parts are good, so a refused value leaves the earlier host and port in
  // place.
  host = std::string(h);
  port = *n;
  return true;
}

// "N" or "N,BURST", whole numbers; the burst defaults to N's share of 10 seconds, at least 1.
bool ParseRate(std::string_view s, RateLimit& out) {
  size_t comma = s.find(',');
  // Without a comma, `comma` is npos and the substr takes the whole string.
  const std::optional<int> rate = NumberIn(s.substr(0, comma), 0, 1000000);
  if (!rate) return false;
  std::optional<int> burst;
  if (comma != std::string_view::npos) {
    burst = NumberIn(s.substr(comma + 1), 1, 1000000);
    // A burst that is given but out of range, as in "60,0", fails instead of falling back to the
    // default.
    if (!burst) return false;
  }
  out.perMinute = *rate;
  // Ten seconds are a sixth of a minute: "60" gets a burst of 10, and "5" would get 0, so it is
  // raised to 1. The burst in ServiceLimits.h is replaced too, even when only N is given.
  out.burst = burst ? *burst : std::max(1, *rate / 6);
  return true;
}

// "https://host[:port]" as a browser sends it in Origin: a scheme, a host and no path.
bool IsOrigin(std::string_view s) {
  size_t sep = s.find("://");
  if (sep == std::string_view::npos) return false;
  std::string_view scheme = s.substr(0, sep), rest = s.substr(sep + 3);
  if (scheme != "http" && scheme != "https") return false;
  if (rest.empty()) return false;
  // A slash is not in the set, which rules out a path and even a lone trailing "/". Capitals are
  // refused as well, since browsers send the host in lower case.
  for (char c : rest) {
    bool ok =
        (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == ':' || c == '[' || c == ']';
    if (!ok) return false;
  }
  return true;
}

// One option's value into `o`; the error names the option as the command line writes it.
bool Apply(std::string_view a, std::string_view v, ServiceOptions& o, std::string& error) {
  const std::string option = "--" + std::string(a);
  // Returns false so that a branch can set the message and leave in one statement.
  auto fail = [&](const std::string& why) {
    error = option + " " + why;
    return false;
  };
  ServiceConfig& config = o.config;
  if (a == "help") {
    o.help = true;
  } else if (a == "version") {
    o.version = true;
  } else if (a == "require-verified") {
    config.requireVerified = true;
  } else if (a == "listen") {
    if (!ParseListen(v, o.host, o.port)) return fail("needs HOST:PORT");
  } else if (a == "admin-listen") {
    if (!ParseListen(v, o.adminHost, o.adminPort)) return fail("needs HOST:PORT");
  } else if (a == "admin-token-file") {
    if (v.empty()) return fail("needs a file");
    o.adminTokenFile = std::string(v);
  } else if (a == "db") {
    o.db = std::string(v);
  } else if (a == "remove" || a == "hide" || a == "unhide") {
    // One to 64 characters. The cast matters because isalnum is undefined for a negative char,
    // which a byte over 0x7F may be.
    const bool named = !v.empty() && v.size() <= 64 && std::all_of(v.begin(), v.end(), [](char c) {
      return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_';
    });
    if (!named) return fail("needs a public identifier (letters, digits, '-' or '_')");
    // Hiding and unhiding share one list, with true for hide, so they keep the order they were
    // given in.
    if (a == "remove") o.removals.emplace_back(v);
    else o.hidings.emplace_back(std::string(v), a == "hide");
  } else if (a == "reset-hour") {
    const std::optional<int> h = NumberIn(v, 0, 23);
    if (!h) return fail("needs an hour from 0 to 23");
    o.periods.resetHour = *h;
  } else if (a == "period-keep-days") {
    const std::optional<int> d = NumberIn(v, 1, 3660);
    if (!d) return fail("needs a number of days from 1 to 3660");
    o.periods.keepDays = *d;
  } else if (a == "page-size") {
    const std::optional<int> n = NumberIn(v, 1, 1000);
    if (!n) return fail("needs a number from 1 to 1000");
    config.pageSize = *n;
  } else if (a == "rate-creates" || a == "rate-updates" || a == "rate-reads") {
    // Bound by reference, so one parse serves all three limits; ParseRate leaves the limit as it
    // was when the value is bad.
    RateLimit& limit = a == "rate-creates"   ? config.createLimit
                       : a == "rate-updates" ? config.updateLimit
                                             : config.readLimit;
    if (!ParseRate(v, limit)) return fail("needs N or N,BURST: whole numbers, N from 0");
  } else if (a == "verify-with") {
    o.verifyWith = std::string(v);
  } else if (a == "rejected-dir") {
    o.rejectedDir = std::string(v);
  } else if (a == "daily-grace" || a == "daily-keep-days") {
    const std::optional<int> n = NumberIn(v, 0, a == "daily-grace" ? 86400 : 3650);
    if (!n) return fail(a == "daily-grace" ? "needs 0 to 86400 seconds" : "needs 0 to 3650 days");
    if (a == "daily-grace") o.verifier.dailyGraceSeconds = *n;
    else o.verifier.dailyKeepDays = *n;
  } else if (a == "verify-workers" || a == "verify-queue" || a == "verify-seconds" || a == "verify-memory-mb") {
    const std::optional<int> n = NumberIn(v, 1, 1000000);
    if (!n) return fail("needs a whole number from 1");
    const int number = *n;
    VerifierConfig& verifier = o.verifier;
    // More than 64 workers is not an error: 200 quietly becomes 64.
    if (a == "verify-workers") verifier.workers = std::min(number, 64);
    else if (a == "verify-queue") verifier.queueCapacity = static_cast<size_t>(number);
    else if (a == "verify-seconds") verifier.limits.wallSeconds = number;
    else {
      // Widened before the shift, since 4096 << 20 would overflow an int. The address space
      // follows at four times the memory, the same ratio as the defaults in ReplayLimits: 512
      // gives 512 MiB and 2 GiB.
      verifier.limits.memoryBytes = static_cast<size_t>(number) << 20;
      verifier.limits.addressSpaceBytes = verifier.limits.memoryBytes * 4;
    }
  } else if (a == "max-connections" || a == "max-connections-per-address") {
    const std::optional<int> count = NumberIn(v, 1, 1000000);
    if (!count) return fail("needs a number from 1");
    (a == "max-connections" ? config.maxConnections : config.maxConnectionsPerAddress) = static_cast<size_t>(*count);
  } else if (a == "idle-timeout" || a == "request-timeout") {
    const std::optional<int> seconds = NumberIn(v, 1, 3600);
    if (!seconds) return fail("needs seconds from 1 to 3600");
    (a == "idle-timeout" ? config.keepAliveSeconds : config.requestSeconds) = *seconds;
  } else if (a == "web-root") {
    std::error_code ec;
    // With `ec` given, a path that cannot be examined counts as no folder instead of throwing.
    if (!std::filesystem::is_directory(std::string(v), ec)) return fail("needs a folder");
    config.webRoot = std::string(v);
  } else if (a == "allow-origin") {
    if (!IsOrigin(v)) return fail("needs an origin: http[s]://host[:port], no path");
    // Appended, so the option may be repeated to allow several origins.
    config.allowedOrigins.emplace_back(v);
  } else if (a == "trusted-proxy") {
    if (CanonicalAddress(v).empty()) return fail("needs a numeric IPv4 or IPv6 address");
    config.trustedProxy = std::string(v);
  } else if (a == "config") {
    // Read before the rest are applied (see main).
  } else {
    // Both splitters let through only names from kOptions, so their entries get here only if a row
    // is added to the table without a branch above.
    error = "unknown option " + option;
    return false;
  }
  return true;
}

}  // namespace

// Makes "--db a.db --help" into an entry `db` with the value "a.db" and an entry `help` with none.
// The argument after an option that takes a value is that value whatever it looks like, so "--db
// --help" names a database "--help". The form "--db=a.db" is an unknown option, because the whole
// argument has to match a name.
bool SplitCommandLine(const std::vector<std::string>& args, std::vector<OptionEntry>& out, std::string& error) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    const Known* known = a.rfind("--", 0) == 0 ? Find(std::string_view(a).substr(2)) : nullptr;
    if (!known) {
      error = "unknown option " + a;
      return false;
    }
    // `where` stays empty for the command line, which tells ApplyOptions to add no file position
    // to an error.
    OptionEntry e{std::string(known->name), std::nullopt, {}};
    if (known->takesValue) {
      if (i + 1 >= args.size()) {
        error = a + " needs a value";
        return false;
      }
      e.value = args[++i];
    }
    out.push_back(std::move(e));
  }
  return true;
}

bool SplitConfigFile(std::string_view text, std::string_view fileName, std::vector<OptionEntry>& out,
                     std::string& error) {
  int number = 0;
  while (!text.empty()) {
    const size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    // A last line without a newline takes all the remaining text, which ends the loop.
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    ++number;
    // Has to come before the control-character check, which would refuse every line of a file with
    // CRLF endings.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::string where = std::string(fileName) + ":" + std::to_string(number);
    auto fail = [&](const std::string& why) {
      error = where + ": " + why;
      return false;
    };
    // Bytes from 0x80 up pass, so values may hold UTF-8 text.
    for (char c : line) {
      auto u = static_cast<unsigned char>(c);
      if ((u < 0x20 && c != '\t') || u == 0x7F) return fail("a control character");
    }
    line = Trim(line);
    if (line.empty() || line.front() == '#') continue;
    const size_t gap = line.find_first_of(" \t");
    const std::string_view key = line.substr(0, gap);
    const std::string_view value = gap == std::string_view::npos ? std::string_view() : Trim(line.substr(gap));
    const Known* known = Find(key);
    if (!known) {
      // Catches a line copied from the command line and says how to write it here.
      if (key.rfind("--", 0) == 0 && Find(key.substr(2))) {
        return fail("write '" + std::string(key.substr(2)) + "', without the '--'");
      }
      return fail("unknown key '" + LeaderboardService::Printable(key) + "'");
    }
    if (!known->inFile)
      return fail("'" + std::string(key) + "' has no place in a config file (give it on the command line)");
    if (known->takesValue && value.empty()) return fail("'" + std::string(key) + "' needs a value");
    if (!known->takesValue && !value.empty()) return fail("'" + std::string(key) + "' takes no value");
    OptionEntry e{std::string(key), std::nullopt, where};
    if (known->takesValue) e.value = std::string(value);
    out.push_back(std::move(e));
  }
  return true;
}

// The command line replaces a name as a whole, not entry by entry: if the file lists two
// `allow-origin` lines and the command line gives one, only that one remains. Repeats within one
// source are all kept, in order.
std::vector<OptionEntry> Merge(const std::vector<OptionEntry>& file, const std::vector<OptionEntry>& commandLine) {
  std::vector<OptionEntry> merged;
  for (const OptionEntry& e : file) {
    const bool overridden =
        std::any_of(commandLine.begin(), commandLine.end(), [&](const OptionEntry& c) { return c.name == e.name; });
    if (!overridden) merged.push_back(e);
  }
  merged.insert(merged.end(), commandLine.begin(), commandLine.end());
  return merged;
}

// Entries before a bad one are already applied when this returns false, so `options` is then only
// partly filled. For an option that holds a single value, the last entry wins.
bool ApplyOptions(const std::vector<OptionEntry>& entries, ServiceOptions& options, std::string& error) {
  for (const OptionEntry& e : entries) {
    if (!Apply(e.name, e.value.value_or(std::string()), options, error)) {
      // Gives, for instance, "FILE:3: --page-size needs a number from 1 to 1000"; the option is
      // named with its dashes even when it came from a file.
      if (!e.where.empty()) error = e.where + ": " + error;
      return false;
    }
  }
  return true;
}

}  // namespace qf::leaderboard
