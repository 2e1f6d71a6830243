#include "platform/app/App.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>

#include "platform/ads/AdsService.h"
#include "platform/app/HeadlessDriver.h"
#include "platform/app/Recorder.h"
#include "platform/app/Script.h"
#include "platform/app/Watching.h"
#include "platform/audio/AudioSystem.h"
#include "platform/core/Engine.h"
#include "platform/core/Log.h"
#include "platform/core/Random.h"
#include "platform/core/Trace.h"
#include "platform/input/Input.h"
#include "platform/net/HttpClient.h"
#include "platform/net/Reachability.h"
#include "platform/physics/PhysicsSystem.h"
#include "platform/render/GlyphAtlas.h"
#include "platform/store/SettingsStore.h"
#include "platform/ui/Text.h"
#include "platform/ui/UiSystem.h"

namespace qf {
namespace {

UiSystem* activeUi = nullptr;
Engine* activeEngine = nullptr;

WindowDriver& Window() {
  static WindowDriver driver;
  return driver;
}

WindowDriver& Offscreen() {
  static WindowDriver driver;
  return driver;
}

std::vector<std::function<void()>>& SessionEndTasks() {
  static std::vector<std::function<void()>> tasks;
  return tasks;
}

FrontEndCheck& Check() {
  static FrontEndCheck check;
  return check;
}

// --ads decides what each advert does; without it a window shows the stand-in advert screen and a
// headless run watches every advert to the end.
AdsService::Mode AdsModeFor(const Options& o) {
  switch (o.ads) {
    case Options::Ads::Finish: return AdsService::Mode::Finish;
    case Options::Ads::Skip: return AdsService::Mode::Skip;
    case Options::Ads::Fail: return AdsService::Mode::Fail;
    case Options::Ads::Never: return AdsService::Mode::Never;
    case Options::Ads::Screen: return AdsService::Mode::Screen;
    case Options::Ads::Default: break;
  }
  return o.headless ? AdsService::Mode::Finish : AdsService::Mode::Screen;
}

const char* AdsModeName(AdsService::Mode mode) {
  switch (mode) {
    case AdsService::Mode::Screen: return "screen";
    case AdsService::Mode::Finish: return "finish";
    case AdsService::Mode::Skip: return "skip";
    case AdsService::Mode::Fail: return "fail";
    case AdsService::Mode::Never: return "never";
  }
  return "finish";
}

// A script's header says how the session starts where the command line does not.
void TakeHeader(const ScriptHeader& h, Options& o) {
  if (!o.seed && h.seed) o.seed = h.seed;
  if (!o.date && h.date) o.date = h.date;
  if (o.scene.empty()) o.scene = h.scene;
  if (!o.sizeGiven && h.size) {
    o.size = *h.size;
    o.sizeGiven = true;
  }
  if (!o.maxSeconds && h.maxSeconds) o.maxSeconds = h.maxSeconds;
  if (o.ads == Options::Ads::Default && !h.adsMode.empty()) {
    o.ads = h.adsMode == "screen" ? Options::Ads::Screen
            : h.adsMode == "skip" ? Options::Ads::Skip
            : h.adsMode == "fail" ? Options::Ads::Fail
            : h.adsMode == "never" ? Options::Ads::Never
                                   : Options::Ads::Finish;
  }
  if (h.autoplay) o.autoplay = true;
  if (h.autoplayRuns) o.autoplayStartsRuns = true;
  // The address the recorded answers came from, so the trace shows them as the session did.
  if (!o.leaderboardUrlGiven && !h.leaderboardUrl.empty()) o.leaderboardUrl = h.leaderboardUrl;
}

int Fail(const std::string& message) {
  std::fprintf(stderr, "quadfit: %s\n", message.c_str());
  return 2;
}

}  // namespace

const char* GameVersion() { return QUADFIT_VERSION; }

void SetWindowDriver(WindowDriver driver) { Window() = std::move(driver); }
void SetOffscreenDriver(WindowDriver driver) { Offscreen() = std::move(driver); }
void SetFrontEndCheck(FrontEndCheck check) { Check() = std::move(check); }
void AtSessionEnd(std::function<void()> task) { SessionEndTasks().push_back(std::move(task)); }

Replay& Replay::Current() {
  static Replay replay;
  return replay;
}

void CollectUi(UiDrawList& list) {
  if (activeUi) activeUi->Collect(list);
  if (activeEngine) Watching::Collect(list, *activeEngine);
}

int RunGame(int argc, char** argv, const GameSetup& setup) {
  std::vector<std::string> args(argv + 1, argv + argc);
  OptionsParse parsed = ParseOptions(args, std::getenv("QUADFIT_LEADERBOARD_URL"));
  if (!parsed.error.empty()) return Fail(parsed.error + " (see --help)");
  Options& options = parsed.options;
  if (options.help) {
    std::fputs(UsageText(), stdout);
    return 0;
  }
  if (options.version) {
    std::printf("quadfit %s\n", QUADFIT_VERSION);
    return 0;
  }
  if (options.buildInfo) {
    // What a replay depends on besides the script: a replay service compares it with a recording's.
    std::printf("version %s\ncontent %s\n", QUADFIT_VERSION, setup.contentHash ? setup.contentHash().c_str() : "none");
    return 0;
  }
  Options::SetCurrent(options);
  // Without a display (or an offscreen context) say so now, before the store is opened or a
  // launch is counted.
  if (Check()) {
    std::string problem = Check()(options);
    if (!problem.empty()) {
      std::fprintf(stderr, "%s\n", problem.c_str());
      return 2;
    }
  }

  // The whole script is read and checked before anything runs.
  std::vector<ScriptCommand> script;
  std::vector<ScriptHeader::Setting> startSettings;
  bool replayAnswers = false;
  if (!options.scriptPath.empty()) {
    ScriptParse sp = LoadScript(options.scriptPath);
    if (!sp.error.empty()) return Fail(sp.error);
    script = std::move(sp.commands);
    TakeHeader(sp.header, options);
    replayAnswers = sp.header.httpRecorded;
    if (options.watch) {
      std::ifstream in(options.scriptPath, std::ios::binary);
      std::string first;
      std::getline(in, first);
      const std::string problem = setup.replayProblem ? setup.replayProblem(first) : std::string();
      if (!problem.empty()) return Fail("this run does not replay on this build: " + problem);
    }
    startSettings = std::move(sp.header.settings);
    Options::SetCurrent(options);
  }
  if (!options.recordPath.empty() && !std::ofstream(options.recordPath, std::ios::binary | std::ios::trunc)) {
    return Fail("cannot write the recording " + options.recordPath);
  }
  if (!options.screenshotPath.empty()) {
    // Found out now, not after the whole run: the picture is written at its end. A file made
    // only to find out goes again.
    std::error_code ec;
    const bool existed = std::filesystem::exists(options.screenshotPath, ec);
    if (!std::ofstream(options.screenshotPath, std::ios::binary | std::ios::app)) {
      return Fail("cannot write the screenshot " + options.screenshotPath);
    }
    if (!existed) std::filesystem::remove(options.screenshotPath, ec);
  }

  std::ofstream traceFile;
  std::ostream* traceOut = nullptr;
  if (options.tracePath == "-") {
    traceOut = &std::cout;
  } else if (!options.tracePath.empty()) {
    traceFile.open(options.tracePath, std::ios::binary | std::ios::trunc);
    if (!traceFile) return Fail("cannot write the trace " + options.tracePath);
    traceOut = &traceFile;
  }
  Trace::SetOutput(traceOut);
  bool traceFailed = false;
  Trace::OnWriteFailure([&](std::uint64_t whole) {
    traceFailed = true;
    if (traceFile.is_open()) {
      // A cut line would not parse: the file goes back to its last whole line.
      traceFile.close();
      std::error_code ec;
      if (std::filesystem::is_regular_file(options.tracePath, ec))
        std::filesystem::resize_file(options.tracePath, whole, ec);
    }
    Log::Error("cannot write the trace to " +
               (options.tracePath == "-" ? std::string("standard output") : options.tracePath) +
               "; it ends at its last whole line");
  });

  // The store outlives the engine: components may still write to it while the scene goes.
  // A headless run without --data-dir is a bot's or a test's: it gets a fresh store that lives
  // only in memory, so it can never overwrite a player's progress.
  std::optional<SettingsStore> fileStore, memoryStore;
  if (options.watch) {
    // A replay plays on a store of its own, whatever --data-dir says: the player's progress,
    // settings, uploads and best run stay as they were.
    memoryStore.emplace();
    Log::Info("settings: a fresh store for this replay only");
  } else if (options.headless && options.dataDir.empty()) {
    memoryStore.emplace();
    Log::Info("settings: a fresh store for this run only (no --data-dir)");
  } else {
    fileStore.emplace(options.dataDir.empty() ? DefaultDataDir() : options.dataDir);
  }
  SettingsStore& store = fileStore ? *fileStore : *memoryStore;
  SettingsStore::SetCurrent(&store);
  if (!startSettings.empty()) {
    // The stored settings a recorded session started from: the store held them before it began,
    // so their writes are no part of the session's trace.
    Trace::SetOutput(nullptr);
    for (const ScriptHeader::Setting& s : startSettings) {
      if (s.isText) store.SetString(s.key, s.text);
      else store.SetInt(s.key, s.number);
    }
    Trace::SetOutput(traceOut);
  }

  // Subsystems outlive the engine: its scene's colliders leave the physics world as it goes.
  InputSystem input;
  PhysicsSystem physics;
  AdsService ads(AdsModeFor(options));
  // Headless runs mix into OpenAL's loopback device, so sound timing matches a window's.
  AudioSystem audio(options.headless ? AudioSystem::Output::Loopback : AudioSystem::Output::Default);
  HttpClient http;
  if (replayAnswers) {
    http.ReplayAnswers();
    Log::Info("http: the script gives the answers; no request goes out");
  }
  Reachability::SetOverride(options.network == Options::Network::On    ? Reachability::Mode::On
                            : options.network == Options::Network::Off ? Reachability::Mode::Off
                                                                       : Reachability::Mode::Auto);
  EngineConfig config;
  config.screenSize = options.size;
  Engine engine(config);
  UiSystem ui(engine);  // lays out and hit-tests the canvases; removes itself as it goes
  activeUi = &ui;
  activeEngine = &engine;
  Replay::Current() = Replay{options.watch, 1, false, false};
  // Labels that fit their text to a rectangle measure it with the faces the renderer draws with,
  // headless too; the faces load when a label first asks.
  struct Measuring {
    std::unique_ptr<GlyphAtlas> atlas;
    bool failed = false;
    Measuring() {
      Text::SetMeasure([this](std::string_view line, int px, bool bold) -> float {
        if (!atlas && !failed) {
          atlas = std::make_unique<GlyphAtlas>();
          failed = !atlas->Init(GlyphAtlas::kUiFont, GlyphAtlas::kUiFontBold, GlyphAtlas::Use::Measure);
        }
        return failed ? 0.0f : atlas->Measure(line, px, bold);
      });
    }
    ~Measuring() { Text::SetMeasure(nullptr); }
    Measuring(const Measuring&) = delete;
    Measuring& operator=(const Measuring&) = delete;
  } measuring;
  int stateProvider = Trace::AddStateProvider(
      [&engine](Trace::Fields& state) { state["scene"] = engine.CurrentScene().Name(); });

  // The seed is the only thing taken from the clock; it is logged so a run can be replayed.
  uint64_t seed = options.seed ? *options.seed
                               : static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count());
  Random::Seed(seed);
  Log::Info("seed " + std::to_string(seed));
  // The calendar (the daily course) is read from the clock once too, and written to recordings,
  // so a replay plays the same day; from there it runs on with game time.
  // Headless, only the day is taken (its midnight), so the runs of one day trace alike.
  if (!options.date) {
    int64_t now = static_cast<int64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
    if (options.headless) now -= now % 86400;
    options.date = now;
    Options::SetCurrent(options);
  }

