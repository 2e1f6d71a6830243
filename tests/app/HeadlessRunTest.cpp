// The headless runner end to end: scripts, exit statuses, the trace, determinism. In process on
// scenes built here, and once through the real game binary.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "platform/app/App.h"
#include "platform/app/Script.h"
#include "platform/core/Camera.h"
#include "platform/core/Engine.h"
#include "platform/core/Log.h"
#include "platform/core/ProcessState.h"
#include "platform/core/Random.h"
#include "platform/core/SceneObject.h"
#include "platform/core/Trace.h"
#include "platform/input/Input.h"
#include "platform/store/SettingsStore.h"

// POSIX leaves this declaration to the program. Both posix_spawn calls below hand it on, so a
// spawned game gets this process's environment as it stands at that moment.
extern char** environ;

namespace qf {
namespace {

namespace fs = std::filesystem;

// Every half second: a random draw into the log and a store write, so the trace shows both.
class Ticker : public Component {
 protected:
  void OnStart() override { StartTask(Run(this)); }
  static FrameTask Run(Ticker* self) {
    // The loop has no end of its own: the script, its time limit or --max-seconds stops the run,
    // and the number of ticks follows from that.
    for (int i = 0;; ++i) {
      co_await Seconds(0.5);
      // The draw goes into the log text so that the seeded random numbers become part of what the
      // determinism test compares.
      Log::Info("draw " + std::to_string(Random::Range(0, 1000)));
      // i counts from 0, so the first tick stores 1 and the store holds the number of ticks so
      // far.
      SettingsStore::Current().SetInt("Ticks", i + 1);
      // The fourth tick, sent after its own store write. A script waiting for this event therefore
      // has four writes behind it.
      if (i == 3) Trace::Emit("fourth_tick");
      (void)self;
    }
  }
};

// Reports where the pointer went down.
class PressProbe : public Component {
 protected:
  void OnUpdate() override {
    // Reads the global input rather than a hit on its object, so a press anywhere is reported,
    // also one that misses the cube.
    if (Input::PointerWentDown()) {
      Vec2 p = Input::PointerPosition();
      Trace::Emit("pressed", {{"x", p.x}, {"y", p.y}});
    }
    // Looks for the release, not the press, so one key command gives one event. These checks are
    // separate ifs, so inputs that share a frame are each reported.
    if (Input::KeyReleased(Key::Space)) Trace::Emit("space");
    if (!Input::TypedText().empty()) Trace::Emit("typed", {{"text", Input::TypedText()}});
  }
};

// Stands in for the game's own setup: RunGame gets these two small scenes, and --scene picks one
// by name. The builders are only registered here; a scene's objects come into being when its
// builder is called.
GameSetup TestSetup() {
  GameSetup setup;
  setup.registerScenes = [](Engine& e) {
    e.RegisterScene("Ticks", [](Engine& e) { e.CreateObject("ticker").AddComponent<Ticker>(); });
    // The cube sits at the origin, straight ahead of a camera at z = -20, so it projects to the
    // middle of the window. At the default 540x960 that is (270, 480), the point the click test
    // expects.
    e.RegisterScene("Cube", [](Engine& e) {
      SceneObject& cam = e.CreateObject("Main Camera");
      cam.SetTag("MainCamera");
      cam.AddComponent<Camera>();
      cam.transform.SetPosition({0, 0, -20});
      SceneObject& cube = e.CreateObject("Cube");
      cube.transform.SetPosition({0, 0, 0});
      cube.AddComponent<PressProbe>();
    });
  };
  return setup;
}

// Gives each test a temporary folder that holds its script, trace and data, and runs the game in
// this process through RunGame. Because the game's state is global, the constructor resets it
// before each test. Several runs within one test are not reset in between by the fixture and share
// the same data folder.
class HeadlessRun : public ::testing::Test {
 protected:
  HeadlessRun() {
    ProcessState::Reset();
    Input::Reset();
    Log::SetEcho(false);
    // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/quadfit-run-XXXXXX";
    dir_ = mkdtemp(tmpl);
  }
  ~HeadlessRun() override {
    // The echo switch is global too, so it is put back for the tests that run after this one.
    Log::SetEcho(true);
    fs::remove_all(dir_);
  }

  std::string Path(const std::string& name) const { return (dir_ / name).string(); }

