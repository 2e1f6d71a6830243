// Levels, the level bar, scoring, colour cycling, the revive countdown and the advert component.

#include "content/RunWiring.h"
#include "content/GameSceneParts.h"
#include "content/Tuning.h"
#include "gameplay/AdsManager.h"
#include "gameplay/LosingManager.h"
#include "gameplay/ReviveCounter.h"
#include "platform/ads/AdsService.h"
#include "platform/render/Background.h"
#include "platform/ui/Canvas.h"
#include "platform/ui/Button.h"
#include "platform/ui/Image.h"
#include "platform/ui/RectTransform.h"
#include "platform/ui/UiSystem.h"
#include "progression/ColorAnimationManager.h"
#include "progression/LevelsBar.h"
#include "progression/LevelsManager.h"
#include "progression/ScoringManager.h"
#include "run/RunEvents.h"
#include "tests/game/GameFixture.h"

using namespace game;  // the game's classes, under test

namespace game_test {
namespace {

using qf::Color;

// One suite per behaviour, all on the small course.
using LevelTableTest = CourseFixture;
using LevelBarTest = CourseFixture;
using ScoringTest = CourseFixture;
using ColourCyclingTest = CourseFixture;
using ReviveCountdownTest = CourseFixture;
using AdvertsTest = CourseFixture;

TEST_F(LevelTableTest, LevelTableByStoredIndex) {
  struct Case {
    int stored;
    int walls;
    float speed;
    Color color;
  };
  // The wall count is 5 plus the stored level and the speed is 25 plus 0.25 for each level, so
  // level 7 gives 5 + 7 = 12 walls and 25 + 7 × 0.25 = 26.75. The colours come round again: levels
  // 0 and 20 both give red. The alpha of 1.5 at level 1 has to come through unclamped.
  for (Case c : {Case{0, 5, 25, {1, 0, 0, 1}}, Case{7, 12, 26.75f, {0, 1, 0, 1}}, Case{20, 25, 30, {1, 0, 0, 1}},
                 Case{1, 6, 25.25f, {0.5f, 0, 1, 1.5f}}, Case{-3, 5, 25, {1, 0, 0, 1}}}) {
    // CurrentLevelIndex reads the store, so the level has to be written before the lookup on the
    // next line.
    store.SetInt("CurrentLevel", c.stored);
    Level l = Tuning::Get().levels.At(LevelsManager::CurrentLevelIndex());  // the shipped table
    EXPECT_EQ(l.wallsCount, c.walls) << c.stored;
    EXPECT_FLOAT_EQ(l.speed, c.speed) << c.stored;
    EXPECT_EQ(l.color, c.color) << c.stored;
  }
  // The store still holds the -3 of the last case, so this check relies on that case staying last.
  EXPECT_EQ(LevelsManager::CurrentLevelIndex(), 0);  // a negative stored level reads as 0
}

// The level bar with its fill, track and badges, and the level banner: the shipped HUD's.
struct BarParts {
  LevelsBar* bar;
  qf::RectTransform* fillRect;
  qf::Image *fill, *track, *badge;
  qf::Text *current, *next;
  qf::Text* banner;
};

// Builds the real HUD under a fresh canvas and collects pointers to its parts. The pointers own
// nothing; the objects belong to the engine and have to outlive the returned struct.
BarParts MakeBar(qf::Engine& e) {
  qf::SceneObject& canvas = e.CreateObject("Canvas");
  canvas.AddComponent<qf::Canvas>();
  Hud hud = BuildHud(e, canvas);
  LevelsBar& bar = *hud.bar;
  // The values fill BarParts by position, so their order must match the order of its fields. The
  // rectangle comes from the same object as the fill image.
  return {&bar,
          bar.fillImage->Object().GetComponent<qf::RectTransform>(),
          bar.fillImage.Get(),
          bar.fillBackgeound.Get(),
          bar.currentLevelImage.Get(),
          bar.currentLevelText.Get(),
          bar.nextLevelText.Get(),
          hud.banner};
}

TEST_F(LevelBarTest, LevelBarFillsByItsMaximumAnchorAndShowsTwoLevels) {
  BarParts p = MakeBar(engine);
  p.bar->SetValue(0.6f);
  // With both offsets at zero the anchors alone set the size, so a maximum of 0.6 makes the fill
  // 60% as wide as its parent.
  EXPECT_EQ(p.fillRect->AnchorMax(), (qf::Vec2{0.6f, 1}));
  EXPECT_EQ(p.fillRect->OffsetMin(), (qf::Vec2{0, 0}));
  EXPECT_EQ(p.fillRect->OffsetMax(), (qf::Vec2{0, 0}));
  p.bar->SetValue(1.5f);  // not clamped
  EXPECT_EQ(p.fillRect->AnchorMax().x, 1.5f);
  p.bar->SetLevel(10);
  EXPECT_EQ(p.current->GetText(), "10");
  EXPECT_EQ(p.next->GetText(), "11");
  // Read before SetColor, because the expected track colour below combines the new red, green and
  // blue with this old alpha.
  const float trackAlpha = p.track->color.a;
  p.bar->SetColor({0.2f, 0.4f, 0.6f, 1});
  EXPECT_EQ(p.track->color, (Color{0.2f, 0.4f, 0.6f, trackAlpha}));  // the track keeps its alpha
  EXPECT_EQ(p.fill->color, (Color{0.2f, 0.4f, 0.6f, 1}));
  EXPECT_EQ(p.badge->color, (Color{0.2f, 0.4f, 0.6f, 1}));
  // With no fill image there is nothing to stretch, yet SetValue must still record the value.
  p.bar->fillImage.Reset();
  p.bar->SetValue(0.3f);
  EXPECT_EQ(p.bar->Value(), 0.3f);
}

class LevelsTest : public CourseFixture {
 protected:
  LevelsTest() {
    gm = &Controller(true, false);
    bar = MakeBar(engine);
    qf::SceneObject& bgObject = engine.CreateObject("background");
    background = &bgObject.AddComponent<qf::Background>();
    background->color = {0, 0, 0, 1};
    bannerLabel = bar.banner;
    playerMat = qf::Material::Create({1, 1, 1, 1});
    wallMat = qf::Material::Create({1, 1, 1, 1});
    // The function runs when the template is spawned and copies the fixture's members into the new
    // component, so the bar, background and materials have to be set before Spawn is called.
    qf::Template t{"levels", [this](qf::SceneObject& o) {
                     auto& l = o.AddComponent<LevelsManager>();
                     l.levelsBar = bar.bar;
                     l.backgroundImage = background;
                     l.playerCubeMaterial = playerMat;
                     l.wallCubeMaterial = wallMat;
                     l.firstColor = {0, 0, 1, 1};
                     l.levelsText = bannerLabel;
                   }};
    levels = engine.Spawn(t).GetComponent<LevelsManager>();
    // The scene's wiring, for the parts this fixture has: a pass reaches the levels, then the course.
    WireRun({.gm = gm, .levels = levels, .spawner = spawner}, gm->run);
    // This frame comes after both the spawn and the wiring, so start-up code already sees every
    // reference in place.
    engine.RunFrame(0.02);  // start-ups
  }
  // A true wall passed, as the avatar reports it.
  void Pass() {
    qf::Emit(WallPassed{});
    // Flushing delivers the event at once, so a test can check the bar straight after Pass without
    // running a frame.
    engine.Events().Flush();
  }
  GameManager* gm = nullptr;
  BarParts bar{};
  qf::Background* background = nullptr;
  qf::Text* bannerLabel = nullptr;
  qf::MaterialRef playerMat, wallMat;
  LevelsManager* levels = nullptr;
};

TEST_F(LevelsTest, FreshStartShowsLevelOneAndFirstColour) {
  EXPECT_EQ(bar.current->GetText(), "1");
  EXPECT_EQ(bar.next->GetText(), "2");
  levels->OnStartPlaying();
  Frames(50);  // one second: 64% of the way to the first colour
  // A frame is 0.02 s and closes 2% of the remaining gap, so 0.98^50, about 0.364, of the way is
  // left after 50 frames and blue stands near 0.636.
  EXPECT_NEAR(background->GetColor().b, 1 - std::pow(0.98f, 50), 1e-4f);
  EXPECT_EQ(playerMat->GetColor(), background->GetColor());
  EXPECT_EQ(wallMat->GetColor(), background->GetColor());
  EXPECT_EQ(bar.fill->color, background->GetColor());
  // At level 5 the table's red entry, not the first colour.
  store.SetInt("CurrentLevel", 5);
  // Back to black, so that a single step has a known result: red goes from 0 to 0.02 × (1 - 0) =
  // 0.02, and blue stays 0 unless the first colour is still the target.
  background->color = {0, 0, 0, 1};
  levels->OnStartPlaying();
  Frames(1);
  EXPECT_NEAR(background->GetColor().r, 0.02f, 1e-5f);
  EXPECT_EQ(background->GetColor().b, 0);
}

TEST_F(LevelsTest, CompletingALevelRaisesItShowsTheBannerAndPausesTheCourse) {
  spawner->SpawnWall(0);
  Frames(1);
  // Stored level 0 has five walls, so each pass adds a fifth: three give 0.6, the fourth 0.8 and
  // the fifth completes the level.
  for (int i = 0; i < 3; ++i) Pass();
  EXPECT_FLOAT_EQ(bar.bar->Value(), 0.6f);
  EXPECT_FLOAT_EQ(gm->run->levelProgress, 0.6f);
  Pass();
  // Both counts are taken just before the completing pass, so any group added or removed by it
  // would show.
  size_t groupsBefore = spawner->groups.size();
  int counterBefore = spawner->groupsCounter;
  // Puts the avatar at a round distance, which fixes where the next group must appear: 200 + 20 +
  // 30 = 250.
  gm->player->GetTransform().SetPosition({0, 0, 200});
  Pass();  // the fifth: level complete
  // The store and the event carry the index counted from 0, while the bar and the banner show it
  // plus one. Index 1 is therefore shown as level 2.
  EXPECT_EQ(store.GetInt("CurrentLevel"), 1);
  EXPECT_EQ(bar.bar->Value(), 0);
  EXPECT_EQ(bar.current->GetText(), "2");
  EXPECT_EQ(bar.next->GetText(), "3");
  EXPECT_TRUE(gm->run->spawningHeld);
  EXPECT_EQ(spawner->groups.size(), groupsBefore);  // nothing removed or spawned
  EXPECT_EQ(spawner->groupsCounter, counterBefore);
  EXPECT_TRUE(bannerLabel->Object().ActiveSelf());
  EXPECT_EQ(bannerLabel->GetText(), "Level 2");
  ASSERT_EQ(Events("level_up").size(), 1u);
  EXPECT_EQ(Events("level_up")[0]["level_index"], 1);
  // The banner fades after 2 s and the next group comes about 3.3 s after the completion.
  double completed = engine.Time();
  while (spawner->groupsCounter == counterBefore && engine.Time() - completed < 10) Frames(1);
  // The loop gives up after 10 s of game time, so a group that never comes fails here instead of
  // hanging the test.
  EXPECT_NEAR(engine.Time() - completed, 3.3, 0.05);
  EXPECT_FALSE(bannerLabel->Object().ActiveSelf());
  EXPECT_FALSE(gm->run->spawningHeld);
  EXPECT_EQ(spawner->currentGroup()->GetTransform().Position().z, 250);  // avatar z + 20 + 30
  // The colour heads for the new level's entry (0.5, 0, 1).
  EXPECT_GT(background->GetColor().r, 0.4f);
}

TEST_F(ScoringTest, ScoresAreStoredAtTheEndOfARun) {
  auto& labelScore = engine.CreateObject("ScoreText").AddComponent<qf::Text>();
  auto& labelBest = engine.CreateObject("BestScoreText").AddComponent<qf::Text>();
  auto& scoring = engine.CreateObject("scoring").AddComponent<ScoringManager>();
  scoring.scoreText = &labelScore;
  scoring.bestScoreText = &labelBest;
  Frames(1);
  EXPECT_EQ(labelScore.GetText(), "Score: 0");
  EXPECT_EQ(labelBest.GetText(), "Best: 0");
  scoring.GameOver();  // a fresh install writes both keys, even for 0
  EXPECT_TRUE(store.HasKey("Score"));
  EXPECT_TRUE(store.HasKey("BestScore"));
  struct Case {
    int best, score, expectedBest;
  };
  // The cases are a tie, a new best and a lower score. The last one keeps the best at 12 but still
  // stores 3 as the latest score.
  for (Case c : {Case{12, 12, 12}, Case{12, 13, 13}, Case{12, 3, 12}}) {
    // Written afresh for each case, because the second one raises the stored best to 13.
    store.SetInt("BestScore", c.best);
    // GameOver takes the score from the shared run state, then stores it and refreshes the label.
    scoring.run->score = c.score;
    scoring.GameOver();
    EXPECT_EQ(store.GetInt("BestScore"), c.expectedBest);
    EXPECT_EQ(store.GetInt("Score"), c.score);
    EXPECT_EQ(labelScore.GetText(), "Score: " + std::to_string(c.score));
  }
}

TEST_F(ColourCyclingTest, ColourCyclesVisitEveryEntryThenStartAgain) {
  auto mat = qf::Material::Create({0, 0, 0, 0.5f});
  auto& cycler = engine.CreateObject("cycler").AddComponent<ColorAnimationManager>();
  // Speed 1 times the 0.02 s step moves the colour 2% of the remaining gap each frame.
  cycler.materialAnimation = {{mat, {{1, 0, 0, 0.2f}, {0, 1, 0, 1}}, 1}};
  auto single = qf::Material::Create({0, 0, 0, 1});
  cycler.materialAnimation.push_back({single, {{0, 0, 1, 1}}, 50});  // speed x step = 1: jumps there
  Frames(2);  // start-up, then the first step
  // Alpha is not blended: after one step it is 1, neither the material's starting 0.5 nor the 0.2
  // of the entry it heads for.
  EXPECT_EQ(mat->GetColor().a, 1);
  EXPECT_EQ(single->GetColor(), (Color{0, 0, 1, 1}));
  // From black to red at 2% a step: within 0.1 after 114 steps, then it turns to green.
  int steps = 1;
  // Green stays at exactly 0 while the target is red, so its first change marks the turn to the
  // next entry. The count starts at 1 because the first step has already run, and the limit of 400
  // stops an endless loop.
  while (mat->GetColor().g == 0 && steps < 400) {
    Frames(1);
    ++steps;
  }
  // The gap 0.98^n first drops below 0.1 at n = 114; the margin leaves room for the step or two
  // before green shows.
  EXPECT_NEAR(steps, 116, 2);
  Frames(600);
  EXPECT_EQ(single->GetColor(), (Color{0, 0, 1, 1}));  // one colour: stays
}

// Receives the countdown's message on the controller object.
class FinishCounter : public qf::Component {
 public:
  int finishes = 0;
  void Finished() { ++finishes; }
  // Maps the message name to the method, which is how a countdown that knows only the object
  // reaches Finished. The table is static because the returned span merely points at it and must
  // stay valid after the call.
  std::span<const qf::NamedMethod> Methods() const override {
    static const qf::NamedMethod table[] = {{"ReviveCounterFinished", &qf::CallMethod<FinishCounter, &FinishCounter::Finished>}};
    return table;
  }
};

TEST_F(ReviveCountdownTest, CountdownFinishesOnceAfterItsSecondsWithPausesNotCounted) {
  GameManager& gm = Controller(false);
  auto& receiver = gm.Object().AddComponent<FinishCounter>();
  qf::SceneObject& screen = engine.CreateObject("revive");
  auto& image = screen.AddComponent<qf::Image>();
  auto& counter = screen.AddComponent<ReviveCounter>();
  counter.fillImage = &image;
  // The message goes to this object, the one that carries the FinishCounter.
  counter.controller = gm.Object();
  Frames(1);
  counter.StartCounting();
  // Five seconds are 250 steps of 0.02 s, each draining 1/250, so 125 steps leave half.
  Frames(125);
  EXPECT_NEAR(counter.value(), 0.5f, 1e-4f);
  counter.Pause();
  Frames(100);
  EXPECT_NEAR(counter.value(), 0.5f, 1e-4f);
  counter.Continue();
  // 125 + 124 = 249 draining steps, one short of the end; the 100 paused frames do not count.
  Frames(124);
  EXPECT_EQ(receiver.finishes, 0);
  Frames(1);  // 250 draining steps: exactly 5 s of game time
  EXPECT_EQ(receiver.finishes, 1);
  Frames(50);
  EXPECT_EQ(receiver.finishes, 1);
  EXPECT_EQ(counter.value(), 0);
  // Stope refills the counter and leaves it stopped: the 300 frames that follow exceed a full
  // countdown, yet no further finish arrives.
  counter.Stope();
  EXPECT_EQ(counter.value(), 1);
  Frames(300);
  EXPECT_EQ(receiver.finishes, 1);
  counter.Continue();  // never started again: drains from full
  Frames(250);
  EXPECT_EQ(receiver.finishes, 2);
}

TEST_F(AdvertsTest, AdvertResultsReviveOrResumeAndASecondRequestIsIgnored) {
  qf::AdsService ads(qf::AdsService::Mode::Finish);
  engine.AddSystem(&ads);
  GameManager& gm = Controller(true);
  Group& g = SpawnGroup();
  Frames(2);
  (void)g;
  qf::SceneObject& screen = engine.CreateObject("revive");
  auto& counter = screen.AddComponent<ReviveCounter>();
  auto& losing = gm.Object().AddComponent<LosingManager>();
  losing.groupsSpawner = spawner;
  losing.reviveCounter = &counter;
  auto& adsManager = gm.Object().AddComponent<AdsManager>();
  adsManager.reviveCounter = &counter;
  Frames(1);
  std::vector<std::string> logs;
  // The listener writes to the local vector by reference, so it has to be removed before the
  // vector goes out of scope.
  int l = qf::Trace::AddListener([&](std::string_view ev, const qf::Trace::Fields& f) {
    if (ev == "log") logs.push_back(f["text"]);
  });

  // Skipped and failed adverts resume the countdown.
  for (qf::AdResult r : {qf::AdResult::Skipped, qf::AdResult::Failed}) {
    counter.StartCounting();
    // Paused before the advert, so a running counter afterwards can only come from the advert's
    // result.
    counter.Pause();
    ads.SetNextResult(r);
    adsManager.ShowAd();
    Frames(3);
    EXPECT_TRUE(counter.counterIsRunning);
    // The log builds up over both rounds, and a failed advert logs the same "skipped" text as a
    // skipped one, hence 1 and then 2.
    EXPECT_EQ(std::count(logs.begin(), logs.end(), "skipped"), r == qf::AdResult::Skipped ? 1 : 2);
  }
  // Two presses while the first advert is pending: one advert, one revive.
  size_t groupsBefore = spawner->groups.size();
  counter.Pause();
  // While the service is not ready the first request stays pending, which lets the second press
  // arrive before any result. Making it ready again releases the one advert.
  ads.SetReady(false);
  adsManager.ShowAd();
  adsManager.ShowAd();
  Frames(3);
  ads.SetReady(true);
  Frames(5);
  qf::Trace::RemoveListener(l);
  EXPECT_EQ(std::count(logs.begin(), logs.end(), "ad finished"), 1);
  EXPECT_EQ(Events("revive").size(), 1u);
  EXPECT_EQ(spawner->groups.size(), groupsBefore + 1);
  // The avatar ends with a single Movement component, not one for each press.
  EXPECT_EQ(gm.player->Object().GetComponents<Movement>().size(), 1u);
  EXPECT_FALSE(counter.counterIsRunning);
  // The service is a local and the engine belongs to the fixture, so it must be taken out before
  // this function returns.
  engine.RemoveSystem(&ads);
}

}  // namespace
}  // namespace game_test

