// Shapes, the two cube builders, wall groups and the spawner.

#include "loading/Rotator.h"
#include "tests/game/GameFixture.h"

using namespace game;  // the game's classes, under test

namespace game_test {
namespace {

using qf::Vec3;

// One suite per behaviour, all on the small course.
using CubeBuildersTest = CourseFixture;
using ShatterAndReviveTest = CourseFixture;
using WallLayoutTest = CourseFixture;
using WallChoiceTest = CourseFixture;
using GroupSpawningTest = CourseFixture;

void ExpectNear(Vec3 a, Vec3 b, float tol = 1e-3f) {
  EXPECT_NEAR(a.x, b.x, tol);
  EXPECT_NEAR(a.y, b.y, tol);
  EXPECT_NEAR(a.z, b.z, tol);
}

TEST_F(CubeBuildersTest, BuildersFillComplementaryCellsInBuildOrder) {
  struct Case {
    std::vector<std::string> picture;
    int avatarCubes;
  };
  for (const Case& c : {Case{{".....", ".....", ".....", ".....", "....."}, 0},
                        Case{{"#####", "#####", "#####", "#####", "#####"}, 25},
                        Case{{".....", "..#..", ".###.", "..#..", ".#.#."}, 7},
                        Case{{".....", ".....", ".....", ".....", "#...."}, 1}}) {
    auto shape = MakeShape("s", c.picture);
    qf::SceneObject& builder = engine.CreateObject("builder");
    auto& gen = builder.AddComponent<ShapeGenerator>();
    gen.prefabCube = &cube;
    gen.shape = shape.get();
    qf::SceneObject& wallObject = engine.Spawn(wall);
    auto& w = *wallObject.GetComponent<WallGenerator>();
    w.shape = shape.get();
    engine.RunFrame(0.02);  // both start; the wall builds a frame later
    ASSERT_EQ(builder.ChildCount(), c.avatarCubes);
    EXPECT_EQ(wallObject.ChildCount(), 0);
    engine.RunFrame(0.02);
    ASSERT_EQ(wallObject.ChildCount(), 25 - c.avatarCubes);
    ASSERT_EQ(w.cubes->size(), w.positions.size());
    // Bottom row first, left to right; the two builders never share a cell.
    auto key = [](Vec3 p) { return (p.y + 2) * 5 + (p.x + 2); };
    for (size_t i = 1; i < gen.positions.size(); ++i) EXPECT_LT(key(gen.positions[i - 1]), key(gen.positions[i]));
    for (size_t i = 1; i < w.positions.size(); ++i) EXPECT_LT(key(w.positions[i - 1]), key(w.positions[i]));
    for (Vec3 p : gen.positions) {
      for (Vec3 q : w.positions) EXPECT_FALSE(p == q);
    }
    for (int i = 0; i < builder.ChildCount(); ++i) EXPECT_EQ(builder.Child(i).transform.LocalPosition(), gen.positions[i]);
    engine.Destroy(&builder);
    engine.Destroy(&wallObject);
    engine.RunFrame(0.02);
  }
  // The first cell of the first row is the lower left corner.
  auto corner = MakeShape("corner", {".....", ".....", ".....", ".....", "#...."});
  EXPECT_TRUE(corner->Cell(0, 0));
  EXPECT_EQ(Shape::CellPosition(0, 0), (Vec3{-2, -2, 0}));
}

TEST_F(CubeBuildersTest, ChangeShapeBeforeStartUpLeavesOneSetOfCubes) {
  qf::SceneObject& builder = engine.CreateObject("builder");
  auto& gen = builder.AddComponent<ShapeGenerator>();
  gen.prefabCube = &cube;
  gen.ChangeShapeTo(B.get());  // 9 cells
  engine.RunFrame(0.02);       // start-up builds, the end of the frame builds again
  engine.RunFrame(0.02);
  EXPECT_EQ(builder.ChildCount(), 9);
}

TEST_F(ShatterAndReviveTest, ExplosionComesFromOutsideTheCourseCentreAndAhead) {
  struct Case {
    Vec3 builder;
    Vec3 expectedDirection;  // of a cube at the builder's centre
  };
  // The point is builder + (sx, sy, 1): 0 counts as positive.
  for (Case c : {Case{{0, 0, 10}, Vec3{-1, -1, -1}.Normalized()}, Case{{-5, -5, 10}, Vec3{1, 1, -1}.Normalized()},
                 Case{{5, -3, 10}, Vec3{-1, 1, -1}.Normalized()}}) {
    qf::SceneObject& builder = engine.CreateObject("builder");
    builder.transform.SetPosition(c.builder);
    qf::SceneObject& child = engine.Spawn(cube, &builder);
    ExplodeChildren(builder);
    auto* body = child.GetComponent<qf::RigidBody>();
    ASSERT_NE(body, nullptr);
    engine.RunFrame(0.02);
    Vec3 v = body->Velocity();
    // Strength 1000 at distance sqrt(3) of radius 10, over one 0.02 s step, plus a little gravity.
    EXPECT_NEAR((v - Vec3{0, -9.81f * 0.02f, 0}).Length(), 20 * (1 - std::sqrt(3.0f) / 10), 1e-2f);
    ExpectNear((v - Vec3{0, -9.81f * 0.02f, 0}).Normalized(), c.expectedDirection);
    engine.Destroy(&builder);
  }
}

TEST_F(ShatterAndReviveTest, RevivedWallCubesCloseAFifthOfTheGapEachStepAndSnap) {
  qf::SceneObject& wallObject = engine.Spawn(wall);
  auto& w = *wallObject.GetComponent<WallGenerator>();
  w.shape = A.get();
  Frames(2);
  ASSERT_EQ(wallObject.ChildCount(), 20);
  w.Explode();
  Frames(1);
  // Put the first cube 5 units off its place, then reassemble.
  qf::SceneObject& first = wallObject.Child(0);
  Vec3 target = w.positions[0];
  w.Revive();
  Frames(1);  // rigid bodies go at the end of this frame; the first easing step runs
  first.transform.SetLocalPosition(target + Vec3{5, 0, 0});
  int steps = 0;
  while (!(first.transform.LocalPosition() == target) && steps < 100) {
    Frames(1);
    ++steps;
    if (steps == 1) {
      EXPECT_NEAR(first.transform.LocalPosition().x - target.x, 4.0f, 1e-4f);
    }
  }
  // 5 x 0.8^n falls below 0.1 after 18 steps; the last one snaps.
  EXPECT_EQ(steps, 18);
  EXPECT_EQ(first.GetComponent<qf::RigidBody>(), nullptr);
}

TEST_F(WallLayoutTest, GroupLaysWallsOutAtThirtyFivePercentOfTheViewSize) {
  qf::Vec2 view = GameManager::GetScreenSize();
  EXPECT_NEAR(view.x, 14.43f, 0.01f);
  EXPECT_NEAR(view.y, 28.87f, 0.01f);
  Group& g = SpawnGroup();
  const Vec3 expected[4] = {{-5.05f, -10.10f, 0}, {5.05f, -10.10f, 0}, {-5.05f, 10.10f, 0}, {5.05f, 10.10f, 0}};
  for (int slot = 0; slot < 4; ++slot) {
    ASSERT_TRUE(g.walls[slot]);
    ExpectNear(g.walls[slot]->GetTransform().LocalPosition(), expected[slot], 0.01f);
  }
  EXPECT_EQ(Group::counter, 1);
  auto groups = Events("group");
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0]["num"], 1);
  EXPECT_EQ(groups[0]["true_slot"], 2);
}

