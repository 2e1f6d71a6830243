#pragma once
// The service's options, from the command line and from a config file (--config FILE). A config
// file holds the same options, one a line, as `KEY VALUE` (the option's name without its "--",
// the value the rest of the line, trimmed and taken as it is: no quotes), or `KEY` alone for an
// option without a value (require-verified); blank lines and lines starting with '#' are
// skipped. An unknown key is refused. An option given on the command line replaces every line of
// that key in the file.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "server/LeaderboardService.h"
#include "server/RunVerifier.h"

namespace qf::leaderboard {

struct ServiceOptions {
  std::string host = "127.0.0.1";
  int port = 8080;
  std::string db;
  ServiceConfig config;
  std::string verifyWith, rejectedDir;
  VerifierConfig verifier;
  std::vector<std::string> removals;  // --remove: records to take off the board, then stop
  // --hide and --unhide, in order: a record and whether it is to be hidden.
  std::vector<std::pair<std::string, bool>> hidings;
  PeriodClock periods;  // --reset-hour, --period-keep-days
  // --admin-listen: the operator's listener (see AdminService); none without it.
  std::string adminHost;
  int adminPort = -1;
  std::string adminTokenFile;
  bool help = false, version = false;
};

// One option as given: its name without "--", and its value (none for a flag).
struct OptionEntry {
  std::string name;
  std::optional<std::string> value;
  std::string where;  // "FILE:LINE" for a config file's line, empty for the command line
};

// The command line as entries; false with `error` for a word that is no option, or an option
// whose value is missing.
bool SplitCommandLine(const std::vector<std::string>& args, std::vector<OptionEntry>& out, std::string& error);
// A config file's text as entries; false with `error` ("FILE:LINE: …") for a line that is not
// `KEY [VALUE]`, a key that is no option, or one that has no place in a file (config, remove,
// help, version).
bool SplitConfigFile(std::string_view text, std::string_view fileName, std::vector<OptionEntry>& out,
                     std::string& error);
// The file's entries under the command line's: a name given on the command line drops the file's.
std::vector<OptionEntry> Merge(const std::vector<OptionEntry>& file, const std::vector<OptionEntry>& commandLine);
// Applies the entries in order; false with `error` for a value out of its range.
bool ApplyOptions(const std::vector<OptionEntry>& entries, ServiceOptions& options, std::string& error);

}  // namespace qf::leaderboard