namespace game_test {
namespace {

TEST_F(AdvertsTest, TheStandInAdvertScreenFinishesAfterFiveSecondsOrSkipsWhenClosed) {
  qf::UiSystem ui(engine);
  engine.AddSystem(&ui);
  qf::AdsService ads(qf::AdsService::Mode::Screen);
  engine.AddSystem(&ads);
  std::vector<qf::AdResult> results;
  ads.Show("video", [&](qf::AdResult r) { results.push_back(r); });
  Frames(1);
  ASSERT_NE(engine.Find("AdScreen"), nullptr);
  EXPECT_FALSE(ads.IsReady());  // busy while it shows
  Frames(240);                  // 4.8 s: still playing
  EXPECT_TRUE(results.empty());
  // Less than 0.2 s is left and the text still reads 1, so the countdown rounds up to whole
  // seconds.
  EXPECT_EQ(engine.Find("AdCountdownText")->GetComponent<qf::Text>()->GetText(), "1");
  // Brings the total to 256 frames, or 5.12 s, just past the end of the advert.
  Frames(15);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0], qf::AdResult::Finished);
  EXPECT_EQ(engine.Find("AdScreen"), nullptr);

  ads.Show("video", [&](qf::AdResult r) { results.push_back(r); });
  Frames(30);
  qf::SceneObject* close = engine.Find("AdClose");
  ASSERT_NE(close, nullptr);
  close->GetComponent<qf::Button>()->Click();
  Frames(2);
  // Both adverts report into the same vector, so the second result sits at index 1. The assertion
  // guards the indexing below.
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[1], qf::AdResult::Skipped);
  EXPECT_TRUE(ads.IsReady());
  engine.RemoveSystem(&ads);
}

}  // namespace
}  // namespace game_test