TEST_F(WallChoiceTest, TrueSlotIsTwoForTheFirstTwoGroupsAndNeverThree) {
  int seen[4] = {};
  for (int i = 0; i < 60; ++i) {
    Group& g = SpawnGroup();
    int slot = g.TrueSlot();
    if (i < 2) {
      EXPECT_EQ(slot, 2) << "group " << i;
    }
    ++seen[slot];
    EXPECT_EQ(g.walls[slot]->shape, A.get());
    engine.Destroy(&g.Object());
  }
  EXPECT_EQ(seen[3], 0);
  EXPECT_GT(seen[0], 5);
  EXPECT_GT(seen[1], 5);
}

TEST_F(WallChoiceTest, DecoysLeaveTheTrueShapeOutAndTheLastCandidateLast) {
  struct Case {
    std::vector<const Shape*> shapes;
  };
  for (const Case& c : {Case{{A.get(), B.get(), C.get(), D.get()}}, Case{{B.get(), C.get(), D.get()}},
                        Case{{A.get(), B.get(), A.get(), C.get(), D.get()}}}) {
    candidates = c.shapes;
    int bFirst = 0;
    for (int i = 0; i < 40; ++i) {
      Group& g = SpawnGroup();
      std::vector<const Shape*> decoys;
      for (int slot = 0; slot < 4; ++slot) {
        if (slot != g.TrueSlot()) decoys.push_back(g.walls[slot]->shape);
      }
      ASSERT_EQ(decoys.size(), 3u);
      EXPECT_EQ(decoys[2], D.get());
      EXPECT_TRUE((decoys[0] == B.get() && decoys[1] == C.get()) || (decoys[0] == C.get() && decoys[1] == B.get()));
      bFirst += decoys[0] == B.get();
      engine.Destroy(&g.Object());
    }
    EXPECT_GT(bFirst, 8);
    EXPECT_LT(bFirst, 32);
  }
}