  // The stream is a temporary, closed at the end of the statement, so the text is in the file
  // before a run opens it.
  void WriteScript(const std::string& text) { std::ofstream(Path("script.txt")) << text; }

  // Returns RunGame's exit status. The fixed arguments come first and the test's own follow; the
  // fixed seed makes runs repeatable, and the named data folder keeps them off the user's
  // settings.
  int Run(std::vector<std::string> extra, const std::string& traceName = "trace.jsonl") {
    std::vector<std::string> args = {"quadfit", "--headless", "--seed", "5", "--data-dir", Path("data"),
                                      "--trace", Path(traceName)};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    // The pointers lead into the strings of args, so args must be complete before this loop and
    // outlive the call.
    for (auto& a : args) argv.push_back(a.data());
    return RunGame(static_cast<int>(argv.size()), argv.data(), TestSetup());
  }

  // Inside the fixture this name hides the Trace class the components emit through. A file that is
  // missing gives no rows and no failure, so tests check that the rows are there before relying on
  // them.
  std::vector<nlohmann::json> Trace(const std::string& traceName = "trace.jsonl") const {
    std::ifstream in(Path(traceName));
    std::vector<nlohmann::json> rows;
    std::string line;
    while (std::getline(in, line)) {
      // With exceptions off, a line that is not JSON comes back as a discarded value. The check
      // below can then fail with the line itself in the message.
      auto row = nlohmann::json::parse(line, nullptr, false);
      EXPECT_FALSE(row.is_discarded()) << line;
      rows.push_back(row);
    }
    return rows;
  }

  // Keeps the order of the trace, so index 0 is the earliest such event. Each row must have an
  // "ev" key, as looking up an absent key on a const json value is not allowed.
  static std::vector<nlohmann::json> Events(const std::vector<nlohmann::json>& rows, const std::string& ev) {
    std::vector<nlohmann::json> out;
    for (auto& r : rows) {
      if (r["ev"] == ev) out.push_back(r);
    }
    return out;
  }

