#pragma once
// Frames the course for the screen's shape while a run is on. Groups lay their walls out by the
// view at the course's field of view (GameManager::GetScreenSize), so on a tall screen the walls
// stand nearly as far apart as the screen is wide and the avatar, passing a corner wall, leaves
// the picture. This widens the camera's view, never narrows it, until both columns and rows of
// walls fit between the bands that the HUD keeps at the top and bottom of the screen. Only what
// the camera sees changes: walls, avatar and camera keep their places.

#include "platform/core/Component.h"
#include "platform/core/Handle.h"
#include "platform/core/Math.h"
#include "run/RunState.h"

namespace qf {
class Camera;
class Canvas;
}  // namespace qf

namespace game {

class CameraFraming : public qf::Component {
 public:
  // The view the course is laid out by; the menus show it unchanged.
  float courseFieldOfView = 60;
  // Canvas units of the tall layout kept clear at the screen's top and bottom edges (the level
  // bar) and at its sides; the canvas's tall reference gives their size in pixels.
  float clearTop = 0;
  float clearBottom = 0;
  float clearSide = 0;
  qf::Ref<qf::Canvas> canvas;
  // From the menu's view to the run's, eased so the start of a run does not jump.
  float easeSeconds = 0.4f;
  // Handed down by the scene: the run, whose start widens the view.
  RunStateRef run = std::make_shared<RunState>();

  // Half the main camera's view at distance 50 at the course's field of view: (half width, half
  // height), what the groups lay their walls out by.
  static qf::Vec2 CourseViewSize();
  // The field of view that fits the course on a screen of `screen` pixels, `scale` pixels a
  // canvas unit.
  float FramedFieldOfView(qf::Vec2Int screen, float scale) const;
  // The narrowest field of view, not below the course's, that shows a box reaching `reach` out
  // from the view's axis at `depth` ahead inside the play area.
  float FieldOfViewFor(qf::Vec2Int screen, float scale, qf::Vec2 reach, float depth) const;

 protected:
  void OnCreate() override;
  void OnUpdate() override;

 private:
  qf::Ref<qf::Camera> camera_;
  float eased_ = 0;  // 0 at the course's view, 1 at the framed one
};

}  // namespace game