  // Opened before the game starts, so the header holds the store as the session found it.
  Recorder recorder, sessionRecorder;
  {
    Recorder::Start start;
    start.seed = seed;
    start.date = options.date;
    start.scene = options.scene;
    start.size = config.screenSize;
    start.maxSeconds = options.MaxSecondsInForce();
    start.adsMode = AdsModeName(AdsModeFor(options));
    start.autoplay = options.autoplay;
    start.autoplayRuns = options.autoplay && (options.scriptPath.empty() || options.autoplayStartsRuns);
    start.leaderboardUrl = options.leaderboardUrl;
    if (!options.recordPath.empty()) {
      recorder.Open(options.recordPath, start, store);  // a recording that cannot start is logged; the game goes on
    }
    // A player's session is kept in memory too, so the game can keep the run that set a best
    // score and have it checked; not where the store itself is thrown away at exit.
    if (store.Persistent()) {
      sessionRecorder.OpenInMemory(start, store, kMaxSessionRecordingBytes);
      Recorder::SetSession(&sessionRecorder);
    }
  }

  engine.AddSystem(&input);
  engine.AddSystem(&physics);
  engine.AddSystem(&ui);
  engine.AddSystem(&ads);
  engine.AddSystem(&audio);
  engine.AddSystem(&http);
  ScriptHooks::Current().adsReady = [&ads](bool ready) { ads.SetReady(ready); };
  ScriptHooks::Current().adsNext = [&ads](std::string_view result) {
    ads.SetNextResult(result == "finished" ? AdResult::Finished : result == "skipped" ? AdResult::Skipped : AdResult::Failed);
  };
  if (setup.registerScenes) setup.registerScenes(engine);
  if (setup.start) setup.start(engine, options);
  if (!options.watch) {
    // A run from the board or the player's best plays inside this session and gives it back.
    Watching::Host host;
    host.problem = setup.replayProblem;
    host.restart = setup.restart;
    host.trace = traceOut;
    host.suspendRecording = [&recorder, &sessionRecorder] {
      if (Recorder::Active() == &recorder) {
        Log::Info("recording: it ends here, where a recorded run starts playing in the session");
      }
      recorder.Close();
      sessionRecorder.Close();
      Recorder::SetSession(nullptr);
    };
    host.resumeRecording = [&sessionRecorder, &store, &options, &engine](uint64_t seed, const std::string& scene) {
      if (!store.Persistent()) return;
      Recorder::Start start;
      start.seed = seed;
      start.scene = scene;
      start.size = engine.ScreenSize();
      start.adsMode = AdsModeName(AdsModeFor(options));
      start.leaderboardUrl = options.leaderboardUrl;
      sessionRecorder.OpenInMemory(start, store, kMaxSessionRecordingBytes);
      Recorder::SetSession(&sessionRecorder);
    };
    Watching::SetHost(std::move(host));
  }

