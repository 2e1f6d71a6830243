/*
 * Turns JSON clip recipes into 16-bit samples in stages. Parsing checks each field and flattens
 * the note lines into steps; SpanOf then works out a clip's length from those steps alone; Render
 * adds every note into a line per voice, mixes the lines and scales the result to the wanted peak.
 * Length is settled before anything large is allocated, and Admit keeps a running byte total, so
 * MakeAll calls it for each recipe just before Make. Failures travel up as false with a text in
 * `error`. No state is kept between calls: an oscillator lives for one voice of one Render.
 */
#include "platform/audio/ClipSynth.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <numbers>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "platform/core/Log.h"
#include "platform/core/ReadLimits.h"

namespace qf {
namespace {

using Json = nlohmann::json;

// ---- Reading recipes. The JSON reader runs without exceptions, so every field is checked here.

bool ReadNumber(const Json& j, const char* key, double& out, std::string& error) {
  // A missing key counts as success and leaves `out` alone, so callers put the default there
  // first. Only a key that is present with the wrong type is an error.
  auto it = j.find(key);
  if (it == j.end()) return true;
  if (!it->is_number()) {
    error = std::string("'") + key + "' is not a number";
    return false;
  }
  out = it->get<double>();
  return true;
}

bool ReadFloat(const Json& j, const char* key, float& out, float low, float high, std::string& error) {
  // Starting from the current value lets an absent key keep its default. The range test is written
  // as a negation so that a NaN would be refused too.
  double v = out;
  if (!ReadNumber(j, key, v, error)) return false;
  if (!(v >= low && v <= high)) {
    error = std::string("'") + key + "' is outside " + std::to_string(low) + " .. " + std::to_string(high);
    return false;
  }
  out = static_cast<float>(v);
  return true;
}

bool ReadWave(const Json& j, VoiceRecipe::Wave& out, std::string& error) {
  auto it = j.find("wave");
  if (it == j.end()) return true;
  static const std::pair<const char*, VoiceRecipe::Wave> kWaves[] = {
      {"sine", VoiceRecipe::Wave::Sine},     {"triangle", VoiceRecipe::Wave::Triangle},
      {"square", VoiceRecipe::Wave::Square}, {"saw", VoiceRecipe::Wave::Saw},
      {"noise", VoiceRecipe::Wave::Noise}};
  // A value that is not a string and a string that is not in the table both fall through to the
  // same error below.
  if (it->is_string()) {
    for (auto& [name, wave] : kWaves) {
      if (*it == name) {
        out = wave;
        return true;
      }
    }
  }
  error = "'wave' is not one of sine, triangle, square, saw, noise";
  return false;
}

bool ParseVoice(const Json& j, VoiceRecipe& v, std::string& error) {
  if (!j.is_object()) {
    error = "a voice is not an object";
    return false;
  }
  auto notes = j.find("notes");
  if (notes == j.end() || !notes->is_string()) {
    error = "a voice has no 'notes' line";
    return false;
  }
  double repeat = 1;
  double step = v.step;
  // The chain stops at the first failure, so `error` describes the first bad field. Where a key is
  // absent, the field keeps its default from VoiceRecipe.
  if (!ReadWave(j, v.wave, error) || !ReadNumber(j, "repeat", repeat, error) || !ReadNumber(j, "step", step, error) ||
      !ReadFloat(j, "gain", v.gain, 0, 4, error) || !ReadFloat(j, "duty", v.duty, 0.05f, 0.95f, error) ||
      !ReadFloat(j, "attack", v.attack, 0, 10, error) || !ReadFloat(j, "decay", v.decay, 0, 10, error) ||
      !ReadFloat(j, "sustain", v.sustain, 0, 1, error) || !ReadFloat(j, "release", v.release, 0, 10, error) ||
      !ReadFloat(j, "gate", v.gate, 0.05f, 1, error) || !ReadFloat(j, "bend", v.bend, -48, 48, error) ||
      !ReadFloat(j, "detune", v.detune, 0, 100, error) || !ReadFloat(j, "lowpass", v.lowpass, 0, 20000, error)) {
    return false;
  }
  if (!(repeat >= 1 && repeat <= 1000) || !(step > 0 && step <= 64)) {
    error = "'repeat' or 'step' is out of range";
    return false;
  }
  // A fraction is dropped, not refused: a repeat of 2.7 plays twice. The range test above has to
  // come first, as it keeps the cast within an int and at least 1.
  v.repeat = static_cast<int>(repeat);
  v.step = step;
  return ClipSynth::ParseNotes(notes->get<std::string>(), v, error);
}

constexpr int kMaxTranspose = 48;

bool ParseRecipe(const Json& j, ClipRecipe& r, std::string& error) {
  auto name = j.find("name");
  if (name == j.end() || !name->is_string() || name->get<std::string>().empty()) {
    error = "a clip has no name";
    return false;
  }
  // Stored before the other fields are checked, so that Parse can name the clip when one of them
  // is refused.
  r.name = name->get<std::string>();
  double transpose = 0;
  if (!ReadNumber(j, "bpm", r.bpm, error) || !ReadFloat(j, "peakDb", r.peakDb, -60, -0.1f, error) ||
      !ReadNumber(j, "transpose", transpose, error)) {
    return false;
  }
  if (!(r.bpm >= 10 && r.bpm <= 1000)) {
    error = "'bpm' is out of range";
    return false;
  }
  // Whole semitones, and few enough octaves that every note stays a pitch (and an int).
  if (!(transpose >= -kMaxTranspose && transpose <= kMaxTranspose) || transpose != std::floor(transpose)) {
    error = "'transpose' is not a whole number of semitones from -" + std::to_string(kMaxTranspose) + " to " +
            std::to_string(kMaxTranspose);
    return false;
  }
  r.transpose = static_cast<int>(transpose);
  if (auto loop = j.find("loop"); loop != j.end()) {
    if (!loop->is_boolean()) {
      error = "'loop' is not true or false";
      return false;
    }
    r.loop = loop->get<bool>();
  }
  auto voices = j.find("voices");
  if (voices == j.end() || !voices->is_array() || voices->empty()) {
    error = "no voices";
    return false;
  }
  for (const Json& vj : *voices) {
    VoiceRecipe v;
    if (!ParseVoice(vj, v, error)) return false;
    r.voices.push_back(std::move(v));
  }
  return true;
}

// ---- Notes

bool ParseKey(std::string_view name, int& key) {
  // Counted up from C, because the octave number changes at C and not at A: A4 and B4 lie above
  // C4.
  static constexpr int kSemitones[7] = {9, 11, 0, 2, 4, 5, 7};  // A B C D E F G
  if (name.size() < 2 || name[0] < 'A' || name[0] > 'G') return false;
  int semitone = kSemitones[name[0] - 'A'];
  size_t i = 1;
  if (name[i] == '#') {
    ++semitone;
    ++i;
  } else if (name[i] == 'b') {
    --semitone;
    ++i;
  }
  // A letter and an accidental without an octave, such as "C#", end here; the loop below would
  // otherwise read them as octave 0.
  if (i >= name.size()) return false;
  int octave = 0;
  for (; i < name.size(); ++i) {
    if (name[i] < '0' || name[i] > '9') return false;
    octave = octave * 10 + (name[i] - '0');
    if (octave > 9) return false;
  }
  // C4 gives 12 * 5 + 0 = 60 and A4 gives 12 * 5 + 9 = 69. A flat C steps down across the octave,
  // so Cb4 is 59. The top is G9 at 127; G#9 would be 128 and is refused.
  key = 12 * (octave + 1) + semitone;
  return key >= 0 && key <= 127;
}

// Expands "( ... )*N" groups into a flat list of steps.
bool Expand(const std::vector<std::string>& tokens, size_t& pos, std::vector<std::string>& out, int depth,
            std::string& error) {
  // Every nesting level shares `pos`, so an inner call carries on where the outer one stood and
  // the outer resumes after the group. A level above 0 succeeds only by meeting a ")" token;
  // running out of tokens there is the error after the loop.
  while (pos < tokens.size()) {
    const std::string& t = tokens[pos++];
    if (t == "(") {
      std::vector<std::string> group;
      if (!Expand(tokens, pos, group, depth + 1, error)) return false;
      // Expand stopped on the group's ")*N".
      const std::string& close = tokens[pos - 1];
      int times = 0;
      if (close.size() < 3 || close[1] != '*') {
        error = "a group needs ')*N' after it";
        return false;
      }
      for (size_t i = 2; i < close.size(); ++i) {
        // `times` is tested before the next digit is added, which stops a long number well before
        // it could overflow an int. A count of 0 is accepted and drops the group.
        if (close[i] < '0' || close[i] > '9' || times > 1000) {
          error = "bad repeat '" + close + "'";
          return false;
        }
        times = times * 10 + (close[i] - '0');
      }
      // Checked before the copies are made: nested groups multiply.
      if (times > 0 && group.size() > (ClipSynth::kMaxSteps - out.size()) / static_cast<size_t>(times)) {
        // Dividing the room left avoids an overflowing product. With nothing in `out` yet, a group
        // of 400 steps repeated 300 times is refused, since 100000 / 300 is 333. The subtraction
        // cannot wrap because `out` never grows past kMaxSteps.
        error = "more than " + std::to_string(ClipSynth::kMaxSteps) + " steps once the groups are repeated";
        return false;
      }
      for (int n = 0; n < times; ++n) out.insert(out.end(), group.begin(), group.end());
    } else if (t[0] == ')') {
      if (depth == 0) {
        error = "')' with no '('";
        return false;
      }
      return true;
    } else {
      // Bar lines are still in the list at this point, so they count towards the limit as well.
      if (out.size() >= ClipSynth::kMaxSteps) {
        error = "more than " + std::to_string(ClipSynth::kMaxSteps) + " steps";
        return false;
      }
      out.push_back(t);
    }
  }
  if (depth > 0) {
    error = "'(' with no ')*N'";
    return false;
  }
  return true;
}

// ---- Rendering

double Frequency(int key) { return 440.0 * std::pow(2.0, (key - 69) / 12.0); }

// Softens the jump of a square or saw wave over one sample, so high notes do not alias harshly.
double PolyBlep(double t, double dt) {
  // `t` is the phase since the jump and `dt` the phase per sample. The correction runs from -1
  // right at the jump to 0 one sample later; the second branch mirrors it, rising from 0 to 1 just
  // before the jump. For a saw at phase 0 that gives -1 - (-1) = 0, the middle of the step.
  if (t < dt) {
    t /= dt;
    return t + t - t * t - 1.0;
  }
  if (t > 1.0 - dt) {
    t = (t - 1.0) / dt;
    return t * t + t + t + 1.0;
  }
  return 0.0;
}

// Only `noise` changes from sample to sample; the caller owns the phase. Sharing one oscillator
// over a voice's notes therefore gives each noise hit a different stretch of the sequence.
struct Oscillator {
  VoiceRecipe::Wave wave;
  double duty;
  uint32_t noise = 0x9E3779B9u;