TEST_F(WallLayoutTest, UnfillableSlotStopsTheLayoutAndSteeringSkipsEmptySlots) {
  GameManager& gm = Controller(true);
  std::vector<std::string> errors;
  int l = qf::Trace::AddListener([&](std::string_view ev, const qf::Trace::Fields& f) {
    if (ev == "log" && f["level"] == "error") errors.push_back(f["text"]);
  });
  candidates = {A.get(), B.get()};  // one decoy for three slots
  Group& g = SpawnGroup();
  qf::Trace::RemoveListener(l);
  // One line: the words log searches rely on, then which group could not fill a slot.
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_TRUE(errors[0].starts_with("Error Error Error! Group " + std::to_string(g.Num()) + ": ")) << errors[0];
  EXPECT_EQ(Group::counter, 0);
  EXPECT_TRUE(g.walls[0]);
  EXPECT_FALSE(g.walls[3]);
  // Steering towards the missing slot lands on the nearest wall that exists.
  gm.player->Object().AddComponent<Movement>();
  gm.player->SetTargetPos({1, 1});
  engine.RunFrame(0.02);
  qf::Vec2 target = gm.player->Object().GetComponent<Movement>()->targetPos;
  bool onAWall = false;
  for (auto& w : g.walls) {
    if (w) onAWall |= target == qf::Vec2{w->GetTransform().LocalPosition().x, w->GetTransform().LocalPosition().y};
  }
  EXPECT_TRUE(onAWall);
}

TEST_F(GroupSpawningTest, SpawnerLaysGroupsThirtyApartAndRemovesThePassedOneASecondLater) {
  Controller(false);
  spawner->SpawnWall(0);
  engine.RunFrame(0.02);
  ASSERT_EQ(spawner->groups.size(), 1u);
  Group* first = spawner->groups[0].Get();
  EXPECT_EQ(first->GetTransform().Position().z, 30);
  EXPECT_EQ(first->Num(), 1);
  qf::Ref<Group> firstRef(first);

  spawner->OnPassWall();
  engine.RunFrame(0.02);
  ASSERT_EQ(spawner->groups.size(), 1u);
  EXPECT_EQ(spawner->groups[0]->GetTransform().Position().z, 60);
  EXPECT_EQ(spawner->groups[0]->Num(), 2);
  EXPECT_EQ(spawner->currentGroup(), spawner->groups[0].Get());
  Frames(47);
  EXPECT_TRUE(firstRef);  // still there just under a second later
  Frames(3);
  EXPECT_FALSE(firstRef);

  // A pass while spawning is held changes the course not at all.
  spawner->run->spawningHeld = true;
  spawner->OnPassWall();
  Frames(60);
  EXPECT_EQ(spawner->groups.size(), 1u);
  EXPECT_EQ(engine.Find("GroupsSpawner")->ChildCount(), 1);
  // After the final loss a pending removal leaves its group alone.
  spawner->run->spawningHeld = false;
  qf::Ref<Group> second(spawner->groups[0].Get());
  spawner->OnPassWall();
  spawner->run->over = true;
  Frames(60);
  EXPECT_TRUE(second);
  // The z of a spawn never goes back: a far z moves the course on.
  spawner->SpawnWall(500);
  engine.RunFrame(0.02);
  EXPECT_EQ(spawner->currentGroup()->GetTransform().Position().z, 530);
  EXPECT_EQ(spawner->currentGroup()->Num(), 4);
}

}  // namespace
}  // namespace game_test

