// A paused engine: game time and everything that runs on it stand still for any length of pause
// and go on from where they stood; the clock of the pause screen and the waits it needs go on.

#include "tests/core/EngineFixture.h"

namespace qf::test {
namespace {

// Counts what game time drives: fixed steps, per-frame steps, a seconds wait, a fixed-step wait
// and a delayed call, each with the game time it came at.
class GameClockUser : public Component {
 public:
  int fixedSteps = 0;
  int updates = 0;
  double secondsDoneAt = -1;
  int fixedWaits = 0;
  double calledAt = -1;

  std::span<const NamedMethod> Methods() const override {
    static const NamedMethod table[] = {{"Call", &CallMethod<GameClockUser, &GameClockUser::Call>}};
    return table;
  }
  void Call() { calledAt = GetEngine().Time(); }
  static FrameTask WaitSeconds(GameClockUser* self) {
    co_await Seconds(0.5);
    self->secondsDoneAt = self->GetEngine().Time();
  }
  static FrameTask WaitFixedSteps(GameClockUser* self) {
    for (;;) {
      co_await NextFixedStep();
      ++self->fixedWaits;
    }
  }

 protected:
  void OnUpdate() override { ++updates; }
  void OnFixedUpdate() override { ++fixedSteps; }
};

// What a pause screen needs: per-frame steps, frame and condition waits, and real time.
class PauseScreenLike : public Component {
 public:
  PauseScreenLike() { runsWhilePaused = true; }
  int updates = 0;
  int frameWaits = 0;
  bool condition = false;
  bool conditionMet = false;
  double realSeconds = 0;

  static FrameTask EveryFrame(PauseScreenLike* self) {
    for (;;) {
      co_await NextFrame();
      ++self->frameWaits;
    }
  }
  static FrameTask WaitCondition(PauseScreenLike* self) {
    co_await Until([self] { return self->condition; });
    self->conditionMet = true;
  }

 protected:
  void OnUpdate() override {
    ++updates;
    realSeconds += GetEngine().UnscaledDeltaTime();
  }
};

TEST_F(EngineTest, APausedEngineHoldsGameTimeForAnyLengthAndGoesOnWhereItStood) {
  constexpr double kFrame = 1.0 / 60;
  for (int pausedFrames : {1, 37, 6000}) {
    Engine e;
    SceneObject& o = e.CreateObject("o");
    auto& game = o.AddComponent<GameClockUser>();
    auto& screen = o.AddComponent<PauseScreenLike>();
    game.StartTask(GameClockUser::WaitSeconds(&game));
    game.StartTask(GameClockUser::WaitFixedSteps(&game));
    game.Invoke("Call", 0.4);
    screen.StartTask(PauseScreenLike::EveryFrame(&screen));
    screen.StartTask(PauseScreenLike::WaitCondition(&screen));
    for (int i = 0; i < 12; ++i) e.RunFrame(kFrame);  // 0.2 s

    const double time = e.Time();
    const int fixed = game.fixedSteps, updates = game.updates, fixedWaits = game.fixedWaits;
    const int screenUpdates = screen.updates, frameWaits = screen.frameWaits;
    e.SetPaused(true);
    for (int i = 0; i < pausedFrames; ++i) {
      if (i == pausedFrames - 1) screen.condition = true;
      e.RunFrame(kFrame);
      EXPECT_EQ(e.DeltaTime(), 0.0f);
    }
    const std::string at = "paused " + std::to_string(pausedFrames) + " frames";
    EXPECT_EQ(e.Time(), time) << at;
    EXPECT_EQ(game.fixedSteps, fixed) << at;
    EXPECT_EQ(game.updates, updates) << at;
    EXPECT_EQ(game.fixedWaits, fixedWaits) << at;
    EXPECT_EQ(game.secondsDoneAt, -1) << at;
    EXPECT_EQ(game.calledAt, -1) << at;
    // The screen's own clock and waits went on throughout.
    EXPECT_EQ(screen.updates, screenUpdates + pausedFrames) << at;
    EXPECT_EQ(screen.frameWaits, frameWaits + pausedFrames) << at;
    EXPECT_TRUE(screen.conditionMet) << at;
    EXPECT_NEAR(e.RealTime(), time + pausedFrames * kFrame, 1e-6) << at;
    EXPECT_NEAR(screen.realSeconds, e.RealTime(), 1e-3) << at;

    // Unpaused, the waits come due at the game times they were due at: no catching up.
    e.SetPaused(false);
    e.RunFrame(kFrame);
    EXPECT_EQ(game.fixedSteps, fixed) << at;  // 0.2167 s: the step at 0.22 is not due yet
    while (game.secondsDoneAt < 0) e.RunFrame(kFrame);
    EXPECT_NEAR(game.calledAt, 0.4, kFrame) << at;
    EXPECT_NEAR(game.secondsDoneAt, 0.5, kFrame) << at;
    EXPECT_EQ(game.fixedSteps, 25) << at;  // 0.5 s of 0.02 s steps, as if never paused
  }
}

TEST_F(EngineTest, ASceneLoadEndsAPause) {
  engine.RegisterScene("A", [](Engine&) {});
  engine.LoadSceneNow("A");
  engine.SetPaused(true);
  engine.LoadScene("A");
  Frames(1);
  EXPECT_FALSE(engine.Paused());
  const double time = engine.Time();
  Frames(1);
  EXPECT_GT(engine.Time(), time);
}

}  // namespace
}  // namespace qf::test
