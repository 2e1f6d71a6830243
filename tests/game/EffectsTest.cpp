// The draw-time effects of a drawn run, read from the real game scene without drawing it: what a
// pass, a wrong wall and a new best add to the picture, what the player's reduce motion setting
// takes out of it, and that the camera the game keeps never moves for them. A headless run builds
// none.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "content/GameScene.h"
#include "course/Group.h"
#include "course/GroupsSpawner.h"
#include "course/WallGenerator.h"
#include "gameplay/ImpactEffects.h"
#include "platform/core/Camera.h"
#include "platform/core/SceneObject.h"
#include "platform/render/FrameLook.h"
#include "platform/store/SettingsStore.h"
#include "tests/game/GameRun.h"

namespace {

using game_run::RunGameScript;

// What the picture gets at one moment (the look's texts point into the scene, which goes with
// the run: what matters is copied out).
struct Seen {
  size_t glows = 0;
  float offset = 0, roll = 0, glint = 0;
  bool flash = false;  // a quad over the whole screen, under the user interface
  std::vector<std::string> texts;

  static Seen Of(const qf::FrameLook& look, qf::Vec2Int screen) {
    Seen s;
    s.glows = look.glows.size();
    const qf::Vec3 o = look.cameraOffset;
    s.offset = std::sqrt(o.x * o.x + o.y * o.y + o.z * o.z);
    s.roll = look.cameraRoll;
    s.glint = look.glint;
    for (const qf::UiDrawList* list : {&look.belowUi, &look.aboveUi}) {
      for (const qf::UiDrawItem& item : list->items) {
        if (item.kind == qf::UiDrawItem::Kind::Text) s.texts.emplace_back(item.text);
        s.flash = s.flash || (list == &look.belowUi && item.kind == qf::UiDrawItem::Kind::Quad && item.min.x <= 0 &&
                              item.min.y <= 0 && item.max.x >= screen.x && item.max.y >= screen.y && item.color.a > 0);
      }
    }
    return s;
  }
  bool Shows(std::string_view text) const { return std::find(texts.begin(), texts.end(), text) != texts.end(); }
};

// The picture's additions at one moment, as drawn with and without reduce motion.
struct Moment {
  Seen look, reduced;
  int openingCells = 0;  // of the wall just passed, for a pass
  bool cameraKept = true;
};

// Takes a look in the draw step of the frame after each event it waits for, as a renderer would.
class Looker : public qf::EngineSystem {
 public:
  std::optional<Moment> pass, wrongWall, menuAfterBest;

  void Heard(std::string_view ev, const qf::Trace::Fields& fields) {
    if (ev == "pass" && !pass) passNum_ = fields["num"].get<int>(), due_ = &pass, wait_ = 1;
    if (ev == "wrong_wall" && !wrongWall) due_ = &wrongWall, wait_ = 1;
    if (ev == "scene" && wrongWall && !menuAfterBest) due_ = &menuAfterBest, wait_ = 30;
  }
  void Draw() override {
    if (!due_ || wait_-- > 0) return;
    qf::Engine& engine = qf::Engine::Current();
    qf::SceneObject* controller = engine.FindWithTag("GameController");
    auto* effects = controller ? controller->GetComponent<ImpactEffects>() : nullptr;
    ASSERT_NE(effects, nullptr);
    Moment m;
    const qf::Vec3 camera = engine.MainCamera()->GetTransform().Position();
    qf::SettingsStore& store = qf::SettingsStore::Current();
    qf::FrameLook look;
    effects->AddTo(look);
    m.look = Seen::Of(look, engine.ScreenSize());
    store.SetInt(ImpactEffects::kReduceMotionKey, 1);
    look.Clear();
    effects->AddTo(look);
    m.reduced = Seen::Of(look, engine.ScreenSize());
    store.DeleteKey(ImpactEffects::kReduceMotionKey);
    m.cameraKept = engine.MainCamera()->GetTransform().Position() == camera;
    if (due_ == &pass) m.openingCells = OpeningCells(passNum_);
    *due_ = std::move(m);
    due_ = nullptr;
  }