  fs::path dir_;
};

TEST_F(HeadlessRun, ScriptDrivesTimeAndEveryLineStartsWithTimeFrameAndEvent) {
  WriteScript("wait 1\nframes 30\ndump\nuntil fourth_tick 5\ndump\n");
  ASSERT_EQ(Run({"--scene", "Ticks", "--script", Path("script.txt")}), 0);
  auto rows = Trace();
  ASSERT_FALSE(rows.empty());
  // The order of the keys is checked on the raw text, because nlohmann::json sorts an object's
  // keys and forgets how they were written.
  std::ifstream raw(Path("trace.jsonl"));
  const std::regex head(R"re(^\{"t":[0-9.e-]+,"frame":[0-9]+,"ev":"[a-z_]+"[,}])re");
  for (std::string line; std::getline(raw, line);) EXPECT_TRUE(std::regex_search(line, head)) << line;
  auto scenes = Events(rows, "scene");
  ASSERT_EQ(scenes.size(), 1u);
  EXPECT_EQ(scenes[0]["name"], "Ticks");
  EXPECT_EQ(scenes[0]["frame"], 0);

  auto states = Events(rows, "state");
  // One state for each dump in the script.
  ASSERT_EQ(states.size(), 2u);
  EXPECT_EQ(states[0]["scene"], "Ticks");
  EXPECT_DOUBLE_EQ(states[0]["t"].get<double>(), 1.5);  // wait 1 = 60 frames, then 30 more
  EXPECT_EQ(states[0]["frame"], 90);
  // The ticker started in frame 1, so its fourth tick falls at 1/60 + 2 s.
  EXPECT_NEAR(states[1]["t"].get<double>(), 2.016667, 1e-6);

  auto prefs = Events(rows, "pref");
  // At least four, since the second dump waits for the fourth tick and each tick writes the store
  // once.
  ASSERT_GE(prefs.size(), 4u);
  EXPECT_EQ(prefs[0]["key"], "Ticks");
  EXPECT_EQ(prefs[0]["value"], 1);
}

TEST_F(HeadlessRun, SameSeedAndScriptGiveTheSameTraceByteForByte) {
  WriteScript("wait 3\nquit\n");
  ASSERT_EQ(Run({"--scene", "Ticks", "--script", Path("script.txt")}, "a.jsonl"), 0);
  // The first run stored its tick count there, and the second would otherwise start from those
  // settings.
  fs::remove_all(Path("data"));  // a fresh install both times
  ASSERT_EQ(Run({"--scene", "Ticks", "--script", Path("script.txt")}, "b.jsonl"), 0);
  auto read = [&](const std::string& n) {
    std::ifstream in(Path(n));
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  };
  std::string a = read("a.jsonl");
  // Two empty or missing files would also compare equal; the size rules that out.
  EXPECT_GT(a.size(), 200u);
  EXPECT_EQ(a, read("b.jsonl"));
  EXPECT_NE(a.find("\"text\":\"draw "), std::string::npos);
}

TEST_F(HeadlessRun, UntilThatNeverSeesItsEventTimesOutWithStatus3) {
  WriteScript("wait 0.5\nuntil nothing_happens 2\nwait 10\n");
  EXPECT_EQ(Run({"--scene", "Ticks", "--script", Path("script.txt")}), 3);
  auto timeouts = Events(Trace(), "script_timeout");
  ASSERT_EQ(timeouts.size(), 1u);
  EXPECT_EQ(timeouts[0]["line"], 2);
  // The limit counts from where the until begins: 0.5 s of waiting plus 2 s.
  EXPECT_NEAR(timeouts[0]["t"].get<double>(), 2.5, 1e-6);
}

TEST_F(HeadlessRun, AScriptThatDoesNotParseStopsTheRunBeforeItStarts) {
  // The second line lacks the object name that click needs, while the first is valid and could
  // have run.
  WriteScript("wait 1\nclick\n");
  testing::internal::CaptureStderr();
  int status = Run({"--scene", "Ticks", "--script", Path("script.txt")});
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(status, 2);
  EXPECT_NE(err.find("script.txt:2: expected an object name"), std::string::npos) << err;
  // Neither the trace nor the data folder exists, which shows that the script is parsed before the
  // run creates anything on disk.
  EXPECT_FALSE(fs::exists(Path("trace.jsonl")));
  EXPECT_FALSE(fs::exists(Path("data")));
}

TEST_F(HeadlessRun, BadArgumentsAndUnknownScenesExitWith2) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(Run({"--frame-rate", "fast"}), 2);
  EXPECT_EQ(Run({"--scene", "Nowhere"}), 2);
  EXPECT_EQ(Run({"--script", Path("missing.txt")}), 2);
  EXPECT_EQ(Run({"--script", dir_.string()}), 2);  // a folder is not an empty script
  // Found at the start, not after the run the picture would end.
  EXPECT_EQ(Run({"--screenshot", Path("no/such/folder/shot.png")}), 2);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("cannot write the screenshot"), std::string::npos);
  EXPECT_NE(err.find("--frame-rate"), std::string::npos);
  EXPECT_NE(err.find("Nowhere"), std::string::npos);
  EXPECT_NE(err.find("missing.txt"), std::string::npos);
  EXPECT_NE(err.find("is a folder"), std::string::npos);
}

TEST_F(HeadlessRun, MaxSecondsEndsTheRunAtThatGameTimeEvenMidScript) {
  WriteScript("wait 100\n");
  // At 50 frames a second a step is 0.02 s, and the ticker starts after the first one.
  ASSERT_EQ(Run({"--scene", "Ticks", "--max-seconds", "2", "--frame-rate", "50", "--script", Path("script.txt")}), 0);
  auto rows = Trace();
  // Ticks at 0.52, 1.02 and 1.52 s; the fourth would fall at 2.02 s.
  EXPECT_EQ(Events(rows, "pref").size(), 3u);
  EXPECT_TRUE(Events(rows, "fourth_tick").empty());
  EXPECT_LE(rows.back()["t"].get<double>(), 2.0);
}