  double Sample(double phase, double dt) {
    switch (wave) {
      case VoiceRecipe::Wave::Sine: return std::sin(2.0 * std::numbers::pi * phase);
      case VoiceRecipe::Wave::Triangle: {
        double q = phase + 0.25;  // starts at 0, rising
        q -= std::floor(q);
        return 1.0 - 4.0 * std::abs(q - 0.5);
      }
      case VoiceRecipe::Wave::Square: {
        double v = phase < duty ? 1.0 : -1.0;
        // Shifts the phase so that the falling edge lands on 0, where PolyBlep expects a jump.
        // With a duty of 0.25, phase 0.25 gives 1.0, which wraps to 0.
        double off = phase + 1.0 - duty;
        off -= std::floor(off);
        return v + PolyBlep(phase, dt) - PolyBlep(off, dt);
      }
      case VoiceRecipe::Wave::Saw: return 2.0 * phase - 1.0 - PolyBlep(phase, dt);
      case VoiceRecipe::Wave::Noise:
        noise = noise * 1664525u + 1013904223u;  // deterministic: the same clip every start
        // Uses the upper 24 bits: dividing by 2^23 gives 0 up to just under 2, so the result lies
        // from -1 to just under 1.
        return static_cast<double>(noise >> 8) / static_cast<double>(1u << 23) - 1.0;
    }
    return 0;
  }
};

// The attack-decay-sustain level `t` seconds into a note.
double Envelope(const VoiceRecipe& v, double attack, double t) {
  // `attack` must be above zero, which RenderNote ensures. A decay of 0 needs no such care: its
  // branch is then never entered and the level goes straight to sustain.
  if (t < attack) return t / attack;
  t -= attack;
  if (t < v.decay) return 1.0 - (1.0 - v.sustain) * (t / v.decay);
  return v.sustain;
}

// At 44100 Hz this is about 88 samples. Both minimums override shorter recipe values, and SpanOf
// applies the same minimum release; if the two differed, the computed length would no longer cover
// the rendered notes.
constexpr double kMinAttack = 0.002;   // a note that starts at full level clicks
constexpr double kMinRelease = 0.005;

void RenderNote(std::vector<float>& out, const VoiceRecipe& v, int rate, double start, double held, double freq,
                Oscillator& osc) {
  double attack = std::max<double>(v.attack, kMinAttack);
  double release = std::max<double>(v.release, kMinRelease);
  // The release falls from the level really reached, not from sustain. A note let go halfway
  // through its attack starts its release at 0.5, so the level does not jump.
  double releaseFrom = Envelope(v, attack, held);
  size_t first = static_cast<size_t>(std::llround(start * rate));
  size_t count = static_cast<size_t>(std::ceil((held + release) * rate));
  double phase = 0;
  // Notes are added to what is already in `out`, which is how chords and overlapping releases sum.
  // The second condition cuts off a note that would run past the buffer.
  for (size_t i = 0; i < count && first + i < out.size(); ++i) {
    double t = static_cast<double>(i) / rate;
    double level = t < held ? Envelope(v, attack, t) : releaseFrom * std::max(0.0, 1.0 - (t - held) / release);
    // The bend is spread over the held time and stays at its end value during the release. A bend
    // of 12 reaches twice the starting frequency.
    double f = v.bend == 0 ? freq : freq * std::pow(2.0, v.bend * std::min(t / held, 1.0) / 12.0);
    double dt = f / rate;
    out[first + i] += static_cast<float>(level * osc.Sample(phase, dt));
    // The phase is accumulated rather than computed from `t`, because with a bend the frequency
    // differs at each sample and the wave must still run on without a jump.
    phase += dt;
    phase -= std::floor(phase);
  }
}

}  // namespace

ClipRef ClipSet::Get(std::string_view name) const {
  auto it = clips_.find(name);
  if (it != clips_.end()) return it->second;
  Log::Error("audio: no clip named " + std::string(name));
  return nullptr;
}

bool ClipSynth::ParseNotes(std::string_view text, VoiceRecipe& voice, std::string& error) {
  std::string spaced;
  for (char c : text) {
    // Brackets need no spaces around them in a recipe. The closing one gets a space only before
    // it, so that ")*4" stays one token, as Expand requires.
    if (c == '(') spaced += " ( ";
    else if (c == ')') spaced += " )";
    else spaced += c;
  }
  std::vector<std::string> tokens;
  std::istringstream in(spaced);
  for (std::string t; in >> t;) tokens.push_back(t);
  std::vector<std::string> steps;
  size_t pos = 0;
  if (!Expand(tokens, pos, steps, 0, error)) return false;

  voice.notes.clear();
  int step = 0;
  bool holding = false;  // the step before was a note (or its hold)
  for (const std::string& t : steps) {
    if (t == "|") continue;
    if (t == "-") {
      // "C4 - . C4" gives a note at step 0 with length 2 and another at step 3, four steps in all.
      // A "-" after a rest or at the start of the line extends nothing and passes as silence.
      if (holding) ++voice.notes.back().length;
      ++step;
      continue;
    }
    if (t == ".") {
      holding = false;
      ++step;
      continue;
    }
    VoiceRecipe::Note note;
    note.step = step;
    if (t == "x") {
      note.keys.push_back(69);
    } else {
      size_t begin = 0;
      // The test is `<=` so that a trailing plus is caught: "C4+" leaves an empty last piece at
      // the end of the text, which ParseKey refuses.
      while (begin <= t.size()) {
        size_t end = t.find('+', begin);
        if (end == std::string::npos) end = t.size();
        int key = 0;
        if (!ParseKey(std::string_view(t).substr(begin, end - begin), key)) {
          error = "bad note '" + t + "'";
          return false;
        }
        note.keys.push_back(key);
        begin = end + 1;
      }
    }
    voice.notes.push_back(std::move(note));
    holding = true;
    ++step;
  }
  voice.steps = step;
  if (step == 0) {
    error = "an empty line of notes";
    return false;
  }
  return true;
}

bool ClipSynth::Parse(std::string_view json, std::vector<ClipRecipe>& out, int& sampleRate, std::string& error) {
  out.clear();
  // No recipe nests deep, and a deep value costs at every step that reads or prints it.
  if (NestedDeeperThan(json, kMaxDataFileDepth)) {
    error = "nested deeper than " + std::to_string(kMaxDataFileDepth) + " levels";
    return false;
  }
  // The last argument turns exceptions off; broken text then comes back as a discarded value,
  // tested next.
  Json doc = Json::parse(json, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) {
    error = "not a JSON object";
    return false;
  }
  double rate = 44100;
  if (!ReadNumber(doc, "sampleRate", rate, error)) return false;
  if (!(rate >= 8000 && rate <= 96000)) {
    error = "'sampleRate' is out of range";
    return false;
  }
  sampleRate = static_cast<int>(rate);
  auto clips = doc.find("clips");
  if (clips == doc.end() || !clips->is_array()) {
    error = "no 'clips' list";
    return false;
  }
  // Collected apart from `out`, so a failure at any clip leaves the caller's list empty. One bad
  // recipe refuses the whole file here, whereas Admit later leaves out single clips.
  std::vector<ClipRecipe> recipes;
  std::set<std::string, std::less<>> names;
  for (const Json& cj : *clips) {
    ClipRecipe r;
    if (!cj.is_object() || !ParseRecipe(cj, r, error)) {
      // A clip without a usable name is identified by its position in the list, counting from 0.
      error = "clip " + (r.name.empty() ? std::to_string(recipes.size()) : r.name) + ": " + error;
      return false;
    }
    // Clips are found by name: a second of the same name would silently replace the first.
    if (!names.insert(r.name).second) {
      error = "clip " + r.name + ": the name is already taken by an earlier clip";
      return false;
    }
    recipes.push_back(std::move(r));
  }
  out = std::move(recipes);
  return true;
}

namespace {

struct Span {
  double body = 0;  // seconds: a loop's length, or until a one-shot's last release ends
  double tail = 0;  // seconds that may ring past the body
};

Span SpanOf(const ClipRecipe& recipe) {
  const double beat = 60.0 / recipe.bpm;
  // The loop's length is the longest line; a one-shot lasts until its last release ends.
  Span span;
  for (const VoiceRecipe& v : recipe.voices) {
    double stepSeconds = v.step * beat;
    // Counts rests at the end of a line, and applies to one-shots too: their body is never shorter
    // than the longest line. Four steps of half a beat at 120 bpm, repeated twice, last 4 * 2 *
    // 0.25 = 2 s.
    span.body = std::max(span.body, static_cast<double>(v.steps) * v.repeat * stepSeconds);
    // Five time constants of the filter, after which less than 1% of its level is left. A 100 Hz
    // low-pass rings for about 8 ms.
    double filterRing = v.lowpass > 0 ? 5.0 / (2.0 * std::numbers::pi * v.lowpass) : 0.0;
    span.tail = std::max(span.tail, std::max<double>(v.release, kMinRelease) + filterRing);
    if (!recipe.loop) {
      for (const VoiceRecipe::Note& n : v.notes) {
        // Only the last repeat matters for the end, hence `repeat - 1` full lines before the note.
        // The gate shortens the held part just as Render does.
        double end = (static_cast<double>(v.repeat - 1) * v.steps + n.step + n.length * v.gate) * stepSeconds;
        span.body = std::max(span.body, end + std::max<double>(v.release, kMinRelease) + filterRing);
      }
    }
  }
  return span;
}

}  // namespace

double ClipSynth::RenderSeconds(const ClipRecipe& recipe, int sampleRate) {
  Span span = SpanOf(recipe);
  // The extra sample period matches the one frame Render adds to its buffer.
  return span.body + span.tail + 1.0 / sampleRate;
}

size_t ClipSynth::Frames(const ClipRecipe& recipe, int sampleRate) {
  if (!(RenderSeconds(recipe, sampleRate) <= kMaxClipSeconds)) return 0;
  Span span = SpanOf(recipe);
  // The same rounding as in Render. Keep the two in step: ClipWorker announces a clip's length
  // from here before its samples exist, and the cache expects exactly this many.
  size_t bodyFrames = static_cast<size_t>(std::llround(span.body * sampleRate));
  size_t totalFrames = bodyFrames + static_cast<size_t>(std::ceil(span.tail * sampleRate)) + 1;
  // A loop keeps its body, a one-shot is cut at its body (an empty loop keeps everything).
  return recipe.loop && bodyFrames == 0 ? totalFrames : bodyFrames;
}

ClipRef ClipSynth::Make(const ClipRecipe& recipe, int sampleRate, Samples samples) {
  if (!(RenderSeconds(recipe, sampleRate) <= kMaxClipSeconds)) return nullptr;
  auto clip = std::make_shared<AudioClip>();
  clip->name = recipe.name;
  clip->sampleRate = sampleRate;
  // A silent clip costs no synthesis and no sample memory; only its length is worked out.
  if (samples == Samples::Silence) {
    clip->silent = true;
    clip->frames = Frames(recipe, sampleRate);
  } else {
    clip->samples = Render(recipe, sampleRate);
  }
  return clip;
}

std::vector<int16_t> ClipSynth::Render(const ClipRecipe& recipe, int sampleRate) {
  // Checked before the buffers are sized, since a recipe whose fields are each in range can still
  // ask for hours.
  if (!(RenderSeconds(recipe, sampleRate) <= kMaxClipSeconds)) return {};
  const double beat = 60.0 / recipe.bpm;
  Span span = SpanOf(recipe);
  size_t bodyFrames = static_cast<size_t>(std::llround(span.body * sampleRate));
  size_t totalFrames = bodyFrames + static_cast<size_t>(std::ceil(span.tail * sampleRate)) + 1;
  // Both buffers include the tail, so releases and filter ringing are rendered in full before
  // being wrapped or cut.
  std::vector<float> mix(totalFrames, 0.0f);
  std::vector<float> line(totalFrames);

  for (const VoiceRecipe& v : recipe.voices) {
    std::fill(line.begin(), line.end(), 0.0f);
    Oscillator osc{v.wave, v.duty};
    double stepSeconds = v.step * beat;
    for (int r = 0; r < v.repeat; ++r) {
      for (const VoiceRecipe::Note& n : v.notes) {
        // Each start is computed from the step grid, not added up from note to note, so rounding
        // does not build up over many repeats.
        double start = (r * v.steps + n.step) * stepSeconds;
        double held = n.length * stepSeconds * v.gate;
        for (int key : n.keys) {
          double f = Frequency(key + recipe.transpose);
          if (v.detune > 0) {
            // Two oscillators a few cents apart beat slowly against each other: a warmer tone.
            double spread = std::pow(2.0, v.detune / 2400.0);
            // Each oscillator moves by half of `detune`: 10 cents apart means one 5 up and one 5
            // down, which leaves the pitch centred on the note.
            RenderNote(line, v, sampleRate, start, held, f * spread, osc);
            RenderNote(line, v, sampleRate, start, held, f / spread, osc);
          } else {
            RenderNote(line, v, sampleRate, start, held, f, osc);
          }
        }
      }
    }
    // Two oscillators sum to up to twice the level, so halving keeps a detuned voice about as loud
    // in the mix as a plain one.
    float gain = v.detune > 0 ? v.gain * 0.5f : v.gain;
    if (v.lowpass > 0) {
      // The smoothing factor of a one-pole filter: 1000 Hz at 44100 Hz gives about 0.13. It runs
      // over the whole line with `y` carried along, so the ringing continues across note ends and
      // into the tail.
      double a = 1.0 - std::exp(-2.0 * std::numbers::pi * v.lowpass / sampleRate);
      double y = 0;
      for (size_t i = 0; i < totalFrames; ++i) {
        y += a * (line[i] - y);
        mix[i] += static_cast<float>(y) * gain;
      }
    } else {
      for (size_t i = 0; i < totalFrames; ++i) mix[i] += line[i] * gain;
    }
  }

  if (recipe.loop && bodyFrames > 0) {
    // What rings past the end is heard at the start of the next time round: the loop is seamless.
    for (size_t i = bodyFrames; i < totalFrames; ++i) mix[(i - bodyFrames) % bodyFrames] += mix[i];
    // Comes after the wrap, which still reads the tail. The modulo there lets a tail longer than
    // the loop go round more than once.
    mix.resize(bodyFrames);
  } else {
    mix.resize(std::min(totalFrames, bodyFrames));
    // The releases end at zero already; a short fade keeps a filter's last ripple from clicking.
    size_t fade = std::min(mix.size(), static_cast<size_t>(0.005 * sampleRate));
    // Counts back from the end: the last sample is multiplied by 0 and the factor rises towards 1
    // further in.
    for (size_t i = 0; i < fade; ++i) mix[mix.size() - 1 - i] *= static_cast<float>(i) / static_cast<float>(fade);
  }

  float peak = 0;
  for (float s : mix) peak = std::max(peak, std::abs(s));
  // Measured after wrapping and fading, as both can change the peak. At -3 dB the loudest sample
  // becomes about 0.708 * 32767, or 23197. An all-silent mix gets scale 0 instead of a division by
  // zero.
  double scale = peak > 0 ? std::pow(10.0, recipe.peakDb / 20.0) / peak : 0.0;
  std::vector<int16_t> out(mix.size());
  for (size_t i = 0; i < mix.size(); ++i) {
    double s = std::round(mix[i] * scale * 32767.0);
    out[i] = static_cast<int16_t>(std::clamp(s, -32767.0, 32767.0));
  }
  return out;
}

bool ClipSynth::Admit(const ClipRecipe& r, int rate, size_t& used, size_t budgetBytes, std::string& error) {
  auto refuse = [&](const std::string& why) {
    error += (error.empty() ? "" : "; ") + ("clip " + r.name + ": " + why + ", left out");
    return false;
  };
  double seconds = RenderSeconds(r, rate);
  if (!(seconds <= kMaxClipSeconds)) {
    // The cap at 1e15 only keeps the cast to an integer in range for the message.
    return refuse("it would last " + std::to_string(static_cast<long long>(std::min(seconds, 1e15))) + " s, more than " +
                  std::to_string(static_cast<int>(kMaxClipSeconds)) + " s");
  }
  // Counted at the rendered length: what the clip holds is never more.
  size_t bytes = static_cast<size_t>(std::ceil(seconds * rate)) * sizeof(int16_t);
  // `used` must not exceed `budgetBytes`, or this unsigned subtraction would wrap. A clip of 120 s
  // at 44100 Hz takes about 10.6 million bytes, so the default 32 MiB holds three of them.
  if (bytes > budgetBytes - used) {
    return refuse("it would take the clips past " + std::to_string(budgetBytes / 1024) + " KiB of samples");
  }
  // Adds the samples the finished clip keeps, without the cut tail, so the total can grow by less
  // than was tested above. A refused clip adds nothing, and a smaller one after it may still fit.
  used += Frames(r, rate) * sizeof(int16_t);
  return true;
}

ClipSet ClipSynth::MakeAll(std::string_view json, std::string& error, size_t budgetBytes, Samples samples) {
  ClipSet set;
  std::vector<ClipRecipe> recipes;
  int rate = 44100;
  if (!Parse(json, recipes, rate, error)) return set;
  size_t used = 0;
  for (const ClipRecipe& r : recipes) {
    // Make returns null only for a recipe that is too long, which Admit has already refused, so
    // Add can rely on having a clip to take the name from.
    if (Admit(r, rate, used, budgetBytes, error)) set.Add(Make(r, rate, samples));
  }
  return set;
}

ClipSynth::Loaded ClipSynth::ReadFile(const std::string& path, Samples samples) {
  Loaded out;
  std::string text, why;
  // A FIFO or a device in the recipes' place must not hold the start.
  if (!ReadRegularFile(path, kMaxDataFileBytes, text, why)) {
    out.error = "cannot read the clip recipes " + path + " (" + why + ")";
    return out;
  }
  // `error` may be filled although the set has clips in it: it then lists those left out. Callers
  // must not take a non-empty error for an empty set.
  out.set = MakeAll(text, out.error, kMaxTotalBytes, samples);
  if (!out.error.empty()) out.error = path + ": " + out.error;
  return out;
}

ClipSet ClipSynth::LoadFile(const std::string& path) {
  Loaded loaded = ReadFile(path);
  if (!loaded.error.empty()) Log::Error("audio: " + loaded.error);
  // The move is spelled out because returning a member of a local object would otherwise copy the
  // set.
  return std::move(loaded.set);
}

}  // namespace qf
