/*
 * Keeps rendered clips on disk, so that their samples can be read back instead of being made
 * again. A hash of the recipe, the sample rate and the format and synthesiser versions names the
 * file, so a changed recipe looks for a different file. Write puts a 40-byte header before the
 * samples; Read checks the header and the checksum before it hands anything out, and says why when
 * it refuses a file. Trim removes clips outside a given set of keys once the folder is over its
 * limit.
 */
#include "platform/audio/ClipCache.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace qf {
namespace {

namespace fs = std::filesystem;

constexpr char kMagic[8] = {'Q', 'F', 'C', 'L', 'I', 'P', 'S', '\n'};
// The fields start at 0, 8, 12, 16, 24, 28 and 32, and the samples at 40. Read uses these offsets
// as plain numbers, so a change to the order in Write must be made there too.
constexpr size_t kHeaderBytes = 40;  // magic, format, version, key, rate, count, checksum
constexpr const char* kSuffix = ".clip";

// FNV-1a, 64 bits: enough to tell recipes and damaged files apart; the cache guards against
// accidents, not against someone who can write the player's files anyway.
class Hash {
 public:
  void Bytes(const void* data, size_t n) {
    auto* p = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < n; ++i) {
      value_ ^= p[i];
      value_ *= 0x100000001b3ull;
    }
  }
  template <typename T>
  void Value(T v) {
    // The exact bits are hashed, so 0.0 and -0.0 give different keys. Callers name a fixed-width
    // type where the size of an integer could differ between machines.
    unsigned char bytes[sizeof(T)];
    std::memcpy(bytes, &v, sizeof(T));
    Bytes(bytes, sizeof(T));
  }
  void Text(const std::string& s) {
    Value<uint64_t>(s.size());
    Bytes(s.data(), s.size());
  }
  uint64_t Get() const { return value_; }

 private:
  uint64_t value_ = 0xcbf29ce484222325ull;
};

// The file is little-endian whatever the machine.
void Put(std::string& out, uint64_t v, int bytes) {
  // Lowest byte first: 0x1234 in 2 bytes becomes 34 12. Bytes above the count asked for are
  // dropped.
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}
uint64_t Take(const unsigned char* p, int bytes) {
  uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v |= static_cast<uint64_t>(p[i]) << (8 * i);
  return v;
}

uint64_t SampleSum(const std::vector<int16_t>& samples) {
  Hash h;
  for (int16_t s : samples) {
    const uint16_t u = static_cast<uint16_t>(s);
    const unsigned char le[2] = {static_cast<unsigned char>(u & 0xff), static_cast<unsigned char>(u >> 8)};
    h.Bytes(le, 2);
  }
  return h.Get();
}

std::string Hex(uint64_t v) {
  // Room for 16 digits and the terminator. The leading zeros matter, as Trim takes only 16-digit
  // names for keys.
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(v));
  return text;
}

}  // namespace

std::string ClipCache::DefaultFolder() {
  // The cache home must be absolute; a relative one is ignored, as the base directory rules say.
  const char* xdg = std::getenv("XDG_CACHE_HOME");
  if (xdg && xdg[0] == '/') return std::string(xdg) + "/quadfit/clips";
  const char* home = std::getenv("HOME");
  if (home && *home) return std::string(home) + "/.cache/quadfit/clips";
  return {};
}

