// The claim line that leads a recorded run (#! run score=... shape=... seed=... version=...
// content=... [record=...]), as the game reads its kept best-run.txt and as the service reads a
// run upload: a claim read is one the game would write, and writing it reads back the same; naming
// the record changes nothing else; the service takes the upload (202, or 503 when busy) only with
// a claim, judges it by the claim up to where a replay would start, and tells how much game time
// its replay would take; the game keeps a best run only with one, whole.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/store/SettingsStore.h"
#include "profile/BestRun.h"
#include "profile/RunClaim.h"
#include "server/RunVerifier.h"
#include "tests/fuzz/FuzzCheck.h"

namespace lb = qf::leaderboard;
namespace fs = std::filesystem;

namespace {

// The game the service would replay with: a build a claim can name, never started (the record's
// score, -1, is no claim's).
const lb::GameBuild kGame{"/bin/false", "0.1.0", "0123456789abcdef"};
constexpr const char* kKey = "00112233445566778899aabbccddeeff";

lb::RunVerifier& Verifier() {
  static lb::RunVerifier verifier = [] {
    lb::VerifierConfig config;
    config.game = kGame;
    config.workers = 1;
    config.queueCapacity = 4;
    lb::RunVerifier::Board board;
    board.find = [](const std::string&) { return std::optional<lb::RunVerifier::Record>({-1, "0123456789abcdef"}); };
    return lb::RunVerifier(config, board, nullptr);
  }();
  return verifier;
}

qf::SettingsStore& Store() {
  static qf::SettingsStore store(FuzzScratchFolder("claim").string());
  return store;
}

bool Same(const lb::RunClaim& a, const lb::RunClaim& b) {
  return a.score == b.score && a.shape == b.shape && a.seed == b.seed && a.version == b.version &&
         a.content == b.content && a.record == b.record;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzQuietLog();
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const std::optional<lb::RunClaim> claim = lb::ReadRunClaim(text);
  if (claim) {
    FUZZ_CHECK(claim->score >= 0);
    FUZZ_CHECK(lb::IsClaimWord(claim->shape) && lb::IsClaimWord(claim->version) && lb::IsClaimWord(claim->content));
    FUZZ_CHECK(claim->record.empty() || lb::IsClaimWord(claim->record));
    const std::string line = lb::ClaimLine(*claim);
    FUZZ_CHECK(line.find('\n') == line.size() - 1);
    const std::optional<lb::RunClaim> again = lb::ReadRunClaim(line);
    FUZZ_CHECK(again && Same(*again, *claim));
    // As the game sends it: naming the record it goes to, the rest as it was.
    const std::string sent = lb::ClaimedFor(text, "0123456789abcdef");
    std::optional<lb::RunClaim> named = lb::ReadRunClaim(sent);
    FUZZ_CHECK(named && named->record == "0123456789abcdef");
    named->record = claim->record;
    FUZZ_CHECK(Same(*named, *claim));
    FUZZ_CHECK(sent.substr(sent.find('\n') + 1) == text.substr(text.find('\n') + 1));
  } else {
    FUZZ_CHECK(lb::ClaimedFor(text, "0123456789abcdef") == text);
  }
  const double seconds = lb::RecordingGameSeconds(text);
  FUZZ_CHECK(std::isfinite(seconds) && seconds >= 0);

  // The service: the judgement up to the replay, and the upload's answer.
  const lb::RunOutcome outcome = lb::VerifyRun(kGame, {}, text, -1);
  if (!claim) {
    FUZZ_CHECK(outcome.verdict == lb::RunVerdict::DoesNotReplay);
  } else if (claim->version != kGame.version || claim->content != kGame.content) {
    FUZZ_CHECK(outcome.verdict == lb::RunVerdict::BuildMismatch);
  } else {
    FUZZ_CHECK(outcome.verdict == lb::RunVerdict::NotRecordScore);
  }
  const lb::RunVerifier::Answer answer = Verifier().Accept(kKey, std::string(text));
  if (size > lb::kMaxRunBytes) FUZZ_CHECK(answer.status == 413);
  else if (!claim) FUZZ_CHECK(answer.status == 400);
  else FUZZ_CHECK(answer.status == 202 || answer.status == 503);

  // The game: best-run.txt beside the settings store, read at start-up.
  qf::SettingsStore::SetCurrent(&Store());
  std::ofstream(game::BestRun::Path(), std::ios::binary | std::ios::trunc)
      .write(text.data(), static_cast<std::streamsize>(text.size()));
  game::BestRun::Load();
  if (claim && size <= game::BestRun::kMaxBytes) {
    FUZZ_CHECK(game::BestRun::Text() == text);
    const std::optional<lb::RunClaim> kept = game::BestRun::KeptClaim();
    FUZZ_CHECK(kept && Same(*kept, *claim));
  } else {
    FUZZ_CHECK(game::BestRun::Text().empty() && !game::BestRun::KeptClaim());
  }
  qf::SettingsStore::SetCurrent(nullptr);
  return 0;
}