  int status = 0;
  bool loaded = options.scene.empty() ? engine.LoadSceneNow(0) : engine.LoadSceneNow(options.scene);
  if (!loaded) {
    status = Fail(options.scene.empty() ? "no scene to start" : "unknown scene '" + options.scene + "'");
  } else {
    std::unique_ptr<ScriptPlayer> player;
    if (!options.scriptPath.empty()) {
      player = std::make_unique<ScriptPlayer>(engine, std::move(script));
      player->SetStrict(options.strict);
    }
    if (options.headless) {
      if (options.screenshotPath.empty()) {
        status = RunHeadless(engine, options.frameRate, options.MaxSecondsInForce(), player.get());
      } else if (Offscreen()) {
        status = Offscreen()(engine, options, player.get());
      } else {
        status = Fail("this build cannot draw offscreen: no screenshot in a headless run");
      }
    } else if (Window()) {
      status = Window()(engine, options, player.get());
    } else {
      Log::Error("this build has no window; run with --headless");
      status = 1;
    }
  }

  Watching::ClearHost();
  recorder.Close();
  sessionRecorder.Close();
  activeUi = nullptr;
  activeEngine = nullptr;
  Replay::Current() = Replay{};
  ScriptHooks::Current().adsReady = nullptr;
  ScriptHooks::Current().adsNext = nullptr;
  engine.RemoveSystem(&http);
  engine.RemoveSystem(&audio);
  engine.RemoveSystem(&ads);
  engine.RemoveSystem(&physics);
  engine.RemoveSystem(&input);
  Trace::RemoveStateProvider(stateProvider);
  Trace::SetOutput(nullptr);
  Trace::OnWriteFailure(nullptr);
  // Said at the end, so that the session still ran as it would have: what it wrote is cut short.
  if (status == 0 && (traceFailed || recorder.WriteFailed())) status = 5;
  for (auto& task : SessionEndTasks()) task();
  SessionEndTasks().clear();
  SettingsStore::SetCurrent(nullptr);
  return status;
}

}  // namespace qf