// A headless run without --data-dir (a bot, a test) keeps its settings to itself: the player's
// store under XDG_DATA_HOME is left as it was.
TEST_F(HeadlessRun, WithoutADataFolderAHeadlessRunLeavesThePlayersStoreAlone) {
  // The game's folder under XDG_DATA_HOME is "quadfit", so the player's store is made in exactly
  // that place.
  fs::path home = dir_ / "xdg";
  {
    // The block ends this store's life before the run starts. The 99 is a value the ticks could
    // not produce, as they would write 1, 2 and 3.
    SettingsStore player((home / "quadfit").string());
    player.SetInt("Ticks", 99);
  }
  const char* previous = std::getenv("XDG_DATA_HOME");
  // Copied because setenv may invalidate the pointer from getenv. Afterwards the pointer only
  // tells whether the variable was set at all, so an unset one is not restored as an empty one.
  std::string saved = previous ? previous : "";
  setenv("XDG_DATA_HOME", home.c_str(), 1);
  // Built by hand because Run() adds --data-dir, the very option this test must leave out.
  std::vector<std::string> args = {"quadfit", "--headless", "--seed", "5", "--scene", "Ticks", "--max-seconds", "2",
                                   "--trace", Path("trace.jsonl")};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  int status = RunGame(static_cast<int>(argv.size()), argv.data(), TestSetup());
  // Restored before the first check, since a failing ASSERT returns at once and would leave later
  // tests with the changed variable.
  if (previous) setenv("XDG_DATA_HOME", saved.c_str(), 1);
  else unsetenv("XDG_DATA_HOME");
  EXPECT_EQ(status, 0);
  auto prefs = Events(Trace(), "pref");
  ASSERT_EQ(prefs.size(), 3u);  // the run had a store of its own to write to
  SettingsStore player((home / "quadfit").string());
  EXPECT_EQ(player.GetInt("Ticks"), 99);
  EXPECT_EQ(std::distance(fs::directory_iterator(home / "quadfit"), fs::directory_iterator()), 1);  // nothing new
}

TEST_F(HeadlessRun, ClickPressesWhereTheCameraSeesTheObjectAndInputReachesTheGame) {
  WriteScript("click Cube\nkey Space\ntype héllo\ntap 10 20\nclick Nobody\n");
  ASSERT_EQ(Run({"--scene", "Cube", "--script", Path("script.txt")}), 0);
  auto rows = Trace();
  auto presses = Events(rows, "pressed");
  // The click on the cube and the tap; the click on an object that does not exist presses nowhere.
  ASSERT_EQ(presses.size(), 2u);  // the last input of a script is still delivered
  EXPECT_NEAR(presses[0]["x"].get<double>(), 270, 1e-3);
  EXPECT_NEAR(presses[0]["y"].get<double>(), 480, 1e-3);
  EXPECT_EQ(presses[1]["x"], 10);
  EXPECT_GT(presses[1]["frame"].get<int>(), presses[0]["frame"].get<int>());  // a tap spans frames
  EXPECT_EQ(Events(rows, "space").size(), 1u);
  auto typed = Events(rows, "typed");
  ASSERT_EQ(typed.size(), 1u);
  EXPECT_EQ(typed[0]["text"], "héllo");
  bool namedMissing = false;
  // A click on an unknown object does not end the run, whose status was 0. It shows only as an
  // error in the log that names the object.
  for (auto& r : Events(rows, "log")) {
    if (r["level"] == "error" && r["text"].get<std::string>().find("Nobody") != std::string::npos) namedMissing = true;
  }
  EXPECT_TRUE(namedMissing);
}

// The real program, as CI and players start it.
int Spawn(std::vector<std::string> args, const std::string& out) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  // posix_spawn finds the end of the arguments by this null, as it is given no count.
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // O_TRUNC lets one test reuse the file: each spawn replaces the output of the one before.
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(HeadlessRun, TheGameBinaryRunsHeadlessToStandardOutput) {
  std::string out = Path("stdout.jsonl");
  ASSERT_EQ(Spawn({QUADFIT_BINARY, "--headless", "--seed", "1", "--max-seconds", "3", "--data-dir", Path("data"),
                   "--trace", "-"},
                  out),
            0);
  auto rows = Trace("stdout.jsonl");
  ASSERT_FALSE(rows.empty());
  auto scenes = Events(rows, "scene");
  ASSERT_FALSE(scenes.empty());
  EXPECT_EQ(scenes[0]["name"], "Logo");
  // The README's example: with no script, the bot starts a run from the main screen and plays.
  ASSERT_EQ(Spawn({QUADFIT_BINARY, "--headless", "--autoplay", "--seed", "1", "--max-seconds", "20", "--trace", "-"}, out), 0);
  rows = Trace("stdout.jsonl");
  EXPECT_EQ(Events(rows, "run_start").size(), 1u);
  EXPECT_GE(Events(rows, "pass").size(), 5u);
  EXPECT_EQ(Spawn({QUADFIT_BINARY, "--no-such-option"}, out), 2);
  EXPECT_EQ(Spawn({QUADFIT_BINARY, "--help"}, out), 0);
  std::ifstream help(out);
  std::string firstLine;
  std::getline(help, firstLine);
  EXPECT_EQ(firstLine.rfind("usage: quadfit", 0), 0u);
  // It names every exit status the game can end with.
  std::stringstream rest;
  rest << help.rdbuf();
  for (const char* status :
       {"0 a normal end", "2 bad arguments", "3 an `until`", "4 with --strict", "5 the trace or the recording"}) {
    EXPECT_NE(rest.str().find(status), std::string::npos) << status;
  }
}