// A field that affects the sound must be hashed here, or a file made before it changed would be
// taken for the new sound. Each list is preceded by its length: without the lengths, one note with
// step 0, length 1 and keys 5 6 7 would hash the same as two notes, one with step 0, length 1 and
// key 5, the other with step 6, length 7 and no keys.
uint64_t ClipCache::Key(const ClipRecipe& r, int sampleRate) {
  // Everything Make renders from, and nothing else (the name only labels the sound).
  Hash h;
  h.Value<uint32_t>(kFormat);
  h.Value<uint32_t>(ClipSynth::kVersion);
  h.Value<int32_t>(sampleRate);
  h.Value(r.bpm);
  h.Value<uint8_t>(r.loop);
  h.Value(r.peakDb);
  h.Value<int32_t>(r.transpose);
  h.Value<uint64_t>(r.voices.size());
  for (const VoiceRecipe& v : r.voices) {
    h.Value<int32_t>(static_cast<int32_t>(v.wave));
    h.Value<int32_t>(v.steps);
    h.Value<int32_t>(v.repeat);
    h.Value(v.step);
    for (float f : {v.gain, v.duty, v.attack, v.decay, v.sustain, v.release, v.gate, v.bend, v.detune, v.lowpass}) {
      h.Value(f);
    }
    h.Value<uint64_t>(v.notes.size());
    for (const VoiceRecipe::Note& n : v.notes) {
      h.Value<int32_t>(n.step);
      h.Value<int32_t>(n.length);
      h.Value<uint64_t>(n.keys.size());
      for (int k : n.keys) h.Value<int32_t>(k);
    }
  }
  return h.Get();
}

std::string ClipCache::PathFor(const ClipRecipe& recipe, int sampleRate) const {
  return folder_ + "/" + Hex(Key(recipe, sampleRate)) + kSuffix;
}

// `out` changes only on a hit and `problem` only when the file is unusable. A file that cannot be
// opened counts as missing and gives no reason.
ClipCache::Found ClipCache::Read(const ClipRecipe& recipe, int sampleRate, std::vector<int16_t>& out,
                                 std::string& problem) const {
  if (!Enabled()) return Found::Missing;
  const std::string path = PathFor(recipe, sampleRate);
  std::ifstream in(path, std::ios::binary);
  if (!in) return Found::Missing;
  auto unusable = [&](const std::string& why) {
    problem = path + ": " + why;
    return Found::Unusable;
  };
  std::error_code ec;
  const uintmax_t size = fs::file_size(path, ec);
  if (ec) return unusable("cannot tell its size");
  unsigned char header[kHeaderBytes];
  if (size < kHeaderBytes || !in.read(reinterpret_cast<char*>(header), kHeaderBytes)) {
    return unusable("shorter than its header");
  }
  if (std::memcmp(header, kMagic, sizeof kMagic) != 0) return unusable("not a clip cache file");
  if (Take(header + 8, 4) != kFormat || Take(header + 12, 4) != ClipSynth::kVersion) {
    return unusable("written by another version of the game");
  }
  const uint64_t key = Key(recipe, sampleRate);
  if (Take(header + 16, 8) != key) return unusable("holds another recipe's samples");
  if (Take(header + 24, 4) != static_cast<uint32_t>(sampleRate)) return unusable("holds another sample rate");
  // The length comes from the recipe, never from the file: a hostile count allocates nothing.
  const uint64_t count = Take(header + 28, 4);
  const size_t frames = ClipSynth::Frames(recipe, sampleRate);
  if (count != frames) return unusable("holds " + std::to_string(count) + " samples, not " + std::to_string(frames));
  // For 44100 samples the file must be exactly 40 + 88200 = 88240 bytes, so extra bytes at the end
  // are refused as well.
  if (size != kHeaderBytes + 2 * count) return unusable("its size does not match its header (cut short?)");
  std::vector<unsigned char> bytes(2 * frames);
  if (!in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()))) {
    return unusable("cannot read its samples");
  }
  std::vector<int16_t> samples(frames);
  for (size_t i = 0; i < frames; ++i) {
    // The step through uint16_t restores the sign: bytes FE FF make 0xFFFE, which is -2.
    samples[i] = static_cast<int16_t>(static_cast<uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8)));
  }
  if (SampleSum(samples) != Take(header + 32, 8)) return unusable("its checksum does not match its samples");
  out = std::move(samples);
  return Found::Hit;
}