namespace game_test {
namespace {

// The shipped avatar of a grid shape and of the shipped custom shape: shattered, then revived,
// every piece ends where it was built.
TEST_F(ShatterAndReviveTest, ARevivedAvatarOfEveryShapeKindIsReassembled) {
  GameContent& content = GameContent::Get();
  const Shape* custom = content.FindShape("Slab");
  ASSERT_NE(custom, nullptr);
  ASSERT_EQ(custom->type, Shape::Type::Custom);
  for (const Shape* shape : std::initializer_list<const Shape*>{content.shapes.front().get(), custom}) {
    qf::SceneObject& avatar = engine.Spawn(content.avatar);
    engine.Destroy(avatar.GetComponent<Rotator>());  // as a run's start does: it flies unturned
    Player& player = *avatar.GetComponent<Player>();
    player.ChangeShapeTo(shape);
    Frames(2);
    ASSERT_GT(avatar.ChildCount(), 0) << shape->name;
    std::vector<qf::Vec3> built;
    for (int i = 0; i < avatar.ChildCount(); ++i) built.push_back(avatar.Child(i).transform.LocalPosition());
    player.Explode();
    Frames(25);
    EXPECT_GT(qf::Distance(avatar.Child(0).transform.LocalPosition(), built[0]), 1.0f) << shape->name;
    player.Revive();
    Frames(150);
    ASSERT_EQ(avatar.ChildCount(), static_cast<int>(built.size()));
    for (int i = 0; i < avatar.ChildCount(); ++i) {
      EXPECT_EQ(avatar.Child(i).transform.LocalPosition(), built[i]) << shape->name << " piece " << i;
    }
    engine.Destroy(&avatar);
    Frames(1);
  }
}

TEST_F(CubeBuildersTest, CustomShapesPlaceTheirReadyMadeCopies) {
  qf::Template avatarPiece{"Piece", [](qf::SceneObject& o) { o.transform.SetLocalPosition({0, 1, 0}); }};
  qf::Template wallPiece{"WallPiece", [](qf::SceneObject& o) { o.transform.SetLocalPosition({0, 0, 0}); }};
  Shape custom;
  custom.type = Shape::Type::Custom;
  custom.prefabShape = &avatarPiece;
  custom.prefabWallShape = &wallPiece;
  custom.offset = {3, 0, 0};

  qf::SceneObject& builder = engine.CreateObject("builder");
  builder.transform.SetPosition({10, 0, 0});
  auto& gen = builder.AddComponent<ShapeGenerator>();
  gen.prefabCube = &cube;
  gen.shape = &custom;
  qf::SceneObject& wallObject = engine.Spawn(wall);
  auto& w = *wallObject.GetComponent<WallGenerator>();
  w.shape = &custom;
  Frames(3);
  ASSERT_EQ(builder.ChildCount(), 1);
  EXPECT_EQ(builder.Child(0).transform.Position(), (qf::Vec3{13, 1, 0}));  // shifted in world space
  ASSERT_EQ(wallObject.ChildCount(), 1);
  EXPECT_EQ(wallObject.Child(0).Name(), "WallPiece");
  EXPECT_TRUE(w.cubes && w.cubes->empty());
  // Reviving moves nothing that has no recorded place.
  w.Revive();
  Frames(3);
  EXPECT_EQ(wallObject.Child(0).transform.LocalPosition(), (qf::Vec3{0, 0, 0}));
}

}  // namespace
}  // namespace game_test
