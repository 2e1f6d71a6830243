// Transforms through the hierarchy, Euler read-back and the camera's projection.

#include <gtest/gtest.h>

#include "platform/core/Camera.h"
#include "tests/core/EngineFixture.h"

namespace qf::test {
namespace {

void ExpectNear(Vec3 a, Vec3 b, float tol = 1e-4f) {
  EXPECT_NEAR(a.x, b.x, tol);
  EXPECT_NEAR(a.y, b.y, tol);
  EXPECT_NEAR(a.z, b.z, tol);
}

TEST(Euler, ReadBackLiesInZeroTo360AndRebuildsTheSameRotation) {
  struct Case {
    Vec3 set;
    Vec3 expected;
  };
  for (Case c : {Case{{0, 0, 0}, {0, 0, 0}}, Case{{0, 0, -90}, {0, 0, 270}}, Case{{0, 0, 360}, {0, 0, 0}},
                 Case{{0, 0, 725}, {0, 0, 5}}, Case{{-30, 0, 0}, {330, 0, 0}}, Case{{10, 20, 30}, {10, 20, 30}},
                 Case{{0, -45, 0}, {0, 315, 0}}, Case{{0, 0, 359.5f}, {0, 0, 359.5f}}}) {
    Vec3 e = Quat::Euler(c.set).ToEuler();
    ExpectNear(e, c.expected, 2e-3f);
    EXPECT_GE(e.x, 0); EXPECT_LT(e.x, 360);
    EXPECT_GE(e.y, 0); EXPECT_LT(e.y, 360);
    EXPECT_GE(e.z, 0); EXPECT_LT(e.z, 360);
  }
  // Angles applied z, then x, then y: +90 about y turns +z into +x; +90 about z turns +x into +y.
  ExpectNear(Quat::Euler({0, 90, 0}) * Vec3{0, 0, 1}, {1, 0, 0});
  ExpectNear(Quat::Euler({0, 0, 90}) * Vec3{1, 0, 0}, {0, 1, 0});
  ExpectNear(Quat::Euler({90, 90, 0}) * Vec3{0, 0, 1}, Quat::Euler({0, 90, 0}) * (Quat::Euler({90, 0, 0}) * Vec3{0, 0, 1}));
  // Looking straight down (x = 90) is a gimbal case: still a rotation that rebuilds itself.
  Quat q = Quat::Euler({90, 30, 0});
  ExpectNear(Quat::Euler(q.ToEuler()) * Vec3{1, 2, 3}, q * Vec3{1, 2, 3});
}

TEST_F(EngineTest, WorldAndLocalPlacementThroughTheHierarchy) {
  SceneObject& parent = engine.CreateObject("parent");
  parent.transform.SetLocalPosition({10, 0, 0});
  parent.transform.SetLocalEulerAngles({0, 0, 90});
  parent.transform.SetLocalScale({2, 2, 2});
  SceneObject& child = engine.CreateObject("child", &parent);
  child.transform.SetLocalPosition({1, 0, 0});
  // Scaled by 2, turned +90 about z: local +x points along world +y.
  ExpectNear(child.transform.Position(), {10, 2, 0});
  child.transform.SetPosition({10, 0, 4});
  ExpectNear(child.transform.LocalPosition(), {0, 0, 2});
  ExpectNear(child.transform.Position(), {10, 0, 4});

  child.transform.SetEulerAngles({0, 0, 0});
  ExpectNear(child.transform.LocalEulerAngles(), {0, 0, 270}, 1e-3f);
  ExpectNear(child.transform.EulerAngles(), {0, 0, 0}, 1e-3f);
  ExpectNear(child.transform.LossyScale(), {2, 2, 2});

  // Reparenting to the root keeps the world placement.
  child.SetParent(nullptr);
  ExpectNear(child.transform.Position(), {10, 0, 4});
  ExpectNear(child.transform.LocalScale(), {2, 2, 2});
  EXPECT_EQ(child.SiblingIndex(), 1);
  // An object cannot go under its own descendant.
  SceneObject& grandchild = engine.CreateObject("g", &child);
  child.SetParent(&grandchild);
  EXPECT_EQ(child.Parent(), nullptr);
  EXPECT_EQ(errors.size(), 1u);
}

TEST_F(EngineTest, CameraProjectsAndCastsThroughTheSamePixel) {
  engine.SetScreenSize({540, 960});
  SceneObject& cam = engine.CreateObject("cam");
  cam.SetTag("MainCamera");
  auto& camera = cam.AddComponent<Camera>();
  cam.transform.SetPosition({0, 0, -20});
  EXPECT_FLOAT_EQ(camera.Aspect(), 0.5625f);

  auto centre = camera.WorldToScreenPoint({0, 0, 30});
  ASSERT_TRUE(centre);
  ExpectNear(*centre, {270, 480, 50});
  // Up in the world is up on screen (smaller y, origin top left); right is right.
  auto upRight = camera.WorldToScreenPoint({5, 5, 30});
  ASSERT_TRUE(upRight);
  EXPECT_GT(upRight->x, 270);
  EXPECT_LT(upRight->y, 480);
  EXPECT_FALSE(camera.WorldToScreenPoint({0, 0, -30}));

  // The ray through that pixel passes the point.
  Ray r = camera.ScreenPointToRay({upRight->x, upRight->y});
  Vec3 at = r.origin + r.direction * (Distance(r.origin, {5, 5, 30}));
  ExpectNear(at, {5, 5, 30}, 1e-2f);
  // The view's top edge at distance 50 with a 60 degree field of view: 50 tan 30.
  auto top = camera.WorldToScreenPoint({0, 50 * std::tan(30 * kDegToRad), 30});
  ASSERT_TRUE(top);
  EXPECT_NEAR(top->y, 0, 1e-2f);
}

}  // namespace
}  // namespace qf::test