// A log line quotes what came from outside in part: a click on a 100,000-letter name (with a
// two-byte letter where the cut falls) says so in a bounded line, cut on a whole character.
TEST_F(HeadlessRun, ALogLineQuotesAHostileNameInPart) {
  // "script line 1: click " is 21 bytes: the é straddles the 2,000th.
  const std::string name = std::string(1978, 'x') + "\xC3\xA9" + std::string(100000, 'y');
  std::ofstream(Path("hostile.txt")) << "click " << name << "\n";
  std::string out = Path("hostile.jsonl");
  ASSERT_EQ(Spawn({QUADFIT_BINARY, "--headless", "--scene", "Game", "--seed", "1", "--script", Path("hostile.txt"),
                   "--trace", "-"},
                  out),
            0);
  auto rows = Trace("hostile.jsonl");
  ASSERT_EQ(Events(rows, "click_missed").size(), 1u);
  bool found = false;
  for (auto& r : Events(rows, "log")) {
    const std::string text = r["text"];
    if (text.find("hit nothing") == std::string::npos && text.find("more bytes") == std::string::npos) continue;
    found = true;
    EXPECT_LT(text.size(), 2100u);
    EXPECT_NE(text.find("more bytes)"), std::string::npos);
  }
  EXPECT_TRUE(found);
}

}  // namespace
}  // namespace qf

