#pragma once
// Makes the game's clips from short recipes (JSON), once at start-up. A recipe is a few voices,
// each a waveform with an envelope playing a line of notes on a beat grid. Every clip is scaled
// to its peak level (below full scale, so nothing clips); a looping clip wraps its notes' tails
// round to its start, so it joins without a click, and a one-shot fades out over its last
// milliseconds.
//
// Notes: whitespace-separated steps. "C4", "F#3", "Bb2" start a note ("C4+E4+G4" a chord), "-"
// holds the one before for another step, "." is a rest, "x" a hit (for noise), "|" is only a bar
// line for the reader. "( ... )*N" repeats a group.
//
// Recipe file: {"sampleRate": 44100, "clips": [{"name", "bpm", "loop", "peakDb", "transpose",
// "voices": [{"wave", "notes", "step", "repeat", "gain", "duty", "attack", "decay", "sustain",
// "release", "gate", "bend", "detune", "lowpass"}]}]}; see content/data/clips.json.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/audio/AudioClip.h"

namespace qf {

struct VoiceRecipe {
  enum class Wave { Sine, Triangle, Square, Saw, Noise };
  struct Note {
    int step = 0;     // where it starts, in steps
    int length = 1;   // how many steps it holds
    std::vector<int> keys;  // MIDI note numbers (69 = A4, 440 Hz)
  };

  Wave wave = Wave::Triangle;
  std::vector<Note> notes;
  int steps = 0;        // the line's length in steps, before repeats
  int repeat = 1;
  double step = 0.5;    // beats a step lasts
  float gain = 1;
  float duty = 0.5f;    // square: the fraction of the cycle that is high
  float attack = 0.005f, decay = 0.1f, sustain = 0.7f, release = 0.1f;  // seconds, level 0..1
  float gate = 0.9f;    // the part of a note's steps before its release starts
  float bend = 0;       // semitones the pitch moves over a held note
  float detune = 0;     // cents between two oscillators (0: one)
  float lowpass = 0;    // Hz; 0: no filter
};

struct ClipRecipe {
  std::string name;
  double bpm = 120;
  bool loop = false;
  float peakDb = -3;    // the clip's peak, dB below full scale
  int transpose = 0;    // semitones
  std::vector<VoiceRecipe> voices;
};

// The clips by name.
class ClipSet {
 public:
  void Add(ClipRef clip) { clips_[clip->name] = std::move(clip); }
  // nullptr (and an error line) when absent.
  ClipRef Get(std::string_view name) const;
  bool Has(std::string_view name) const { return clips_.find(name) != clips_.end(); }
  const std::map<std::string, ClipRef, std::less<>>& All() const { return clips_; }

 private:
  std::map<std::string, ClipRef, std::less<>> clips_;
};

class ClipSynth {
 public:
  // What a clip holds: its sound, or only the sound's exact length (a silent clip). A run that
  // no one hears (headless) keeps every clip's timing without paying for the synthesis, for the
  // samples or for mixing them.
  enum class Samples { Sound, Silence };

  // Every field of a recipe can pass its own check while together they ask for hours of sound, so
  // the clip as a whole is bounded too: its rendered length (the tunes are well under a minute), the
  // steps of a line once its groups are expanded, and the memory of all clips of a file together.
  static constexpr double kMaxClipSeconds = 120;
  static constexpr size_t kMaxSteps = 100000;
  static constexpr size_t kMaxTotalBytes = size_t{32} << 20;
  // Raise it whenever what Make renders for a recipe changes: the clip cache keys on it, and would
  // otherwise serve the old sound.
  static constexpr uint32_t kVersion = 1;

  // Reads a recipe file's text. False, with `error` naming the clip and the problem, when any
  // recipe is unusable (then `out` holds none).
  static bool Parse(std::string_view json, std::vector<ClipRecipe>& out, int& sampleRate, std::string& error);
  // Parses a line of notes (the syntax above). False, with `error`, on a bad step.
  static bool ParseNotes(std::string_view text, VoiceRecipe& voice, std::string& error);
  // The seconds of sound Make renders for a recipe (its tail included), found without rendering.
  static double RenderSeconds(const ClipRecipe& recipe, int sampleRate);
  // The number of samples Make gives a recipe (its sound and its silence alike), found without
  // rendering; 0 for one longer than kMaxClipSeconds.
  static size_t Frames(const ClipRecipe& recipe, int sampleRate);
  // Renders one recipe; nullptr for one longer than kMaxClipSeconds.
  static ClipRef Make(const ClipRecipe& recipe, int sampleRate, Samples samples = Samples::Sound);
  // Make's samples alone (empty for a recipe too long).
  static std::vector<int16_t> Render(const ClipRecipe& recipe, int sampleRate);
  // Whether a recipe may be made after others that hold `usedBytes` of samples, as MakeAll decides:
  // true adds its samples to `usedBytes`; false names the clip and the reason in `error`.
  static bool Admit(const ClipRecipe& recipe, int sampleRate, size_t& usedBytes, size_t budgetBytes,
                    std::string& error);
  // Reads and renders a recipe file; a missing or broken file is an error line and an empty set.
  static ClipSet LoadFile(const std::string& path);
  // The same without logging, so that it may run on a worker thread: the caller logs `error`.
  struct Loaded {
    ClipSet set;
    std::string error;  // empty when every clip was made
  };
  static Loaded ReadFile(const std::string& path, Samples samples = Samples::Sound);
  // Renders every recipe. A clip too long, or one that would take the clips past `budgetBytes` of
  // samples, is left out and named in `error`; the others are still made.
  static ClipSet MakeAll(std::string_view json, std::string& error, size_t budgetBytes = kMaxTotalBytes,
                         Samples samples = Samples::Sound);
};

}  // namespace qf