// A disabled cache counts as success. `samples` must be as long as ClipSynth::Frames gives for the
// recipe: the length is not checked here, but Read refuses any other.
bool ClipCache::Write(const ClipRecipe& recipe, int sampleRate, const std::vector<int16_t>& samples,
                      std::string& problem) const {
  if (!Enabled()) return true;
  std::error_code ec;
  fs::create_directories(folder_, ec);
  if (ec) {
    problem = "cannot make the folder " + folder_ + ": " + ec.message();
    return false;
  }
  std::string data(kMagic, sizeof kMagic);
  Put(data, kFormat, 4);
  Put(data, ClipSynth::kVersion, 4);
  Put(data, Key(recipe, sampleRate), 8);
  Put(data, static_cast<uint32_t>(sampleRate), 4);
  Put(data, samples.size(), 4);
  Put(data, SampleSum(samples), 8);
  data.reserve(data.size() + 2 * samples.size());
  for (int16_t s : samples) Put(data, static_cast<uint16_t>(s), 2);

  // Another copy of the game may be writing the same clip: each writes its own temporary file, and
  // whichever rename comes last leaves a whole file in place.
  static std::atomic<unsigned> serial{0};
  const std::string path = PathFor(recipe, sampleRate);
  const std::string temp = path + "." + std::to_string(getpid()) + "-" + std::to_string(serial++) + ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    // Closed before the test, so that a failure to flush the last bytes is noticed too.
    out.close();
    if (!out) {
      fs::remove(temp, ec);
      problem = "cannot write " + temp;
      return false;
    }
  }
  fs::rename(temp, path, ec);
  if (ec) {
    // Taken before the removal below, which overwrites `ec`.
    problem = "cannot put " + path + " in place: " + ec.message();
    fs::remove(temp, ec);
    return false;
  }
  return true;
}

// Clips in `keep` count towards the total but are not removed, so the folder can stay over its
// limit.
void ClipCache::Trim(const std::set<uint64_t>& keep) const {
  if (!Enabled()) return;
  struct Entry {
    fs::path path;
    uintmax_t size;
    fs::file_time_type time;
  };
  std::vector<Entry> others;
  uintmax_t total = 0;
  std::error_code ec;
  const auto now = fs::file_time_type::clock::now();
  for (fs::directory_iterator it(folder_, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code fileEc;
    if (!it->is_regular_file(fileEc)) continue;
    const fs::path& p = it->path();
    const std::string name = p.filename().string();
    const uintmax_t size = it->file_size(fileEc);
    const auto time = it->last_write_time(fileEc);
    if (fileEc) continue;
    if (name.ends_with(".tmp")) {
      // A write cut off by a crash; one younger than this may still be in progress elsewhere.
      if (now - time > std::chrono::hours(1)) fs::remove(p, fileEc);
      continue;
    }
    if (!name.ends_with(kSuffix)) continue;  // not ours
    total += size;
    const std::string stem = name.substr(0, name.size() - std::strlen(kSuffix));
    char* endOfKey = nullptr;
    const uint64_t key = std::strtoull(stem.c_str(), &endOfKey, 16);
    // A name that is not 16 hex digits is no key, so its file joins those that may go.
    if (stem.size() == 16 && *endOfKey == '\0' && keep.count(key)) continue;
    others.push_back({p, size, time});
  }
  if (total <= kMaxBytes) return;
  // Oldest written first. Read leaves the write time alone, so frequent use does not spare a clip.
  std::sort(others.begin(), others.end(), [](const Entry& a, const Entry& b) { return a.time < b.time; });
  for (const Entry& e : others) {
    // With a limit of 100, kept clips of 70 and others of 20 (older) and 30, the total is 120:
    // removing the 20 brings it to 100 and the 30 stays. A file that cannot be removed leaves the
    // total as it was, and the next one is tried.
    if (total <= kMaxBytes) break;
    std::error_code removeEc;
    if (fs::remove(e.path, removeEc)) total -= e.size;
  }
}

}  // namespace qf
