// The controller, the avatar's steering and wall judgement, and the camera.

#include <algorithm>
#include <vector>

#include "tests/game/GameFixture.h"

namespace game_test {
namespace {

using qf::Vec2;
using qf::Vec3;

// One suite per behaviour, all on the small course.
using SteeringTest = CourseFixture;
using WallJudgementTest = CourseFixture;
using CameraFollowTest = CourseFixture;
using RunStartTest = CourseFixture;
using GroupLabelTest = CourseFixture;

TEST_F(SteeringTest, SteeringPicksTheNearestWallAndTiesKeepTheLowerSlot) {
  GameManager& gm = Controller(true);
  Group& g = SpawnGroup();
  Movement& movement = gm.player->Object().AddComponent<Movement>();
  struct Case {
    Vec2 direction;
    int slot;
  };
  for (Case c : {Case{{-1, -1}, 0}, Case{{1, -1}, 1}, Case{{-1, 1}, 2}, Case{{1, 1}, 3}, Case{{0, 0}, 0},
                 Case{{1, 0}, 1}, Case{{0, 1}, 2}, Case{{1, 1}, 3}}) {
    gm.player->SetTargetPos(c.direction);
    engine.RunFrame(0.02);
    Vec3 wall = g.walls[c.slot]->GetTransform().LocalPosition();
    EXPECT_EQ(movement.targetPos, (Vec2{wall.x, wall.y})) << c.direction.x << "," << c.direction.y;
  }
  // Without a Movement a request is dropped.
  engine.Destroy(&movement);
  engine.RunFrame(0.02);
  size_t steers = Events("steer").size();
  gm.player->SetTargetPos({1, 1});
  engine.RunFrame(0.02);
  EXPECT_EQ(Events("steer").size(), steers);
}

// Flies the avatar at the given slot of the front group until something happens.
void FlyInto(CourseFixture& t, GameManager& gm, Group& g, int slot) {
  Vec3 wall = g.walls[slot]->GetTransform().Position();
  Player& p = *gm.player;
  p.GetTransform().SetPosition({wall.x, wall.y, wall.z - 10});
  auto* m = p.Object().GetComponent<Movement>();
  if (!m) m = &p.Object().AddComponent<Movement>();
  m->targetPos = {wall.x, wall.y};
  (void)t;
}

TEST_F(WallJudgementTest, TheTrueWallScoresAndAWrongOneShattersEverything) {
  GameManager& gm = Controller(true);
  camera->target = gm.player->Object();
  Group& g = SpawnGroup();
  Frames(2);  // walls built
  FlyInto(*this, gm, g, g.TrueSlot());
  Frames(40);
  auto passes = Events("pass");
  ASSERT_EQ(passes.size(), 1u);  // one enter for one pass
  EXPECT_EQ(passes[0]["num"], 1);
  EXPECT_NE(gm.player->Object().GetComponent<Movement>(), nullptr);
  EXPECT_TRUE(Events("wrong_wall").empty());

  // The next group; the avatar flies into a decoy.
  Group& next = *spawner->currentGroup();
  Frames(2);
  int decoy = next.TrueSlot() == 0 ? 1 : 0;
  FlyInto(*this, gm, next, decoy);
  Frames(40);
  auto wrong = Events("wrong_wall");
  ASSERT_EQ(wrong.size(), 1u);
  EXPECT_EQ(wrong[0]["slot"], decoy);
  EXPECT_EQ(gm.player->Object().GetComponent<Movement>(), nullptr);  // stopped
  EXPECT_FALSE(camera->target);                                       // let go
  for (auto& w : next.walls) EXPECT_EQ(w->Object().GetComponent<qf::BoxCollider>(), nullptr);  // disarmed
  EXPECT_NE(gm.player->Object().Child(0).GetComponent<qf::RigidBody>(), nullptr);              // shattered
}

// Every way across a group's plane meets exactly one of its walls: the four triggers tile the
// plane, and where the avatar's box straddles quadrants the true one wins if it is touched.
TEST_F(WallJudgementTest, EveryPathAcrossTheGroupsPlaneEndsInAPassOrAWrongWall) {
  GameManager& gm = Controller(true);
  Player& p = *gm.player;
  const float w = GameManager::GetScreenSize().x, h = GameManager::GetScreenSize().y;
  const float half = 0.25f;  // the avatar's box
  struct Case {
    Vec2 at;                 // lateral position relative to the group's centre
    std::vector<int> slots;  // the quadrants the avatar's box touches
    int centre;              // the quadrant of its centre
    Vec2 switchTo{0, 0};     // a steer in the last steps before the plane, when `late`
    bool late = false;
  };
  const Case cases[] = {
      {{-0.35f * w, 0.35f * h}, {2}, 2},          // on a wall's centre
      {{0.35f * w, -0.35f * h}, {1}, 1},
      {{-3, 2}, {2}, 2},                          // the old gap between two walls' squares
      {{3, -2}, {1}, 1},
      {{0, 0}, {0, 1, 2, 3}, 3},                  // the exact centre of the group
      {{half, 5}, {2, 3}, 3},                     // the box's edge on the vertical line
      {{half + 0.01f, 5}, {3}, 3},                // just clear of it
      {{-5, -half}, {0, 2}, 0},                   // the box's edge on the horizontal line
      {{-5, -half - 0.01f}, {0}, 0},
      {{-0.99f * w, 0.99f * h}, {2}, 2},          // the screen's far corners
      {{0.99f * w, -0.99f * h}, {1}, 1},
      {{0.99f * w, 0.99f * h}, {3}, 3},
      {{-0.99f * w, -0.99f * h}, {0}, 0},
      {{-0.35f * w, 0.35f * h}, {}, 0, {0.35f * w, 0.35f * h}, true},  // steers away at the last moment
      {{0.35f * w, -0.35f * h}, {}, 0, {-0.35f * w, 0.35f * h}, true}, // or towards the true wall
      {{0.35f * w, 0.35f * h}, {}, 0, {-0.35f * w, -0.35f * h}, true},
  };
  for (const Case& c : cases) {
    Group& g = SpawnGroup();
    Frames(2);
    Vec3 centre = g.GetTransform().Position();
    p.GetTransform().SetPosition({centre.x + c.at.x, centre.y + c.at.y, centre.z - 6});
    auto* m = p.Object().GetComponent<Movement>();
    if (!m) m = &p.Object().AddComponent<Movement>();
    m->targetPos = {centre.x + c.at.x, centre.y + c.at.y};
    size_t before = Events("pass").size() + Events("wrong_wall").size();
    for (int step = 0; step < 40 && p.GetTransform().Position().z < centre.z + 3; ++step) {
      if (c.late && p.GetTransform().Position().z >= centre.z - 1.0f) m->targetPos = {c.switchTo.x, c.switchTo.y};
      engine.RunFrame(0.02);
      m = p.Object().GetComponent<Movement>();
      if (!m) break;  // a wrong wall stopped it
    }
    auto passes = Events("pass");
    auto wrongs = Events("wrong_wall");
    std::string where = std::to_string(c.at.x) + "," + std::to_string(c.at.y) + (c.late ? " late" : "");
    ASSERT_EQ(passes.size() + wrongs.size(), before + 1) << where;
    if (c.late) continue;
    bool touchesTrue = std::find(c.slots.begin(), c.slots.end(), g.TrueSlot()) != c.slots.end();
    if (touchesTrue) {
      EXPECT_EQ(passes.back()["num"], g.Num()) << where;
    } else {
      ASSERT_FALSE(wrongs.empty()) << where;
      EXPECT_EQ(wrongs.back()["num"], g.Num()) << where;
      EXPECT_EQ(wrongs.back()["slot"], c.centre) << where;
    }
  }
}

// What a component on the avatar or on a wall hears of the trigger overlaps that begin.
class HeardEnters : public qf::Component {
 public:
  std::vector<qf::SceneObject*> heard;

