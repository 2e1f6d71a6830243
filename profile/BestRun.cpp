/*
 * Keeps the recordings of two runs, the best one and the best daily one, each as a text in memory
 * and a file beside the settings store. A kept text is a claim line followed by the session's
 * recording. Load fills both texts from disk; later run ends replace them through KeepSession,
 * which finishes in a callback of the recorder. SetBuild has to come before that callback, because
 * the claim takes its version and content hash from there.
 */
#include "profile/BestRun.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "platform/app/App.h"
#include "platform/app/Recorder.h"
#include "platform/core/CharConv.h"
#include "platform/core/Log.h"
#include "platform/core/ProcessState.h"
#include "platform/store/SettingsStore.h"

namespace game {

namespace {

std::string& Version() {
  static std::string v;
  return v;
}
std::string& Content() {
  static std::string c;
  return c;
}
// The kept runs' texts: the best run's, and the best daily run's.
std::string& Kept(bool daily = false) {
  static std::string text[2];
  return text[daily ? 1 : 0];
}

// Registered during static initialisation. The reset empties both kept texts but leaves the files,
// the version and the content hash as they are.
const bool reset = qf::ProcessState::OnReset([] { BestRun::Reset(); });

// The seed of the session, from its header's `seed` line.
std::optional<uint64_t> SeedOf(std::string_view recording) {
  // Walks the header line by line: "seed 9" yields 9. A line starting with "frames" ends the
  // search, so nothing recorded after the header can pass for the seed.
  for (size_t at = 0; at < recording.size();) {
    size_t end = recording.find('\n', at);
    std::string_view line = recording.substr(at, end == std::string_view::npos ? end : end - at);
    if (line.rfind("seed ", 0) == 0) return qf::ParseWhole<uint64_t>(line.substr(5));
    if (line.rfind("frames", 0) == 0) break;  // the header is over
    if (end == std::string_view::npos) break;
    at = end + 1;
  }
  return std::nullopt;
}

// The old file stays whole until the rename puts the finished one in its place; a failed write
// costs only the temporary file.
bool WriteAtomically(const std::string& path, std::string_view text) {
  const std::string temp = path + ".tmp";
  std::FILE* f = std::fopen(temp.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  // fclose comes first in the condition so the file is closed even after a short write. Its result
  // counts because buffered bytes may reach the disk only here.
  ok = std::fclose(f) == 0 && ok;
  std::error_code ec;
  if (ok) std::filesystem::rename(temp, path, ec);
  if (!ok || ec) {
    std::filesystem::remove(temp, ec);
    return false;
  }
  return true;
}

}  // namespace

void BestRun::SetBuild(std::string version, std::string contentHash) {
  Version() = std::move(version);
  Content() = std::move(contentHash);
}

void BestRun::Reset() {
  Kept().clear();
  Kept(true).clear();
}

std::string BestRun::ReplayProblem(std::string_view firstLine, std::string_view version, std::string_view content) {
  std::optional<Claim> claim = qf::leaderboard::ReadRunClaim(std::string(firstLine) + "\n");
  if (!claim) return "it is not a recorded run (its first line is no \"#! run ...\" claim)";
  // Both must match exactly; the same version with other content is still a mismatch.
  if (claim->version == version && claim->content == content) return "";
  return "it was recorded with version " + claim->version + " and content " + claim->content +
         "; this game is version " + std::string(version) + " with content " + std::string(content);
}

std::string BestRun::Path(bool daily) {
  const std::string& store = qf::SettingsStore::Current().FilePath();
  if (store.empty()) return "";
  return (std::filesystem::path(store).parent_path() / (daily ? kDailyFileName : kFileName)).string();
}

void BestRun::Load() {
  (void)reset;
  LoadKept(false);
  LoadKept(true);
}

void BestRun::LoadKept(bool daily) {
  // Cleared first, so every early return below leaves no kept run. A missing file is normal and
  // passes without a log line.
  Kept(daily).clear();
  const std::string path = Path(daily);
  std::error_code ec;
  if (path.empty() || !std::filesystem::exists(path, ec)) return;
  auto size = std::filesystem::file_size(path, ec);
  // The size is checked before reading, so an oversized file is never pulled into memory.
  if (ec || size > kMaxBytes) {
    qf::Log::Error("best run: " + path + " is not a kept run (too large or unreadable); left alone");
    return;
  }
  std::ifstream in(path, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!qf::leaderboard::ReadRunClaim(text)) {
    qf::Log::Error("best run: " + path + " has no claim line; not sent");
    return;
  }
  Kept(daily) = std::move(text);
}

const std::string& BestRun::Text() { return Kept(); }
const std::string& BestRun::DailyText() { return Kept(true); }

std::optional<BestRun::Claim> BestRun::KeptClaim() { return qf::leaderboard::ReadRunClaim(Kept()); }
std::optional<BestRun::Claim> BestRun::DailyClaim() { return qf::leaderboard::ReadRunClaim(Kept(true)); }

void BestRun::RunEnded(int score, int previousBest, const std::string& shape, const std::string& daily) {
  // A tie keeps the earlier run: with a previous best of 12, a score of 12 changes nothing and 13
  // is kept.
  if (score <= previousBest) return;
  KeepSession(score, shape, daily, false, {});
}

void BestRun::DailyRunEnded(int score, const std::string& shape, const std::string& day, std::function<void()> kept) {
  // No score is compared here; the caller must already know that the run beat the day's best.
  KeepSession(score, shape, day, true, std::move(kept));
}

void BestRun::KeepSession(int score, const std::string& shape, const std::string& day, bool daily,
                          std::function<void()> kept) {
  qf::Recorder* session = qf::Recorder::Session();
  const std::string path = Path(daily);
  // Without a session or a store folder nothing is scheduled, and `kept` is never called.
  if (!session || path.empty()) return;
  const char* what = daily ? "daily run" : "best run";
  // The frame that ended the run is part of it: the text is taken once that frame is written.
  session->AfterThisFrame([score, shape, day, path, daily, what, kept = std::move(kept)](qf::Recorder& r) {
    std::error_code ec;
    if (r.Full()) {
      // An older kept run claims an older score: it could only ever be refused.
      Kept(daily).clear();
      std::filesystem::remove(path, ec);
      qf::Log::Info(std::string(what) + ": the session is over " + std::to_string(qf::kMaxSessionRecordingBytes) +
                    " bytes; this run is not kept, and not sent for checking");
      return;
    }
    std::optional<uint64_t> seed = SeedOf(r.Text());
    // Unlike the full recording above, a failure here leaves the earlier kept run in memory and on
    // disk.
    if (!seed || !qf::leaderboard::IsClaimWord(shape) || !qf::leaderboard::IsClaimWord(Version()) ||
        !qf::leaderboard::IsClaimWord(Content())) {
      qf::Log::Error(std::string(what) + ": the session's seed, shape or build cannot be told; this run is not kept");
      return;
    }
    qf::leaderboard::RunClaim claim{score, shape, *seed, Version(), Content(), {}, day};
    std::string text = qf::leaderboard::ClaimLine(claim);
    text += r.Text();
    // A failed write is only logged: the text is still kept in memory and `kept` still runs.
    if (!WriteAtomically(path, text)) {
      qf::Log::Error(std::string(what) + ": cannot write " + path + "; it is kept for this session only");
    }
    Kept(daily) = std::move(text);
    // Called last, so the callback already finds the new run in the kept text.
    if (kept) kept();
  });
}

}  // namespace game
