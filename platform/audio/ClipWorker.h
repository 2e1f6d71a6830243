#pragma once
// Makes a recipe file's clips without holding up a frame. The set is there at once, every clip
// with its exact length; its samples arrive later (LateSamples), from a worker thread that reads
// them from the clip cache or else synthesises them and stores them there. Until they arrive the
// audio system plays silence of the clip's length. The worker never logs: what it has to say is
// logged on the main thread, by Update (add the worker to the engine as a system for that). In a
// browser page without threads the constructor does the whole work itself.

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/audio/ClipCache.h"
#include "platform/audio/ClipSynth.h"
#include "platform/core/Engine.h"

namespace qf {

class ClipWorker : public EngineSystem {
 public:
  // Reads the recipes here, at once, and starts the worker. `gate`, for tests, runs on the worker
  // before its first clip, so it can be held back.
  ClipWorker(std::string_view json, ClipCache cache, std::function<void()> gate = {});
  // Asks the worker to stop after the clip it is on, and waits for that.
  ~ClipWorker() override;
  ClipWorker(const ClipWorker&) = delete;
  ClipWorker& operator=(const ClipWorker&) = delete;

  const ClipSet& Clips() const { return clips_; }
  // What was wrong with the recipe file, as ClipSynth::MakeAll says it; empty when nothing was.
  const std::string& Error() const { return error_; }
  // Whether every clip's samples have arrived (or the worker has stopped).
  bool Done() const { return done_.load(std::memory_order_acquire); }
  // Blocks until the worker is done: for tests, never for a frame.
  void Wait();
  // Once Done: how many clips came from the cache and how many were synthesised.
  int FromCache() const { return fromCache_.load(); }
  int Synthesised() const { return synthesised_.load(); }

  // Logs what the worker has reported; never waits for it.
  void Update() override;

 private:
  struct Job {
    ClipRecipe recipe;
    std::shared_ptr<LateSamples> late;
  };
  void Run();
  void Report(std::string text);  // an error line for the log

  ClipCache cache_;
  std::function<void()> gate_;
  int sampleRate_ = 44100;
  std::vector<Job> jobs_;
  ClipSet clips_;
  std::string error_;

  std::mutex reportsMutex_;
  std::vector<std::string> reports_;  // under reportsMutex_
  std::vector<std::string> logging_;  // Update's copy
  std::atomic<bool> reported_{false};
  std::atomic<bool> stop_{false};
  std::atomic<bool> done_{false};
  std::atomic<int> fromCache_{0}, synthesised_{0};
  std::thread thread_;
};

}  // namespace qf