 protected:
  void OnTriggerEnter(qf::Component& other) override { heard.push_back(&other.Object()); }
};

// The avatar's box is what the walls' triggers are there for; the avatar's cubes and the walls'
// own cubes stand in or fly through triggers that no one listens to. A listener on either side
// still hears every overlap of its own that begins, and none that stood before it came.
TEST_F(WallJudgementTest, EveryEnterReachesTheAvatarOrAWallThatListensOnce) {
  GameManager& gm = Controller(true);
  Group& g = SpawnGroup();
  Frames(2);  // walls built, their cubes standing in their triggers
  qf::SceneObject& trueWall = g.walls[g.TrueSlot()]->Object();
  auto& wallHears = trueWall.AddComponent<HeardEnters>();
  qf::SceneObject& avatar = gm.player->Object();
  auto& avatarHears = avatar.AddComponent<HeardEnters>();
  FlyInto(*this, gm, g, g.TrueSlot());
  Frames(40);
  ASSERT_EQ(Events("pass").size(), 1u);
  EXPECT_EQ(avatarHears.heard, (std::vector<qf::SceneObject*>{&trueWall}));
  // The avatar's box and each of its cubes, once; none of the wall's own cubes.
  std::vector<qf::SceneObject*> flown{&avatar};
  for (int i = 0; i < avatar.ChildCount(); ++i) flown.push_back(&avatar.Child(i));
  ASSERT_EQ(flown.size(), 6u);
  std::vector<qf::SceneObject*> heard = wallHears.heard;
  std::sort(heard.begin(), heard.end());
  std::sort(flown.begin(), flown.end());
  EXPECT_EQ(heard, flown);
}

TEST_F(WallJudgementTest, AWallOfAnEqualGridButAnotherRecordIsWrong) {
  GameManager& gm = Controller(true);
  Group& g = SpawnGroup();
  Frames(2);
  auto twin = MakeShape("A2", {".....", "..#..", ".###.", "..#..", "....."});
  gm.player->shape = twin.get();  // the same outline, not the same record
  FlyInto(*this, gm, g, g.TrueSlot());
  Frames(40);
  EXPECT_TRUE(Events("pass").empty());
  EXPECT_EQ(Events("wrong_wall").size(), 1u);
}

TEST_F(CameraFollowTest, CameraFollowsTwentyBehindAndJolts) {
  qf::SceneObject& target = engine.CreateObject("target");
  target.transform.SetPosition({7, -3, 100});
  qf::Transform& cam = camera->GetTransform();
  cam.SetPosition({1, 2, 0});
  camera->target = target;
  engine.RunFrame(0.02);
  EXPECT_EQ(cam.Position(), (Vec3{1, 2, 80}));

  camera->target.Reset();
  cam.SetPosition({1, 2, 0});
  camera->Animate(0);
  int steps = 0, lungeSteps = 0;
  float peak = 0;
  while (camera->TaskCount() > 0 && steps < 200) {
    float before = cam.Position().z;
    engine.RunFrame(0.02);
    ++steps;
    if (cam.Position().z > before) ++lungeSteps;
    peak = std::max(peak, cam.Position().z);
  }
  EXPECT_EQ(lungeSteps, 28);
  EXPECT_NEAR(peak, 7.58f, 0.01f);
  EXPECT_NEAR(cam.Position().z, 0.09f, 0.01f);
  EXPECT_NEAR(steps, 70, 2);
  EXPECT_EQ(cam.Position().x, 1);
}

TEST_F(RunStartTest, ControllerCountsLoadsStartsOnlyWhenAskedAndMovesTheAvatar) {
  GameManager& gm = Controller(true);
  EXPECT_EQ(store.GetInt("OpenTimes"), 1);
  Controller(false);
  EXPECT_EQ(store.GetInt("OpenTimes"), 2);
  GameManager::instance = &gm;

  gm.StartGame();  // neither ready screens nor the tab's click
  EXPECT_EQ(gm.player->Object().GetComponent<Movement>(), nullptr);
  EXPECT_TRUE(spawner->groups.empty());
  gm.LeftUpPressed();  // before any run: ignored
  engine.RunFrame(0.02);
  EXPECT_TRUE(Events("steer").empty());

  gm.tabClicked = true;
  gm.StartGame();
  EXPECT_TRUE(GameManager::gameIsRunning);
  EXPECT_EQ(spawner->groups.size(), 1u);
  engine.RunFrame(0.02);
  engine.RunFrame(0.02);
  // The first group of the program has its true wall in slot 2, and the avatar heads there.
  Vec3 slot2 = spawner->groups[0]->walls[2]->GetTransform().LocalPosition();
  EXPECT_EQ(gm.player->Object().GetComponent<Movement>()->targetPos, (Vec2{slot2.x, slot2.y}));
  // A second start while the run is on, whatever asks for it, changes nothing.
  gm.StartGame();
  engine.RunFrame(0.02);
  EXPECT_EQ(Events("run_start").size(), 1u);
  EXPECT_EQ(spawner->groups.size(), 1u);
  int movements = 0;
  for (int i = 0; i < gm.player->Object().ComponentCount(); ++i) {
    movements += dynamic_cast<Movement*>(&gm.player->Object().GetComponentAt(i)) != nullptr;
  }
  EXPECT_EQ(movements, 1);

  // Hide rises at 50 units a second and stops at 20; show sinks and stops above 0.
  qf::Transform& t = gm.player->GetTransform();
  engine.Destroy(gm.player->Object().GetComponent<Movement>());
  engine.RunFrame(0.02);
  t.SetPosition({0, 0, 0});
  gm.HidePlayer();
  Frames(30);
  EXPECT_NEAR(t.Position().y, 20, 1e-4f);
  gm.ShowPlayer();
  Frames(30);
  EXPECT_NEAR(t.Position().y, 1, 1e-4f);
}

TEST(GameManagerView, ScreenSizeIsHalfTheViewAtFifty) {
  qf::Engine e;
  e.SetScreenSize({800, 800});
  qf::SceneObject& cam = e.CreateObject("cam");
  cam.SetTag("MainCamera");
  cam.AddComponent<qf::Camera>().fieldOfView = 90;
  qf::Vec2 s = GameManager::GetScreenSize();
  EXPECT_NEAR(s.x, 50, 1e-3f);
  EXPECT_NEAR(s.y, 50, 1e-3f);
}

TEST_F(GroupLabelTest, GroupNumberLabelGoesWithinFifteenUnits) {
  GameManager& gm = Controller(true);
  qf::Template labelled{"Group", [this](qf::SceneObject& o) {
                          auto& g = o.AddComponent<Group>();
                          g.prefabWall = &wall;
                          g.shapes.assign(candidates.begin(), candidates.end());
                          g.shapesCounterText = &engine.CreateObject("Number", &o).AddComponent<qf::Text>();
                        }};
  spawner->prefabWallsGroup = &labelled;
  spawner->SpawnWall(0);  // at z = 30
  Group& g = *spawner->currentGroup();
  EXPECT_EQ(g.shapesCounterText->GetText(), "1");
  qf::Transform& t = gm.player->GetTransform();
  t.SetPosition({0, 0, 14});
  Frames(2);
  EXPECT_TRUE(g.shapesCounterText);
  t.SetPosition({0, 0, 15});
  Frames(2);
  EXPECT_FALSE(g.shapesCounterText);
}

}  // namespace
}  // namespace game_test
