#include "platform/audio/ClipWorker.h"

#include <set>

#include "platform/core/Log.h"

namespace qf {

ClipWorker::ClipWorker(std::string_view json, ClipCache cache, std::function<void()> gate)
    : cache_(std::move(cache)), gate_(std::move(gate)) {
  std::vector<ClipRecipe> recipes;
  if (ClipSynth::Parse(json, recipes, sampleRate_, error_)) {
    // The same clips MakeAll would make, each with the length its sound will have.
    size_t used = 0;
    for (ClipRecipe& r : recipes) {
      if (!ClipSynth::Admit(r, sampleRate_, used, ClipSynth::kMaxTotalBytes, error_)) continue;
      auto clip = std::make_shared<AudioClip>();
      clip->name = r.name;
      clip->sampleRate = sampleRate_;
      clip->frames = ClipSynth::Frames(r, sampleRate_);
      if (clip->frames > 0) {
        clip->late = std::make_shared<LateSamples>();
        jobs_.push_back({std::move(r), clip->late});
      }
      clips_.Add(std::move(clip));
    }
  }
#if defined(__EMSCRIPTEN__) && !defined(__EMSCRIPTEN_PTHREADS__)
  Run();  // a page without threads: here and now, with the cache to spare the synthesis
#else
  thread_ = std::thread([this] { Run(); });
#endif
}

ClipWorker::~ClipWorker() {
  stop_.store(true);
  if (thread_.joinable()) thread_.join();
}

void ClipWorker::Wait() {
  if (thread_.joinable()) thread_.join();
}

void ClipWorker::Report(std::string text) {
  std::lock_guard<std::mutex> lock(reportsMutex_);
  reports_.push_back(std::move(text));
  reported_.store(true, std::memory_order_release);
}

void ClipWorker::Update() {
  if (!reported_.load(std::memory_order_acquire)) return;
  {
    std::unique_lock<std::mutex> lock(reportsMutex_, std::try_to_lock);
    if (!lock.owns_lock()) return;  // the worker is adding one: the next frame logs it
    logging_.swap(reports_);
    reported_.store(false, std::memory_order_relaxed);
  }
  for (const std::string& text : logging_) {
    Log::Error(text);
  }
  logging_.clear();
}

void ClipWorker::Run() {
  if (gate_) gate_();
  std::set<uint64_t> keys;
  bool storing = cache_.Enabled();
  int fromCache = 0, made = 0;
  for (Job& job : jobs_) {
    if (stop_.load()) break;
    keys.insert(ClipCache::Key(job.recipe, sampleRate_));
    std::vector<int16_t> samples;
    std::string problem;
    ClipCache::Found found = cache_.Read(job.recipe, sampleRate_, samples, problem);
    if (found == ClipCache::Found::Hit) {
      job.late->Deliver(std::move(samples));
      ++fromCache;
      continue;
    }
    if (found == ClipCache::Found::Unusable) {
      Report("audio: the cached clip " + job.recipe.name + " is unusable (" + problem + "); making it again");
    }
    // Handed over first, so the game hears it as soon as it can; the samples stay as they are.
    job.late->Deliver(ClipSynth::Render(job.recipe, sampleRate_));
    ++made;
    if (storing && !cache_.Write(job.recipe, sampleRate_, job.late->Samples(), problem)) {
      // Once: a folder that cannot take one clip will not take the next.
      Report("audio: cannot keep the clips in the cache (" + problem + "); they are made again at each start");
      storing = false;
    }
  }
  if (!stop_.load()) cache_.Trim(keys);
  fromCache_.store(fromCache);
  synthesised_.store(made);
  done_.store(true, std::memory_order_release);
}

}  // namespace qf
