#pragma once
// Synthesised clip samples kept on disk from one start to the next, one file per clip, named and
// keyed by a hash of the clip's recipe, the synthesiser's version and the sample rate: a changed
// recipe or synthesiser finds no file and is made afresh. A file is written whole under a
// temporary name and renamed into place, and read back only when its header (magic, format,
// version, key, rate, sample count) and the checksum of its samples all agree; anything else is a
// miss with the reason, never garbage played. The folder is held to kMaxBytes.
//
// Not thread-safe and silent: one worker thread uses it and the caller logs what it reports.

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "platform/audio/ClipSynth.h"

namespace qf {

class ClipCache {
 public:
  static constexpr uint32_t kFormat = 1;                     // the file layout
  static constexpr uint64_t kMaxBytes = uint64_t{64} << 20;  // the folder's files together

  // An empty folder is no cache: every lookup misses and nothing is written.
  explicit ClipCache(std::string folder = {}) : folder_(std::move(folder)) {}

  // $XDG_CACHE_HOME/quadfit/clips, else ~/.cache/quadfit/clips; empty with neither set.
  static std::string DefaultFolder();
  // The recipe's key: what the synthesiser renders from, with its version and the rate.
  static uint64_t Key(const ClipRecipe& recipe, int sampleRate);

  bool Enabled() const { return !folder_.empty(); }
  const std::string& Folder() const { return folder_; }
  // The file that holds the recipe's samples.
  std::string PathFor(const ClipRecipe& recipe, int sampleRate) const;

  enum class Found { Hit, Missing, Unusable };
  // Reads the recipe's samples into `out` (exactly ClipSynth::Frames long). Unusable: the file is
  // there but not right, and `problem` says why.
  Found Read(const ClipRecipe& recipe, int sampleRate, std::vector<int16_t>& out, std::string& problem) const;
  // Stores the samples; false, with `problem`, when the folder or file cannot be written.
  bool Write(const ClipRecipe& recipe, int sampleRate, const std::vector<int16_t>& samples, std::string& problem) const;
  // Holds the folder to kMaxBytes: removes clip files not in `keep`, oldest first, until it fits,
  // and leftovers of writes that never finished.
  void Trim(const std::set<uint64_t>& keep) const;

 private:
  std::string folder_;
};

}  // namespace qf