 private:
  static int OpeningCells(int num) {
    const qf::SceneObject& course = GroupsSpawner::instance.Get()->Object();
    for (int i = 0; i < course.ChildCount(); ++i) {
      const Group* g = course.Child(i).GetComponent<Group>();
      if (!g || g->Num() != num) continue;
      const Shape* shape = g->walls[static_cast<size_t>(g->TrueSlot())].Get()->shape;
      int cells = 0;
      for (int r = 0; r < 5; ++r) {
        for (int c = 0; c < 5; ++c) cells += shape->Cell(r, c);
      }
      return cells;
    }
    return -1;
  }

  std::optional<Moment>* due_ = nullptr;
  int passNum_ = 0;
  int wait_ = 0;  // frames before the look
};

TEST(ImpactEffects, APassALossAndANewBestShowAndReduceMotionTakesTheMotionOut) {
  Looker looker;
  int listener = qf::Trace::AddListener([&](std::string_view ev, const qf::Trace::Fields& f) { looker.Heard(ev, f); });
  // The game scene as a drawn run builds it.
  auto drawnScenes = [](qf::Engine& engine) {
    engine.RegisterScene("Game", [](qf::Engine& e) {
      qf::GameSettings settings = qf::GameSettings::From(qf::Options::Current());
      settings.drawn = true;
      BuildGameScene(e, settings);
    });
  };
  // The bot takes the first wall and lets go; the first wrong wall ends the run on a new best.
  game_run::RunResult run = RunGameScript(
      "wait 0.5\nclick MainMenue\nautoplay on\nuntil pass\nautoplay off\nuntil wrong_wall 60\nwait 1\nclick Skip\n"
      "wait 2\n",
      {"--autoplay", "--seed", "1"}, [&](qf::Engine& engine) { engine.AddSystem(&looker); }, drawnScenes);
  qf::Trace::RemoveListener(listener);
  ASSERT_EQ(run.status, 0);
  ASSERT_TRUE(looker.pass && looker.wrongWall && looker.menuAfterBest);

  const Moment& pass = *looker.pass;
  EXPECT_GT(pass.openingCells, 0);
  EXPECT_EQ(static_cast<int>(pass.look.glows), pass.openingCells);  // the passed opening glows
  EXPECT_GT(pass.look.offset, 0.0f);                                // the kick
  EXPECT_TRUE(pass.look.Shows("+1"));
  EXPECT_EQ(pass.reduced.glows, pass.look.glows);
  EXPECT_EQ(pass.reduced.offset, 0.0f);
  EXPECT_TRUE(pass.reduced.Shows("+1"));  // fading where it is

  const Moment& loss = *looker.wrongWall;
  EXPECT_GT(loss.look.offset, 0.0f);  // the shake
  EXPECT_NE(loss.look.roll, 0.0f);
  EXPECT_TRUE(loss.look.flash);
  EXPECT_GT(loss.look.glint, 0.0f);  // the debris catches the light
  EXPECT_EQ(loss.reduced.offset, 0.0f);
  EXPECT_EQ(loss.reduced.roll, 0.0f);
  EXPECT_FALSE(loss.reduced.flash);
  EXPECT_GT(loss.reduced.glint, 0.0f);

  EXPECT_TRUE(looker.menuAfterBest->look.Shows("NEW BEST"));
  EXPECT_TRUE(looker.menuAfterBest->reduced.Shows("NEW BEST"));
  for (const Moment* m : {&pass, &loss, static_cast<const Moment*>(&*looker.menuAfterBest)}) {
    EXPECT_TRUE(m->cameraKept);
  }
}

TEST(ImpactEffects, AHeadlessRunHasNone) {
  int found = -1;
  struct Probe : qf::EngineSystem {
    int* found;
    void Draw() override {
      qf::SceneObject* controller = qf::Engine::Current().FindWithTag("GameController");
      if (controller && *found < 0) *found = controller->GetComponent<ImpactEffects>() != nullptr;
    }
  } probe;
  probe.found = &found;
  game_run::RunResult run = RunGameScript("wait 0.2\n", {}, [&](qf::Engine& engine) { engine.AddSystem(&probe); });
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(found, 0);
}

}  // namespace