namespace qf {
namespace {

// Killed at an arbitrary point, the game leaves a recording that parses and replays (headless, with
// its own seed and nothing else) every frame it holds: the replay's events are the uncut session's
// up to that frame.
TEST_F(HeadlessRun, ARecordingCutOffByKillReplaysUpToItsLastFrame) {
  std::string script = "autoplay runs\n";
  // 200 rounds of half a second make at least 100 s of game time, to keep the session going long
  // enough to be killed in the middle.
  for (int i = 0; i < 200; ++i) script += "wait 0.5\ntap 270 100\n";
  WriteScript(script);
  const std::vector<std::string> session = {QUADFIT_BINARY, "--headless", "--seed", "4", "--network", "off",
                                            "--script", Path("script.txt")};
  // Copies the common arguments, so the uncut session and the recorded one differ only in what is
  // added.
  auto with = [&](std::vector<std::string> extra) {
    std::vector<std::string> args = session;
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  };
  // The reference: the same session left to finish, with a trace and no recording.
  ASSERT_EQ(Spawn(with({"--trace", Path("whole.jsonl")}), Path("out.txt")), 0);

  // Spawned by hand, because Spawn() waits for the program to end and this one has to be killed
  // while it runs.
  std::vector<std::string> args = with({"--record", Path("cut.txt")});
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  // Killed once the recording is some way in (a bound on the wait, not a measure).
  for (int i = 0; i < 20000; ++i) {
    std::error_code ec;
    // On an error, such as the file not being there yet, file_size returns the largest value,
    // which is above 1500. Without the check of ec the loop would stop at once.
    if (fs::file_size(Path("cut.txt"), ec) > 1500 && !ec) break;
    usleep(1000);
  }
  // SIGKILL can't be caught, so the game gets no chance to finish the recording on its way out.
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the session ended before it was cut off; cut it earlier";

  long long frames = 0;
  std::ifstream cut(Path("cut.txt"));
  for (std::string line; std::getline(cut, line);) {
    // stoll stops at the first character that is no digit, so "frames 12 0.0166" adds 12 and the
    // frame length after it is ignored.
    if (line.rfind("frames ", 0) == 0) frames += std::stoll(line.substr(7));
  }
  ASSERT_GT(frames, 100);
  // Edited like any script: a dump at the end shows where the replay got to.
  std::ofstream(Path("cut.txt"), std::ios::app) << "dump\n";
  // No --seed here: the recording's own header has to supply it.
  ASSERT_EQ(Spawn({QUADFIT_BINARY, "--headless", "--network", "off", "--script", Path("cut.txt"), "--trace",
                   Path("replay.jsonl")},
                  Path("out.txt")),
            0);
  auto events = [&](const std::string& name) {
    std::vector<nlohmann::json> out;
    for (auto& row : Trace(name)) {
      // Log rows are left out of the comparison, and the uncut session is trimmed to the frames
      // that the cut recording holds.
      if (row["ev"] != "log" && row["frame"].get<long long>() <= frames) out.push_back(row);
    }
    return out;
  };
  auto replay = events("replay.jsonl");
  ASSERT_FALSE(replay.empty());
  EXPECT_EQ(replay.back()["ev"], "state");
  EXPECT_EQ(replay.back()["frame"], frames) << "the replay runs to the cut's last frame";
  // The state comes from the dump added above, which the uncut session never had.
  replay.pop_back();
  auto whole = events("whole.jsonl");
  // Makes sure that the stretch compared contains real play, so that equality means something.
  EXPECT_GE(std::count_if(whole.begin(), whole.end(), [](auto& r) { return r["ev"] == "pass"; }), 3);
  EXPECT_EQ(replay, whole);
}

// A disk that takes no more (files held to a size, as a full disk does it, or /dev/full): the
// session runs to its end, says so once, ends with status 5, and leaves files of whole lines: a
// trace whose every line reads, a recording that replays.
TEST_F(HeadlessRun, AFullDiskIsReportedAndLeavesWholeLines) {
  std::string script = "autoplay runs\n";
  for (int i = 0; i < 400; ++i) script += "wait 0.25\ntap 270 100\n";
  WriteScript(script);
  struct Case {
    const char* option;
    std::string file;
    rlim_t limit;
  };
  const Case cases[] = {{"--trace", Path("trace.jsonl"), 9000},
                        {"--record", Path("rec.txt"), 5000},
                        {"--trace", "/dev/full", RLIM_INFINITY},
                        {"--record", "/dev/full", RLIM_INFINITY}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.option) + " " + c.file);
    std::vector<std::string> args = {QUADFIT_BINARY, "--headless",    "--seed", "4",        "--network",
                                     "off",          "--max-seconds", "60",     "--script", Path("script.txt"),
                                     c.option,       c.file};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, Path("err.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The child inherits the size limit, and the ignored signal that would kill it at the limit.
    rlimit before{};
    getrlimit(RLIMIT_FSIZE, &before);
    rlimit held = before;
    held.rlim_cur = c.limit;
    struct sigaction ignore {
    }, old{};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &old);
    setrlimit(RLIMIT_FSIZE, &held);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    setrlimit(RLIMIT_FSIZE, &before);
    sigaction(SIGXFSZ, &old, nullptr);
    posix_spawn_file_actions_destroy(&actions);
    ASSERT_EQ(spawned, 0);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 5);
    std::ifstream err(Path("err.txt"));
    int said = 0;
    for (std::string line; std::getline(err, line);) said += line.find("cannot write") != std::string::npos;
    EXPECT_EQ(said, 1);
    if (c.file == "/dev/full") continue;
    std::ifstream in(c.file, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(text.size(), c.limit / 2);
    EXPECT_LE(text.size(), c.limit);
    EXPECT_EQ(text.back(), '\n');
    if (std::string(c.option) == "--trace") {
      Trace("trace.jsonl");  // fails on a line that does not read
    } else {
      ASSERT_EQ(ParseScript(text, "rec.txt").error, "");
      EXPECT_EQ(
          Spawn({QUADFIT_BINARY, "--headless", "--script", c.file, "--trace", Path("replay.jsonl")}, Path("out.txt")),
          0);
    }
  }
}

}  // namespace
}  // namespace qf
