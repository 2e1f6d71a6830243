#include "profile/BestRun.h"

#include <charconv>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "platform/app/App.h"
#include "platform/app/Recorder.h"
#include "platform/core/Log.h"
#include "platform/core/ProcessState.h"
#include "platform/store/SettingsStore.h"

namespace {

std::string& Version() {
  static std::string v;
  return v;
}
std::string& Content() {
  static std::string c;
  return c;
}
std::string& Kept() {
  static std::string text;
  return text;
}

constexpr std::string_view kClaimStart = "#! run ";

const bool reset = qf::ProcessState::OnReset([] { BestRun::Reset(); });

// A claim value: one word of printable characters, so the line reads back the same.
bool Word(std::string_view v) {
  if (v.empty() || v.size() > 64) return false;
  for (unsigned char c : v) {
    if (c <= ' ' || c >= 0x7f) return false;
  }
  return true;
}

// The seed of the session, from its header's `seed` line.
std::optional<uint64_t> SeedOf(std::string_view recording) {
  for (size_t at = 0; at < recording.size();) {
    size_t end = recording.find('\n', at);
    std::string_view line = recording.substr(at, end == std::string_view::npos ? end : end - at);
    if (line.rfind("seed ", 0) == 0) {
      uint64_t seed = 0;
      auto r = std::from_chars(line.data() + 5, line.data() + line.size(), seed);
      if (r.ec == std::errc() && r.ptr == line.data() + line.size()) return seed;
      return std::nullopt;
    }
    if (line.rfind("frames", 0) == 0) break;  // the header is over
    if (end == std::string_view::npos) break;
    at = end + 1;
  }
  return std::nullopt;
}

bool WriteAtomically(const std::string& path, std::string_view text) {
  const std::string temp = path + ".tmp";
  std::FILE* f = std::fopen(temp.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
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

void BestRun::Reset() { Kept().clear(); }

std::string BestRun::Path() {
  const std::string& store = qf::SettingsStore::Current().FilePath();
  if (store.empty()) return "";
  return (std::filesystem::path(store).parent_path() / kFileName).string();
}

void BestRun::Load() {
  (void)reset;
  Kept().clear();
  const std::string path = Path();
  std::error_code ec;
  if (path.empty() || !std::filesystem::exists(path, ec)) return;
  auto size = std::filesystem::file_size(path, ec);
  if (ec || size > kMaxBytes) {
    qf::Log::Error("best run: " + path + " is not a kept run (too large or unreadable); left alone");
    return;
  }
  std::ifstream in(path, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!ReadClaim(text)) {
    qf::Log::Error("best run: " + path + " has no claim line; not sent");
    return;
  }
  Kept() = std::move(text);
}

const std::string& BestRun::Text() { return Kept(); }

std::optional<BestRun::Claim> BestRun::KeptClaim() { return ReadClaim(Kept()); }

std::string BestRun::ClaimLine(const Claim& c) {
  return std::string(kClaimStart) + "score=" + std::to_string(c.score) + " shape=" + c.shape +
         " seed=" + std::to_string(c.seed) + " version=" + c.version + " content=" + c.content + "\n";
}

std::optional<BestRun::Claim> BestRun::ReadClaim(std::string_view text) {
  if (text.rfind(kClaimStart, 0) != 0) return std::nullopt;
  size_t end = text.find('\n');
  if (end == std::string_view::npos) return std::nullopt;
  std::string_view rest = text.substr(kClaimStart.size(), end - kClaimStart.size());
  if (!rest.empty() && rest.back() == '\r') rest.remove_suffix(1);
  Claim c;
  bool score = false, shape = false, seed = false, version = false, content = false;
  while (!rest.empty()) {
    size_t space = rest.find(' ');
    std::string_view word = rest.substr(0, space);
    rest = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
    size_t eq = word.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    std::string_view key = word.substr(0, eq), value = word.substr(eq + 1);
    if (!Word(value)) return std::nullopt;
    auto number = [&](auto& out) {
      auto r = std::from_chars(value.data(), value.data() + value.size(), out);
      return r.ec == std::errc() && r.ptr == value.data() + value.size();
    };
    if (key == "score") score = number(c.score) && c.score >= 0;
    else if (key == "seed") seed = number(c.seed);
    else if (key == "shape") shape = (c.shape = value, true);
    else if (key == "version") version = (c.version = value, true);
    else if (key == "content") content = (c.content = value, true);
  }
  if (!(score && shape && seed && version && content)) return std::nullopt;
  return c;
}

void BestRun::RunEnded(int score, int previousBest, const std::string& shape) {
  if (score <= previousBest) return;
  qf::Recorder* session = qf::Recorder::Session();
  const std::string path = Path();
  if (!session || path.empty()) return;
  // The frame that ended the run is part of it: the text is taken once that frame is written.
  session->AfterThisFrame([score, shape, path](qf::Recorder& r) {
    std::error_code ec;
    if (r.Full()) {
      // An older kept run claims an older score: it could only ever be refused.
      Kept().clear();
      std::filesystem::remove(path, ec);
      qf::Log::Info("best run: the session is over " + std::to_string(qf::kMaxSessionRecordingBytes) +
                    " bytes; this best run is not kept, and not sent for checking");
      return;
    }
    std::optional<uint64_t> seed = SeedOf(r.Text());
    if (!seed || !Word(shape) || !Word(Version()) || !Word(Content())) {
      qf::Log::Error("best run: the session's seed, shape or build cannot be told; this best run is not kept");
      return;
    }
    std::string text = ClaimLine({score, shape, *seed, Version(), Content()});
    text += r.Text();
    if (!WriteAtomically(path, text)) {
      qf::Log::Error("best run: cannot write " + path + "; it is kept for this session only");
    }
    Kept() = std::move(text);
  });
}
