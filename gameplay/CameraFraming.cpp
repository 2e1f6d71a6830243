#include "gameplay/CameraFraming.h"

#include <algorithm>
#include <cmath>

#include "avatar/CameraController.h"
#include "course/Group.h"
#include "platform/core/Camera.h"
#include "platform/core/Engine.h"
#include "platform/core/SceneObject.h"
#include "platform/ui/Canvas.h"

namespace game {

namespace {
// A wall is five cubes across; a little room more keeps the avatar's edge off the bands.
constexpr float kWallHalf = 2.5f;
constexpr float kRoom = 0.4f;
// The nearest a wall comes while it is still ahead: its front face as the avatar meets it.
constexpr float kPassDepth = CameraController::followDistance - 1;
}  // namespace

void CameraFraming::OnCreate() { camera_ = Object().GetComponent<qf::Camera>(); }

float CameraFraming::FieldOfViewFor(qf::Vec2Int screen, float scale, qf::Vec2 reach, float depth) const {
  if (screen.x <= 0 || screen.y <= 0) return courseFieldOfView;
  float aspect = static_cast<float>(screen.x) / static_cast<float>(screen.y);
  // The camera looks at the course's centre, so a band at one edge costs as much at the other.
  float fy = 1 - 2 * std::max(clearTop, clearBottom) * scale / static_cast<float>(screen.y);
  float fx = 1 - 2 * clearSide * scale / static_cast<float>(screen.x);
  fy = std::max(fy, 0.2f);
  fx = std::max(fx, 0.2f);
  float t = std::max(reach.y / (depth * fy), reach.x / (depth * aspect * fx));
  return std::max(courseFieldOfView, 2 * std::atan(t) * qf::kRadToDeg);
}

qf::Vec2 CameraFraming::CourseViewSize() {
  qf::Camera* camera = qf::Engine::Current().MainCamera();
  // The course's own view: a camera framing the run for the screen's shape widens only what it sees.
  CameraFraming* framing = camera ? camera->Object().GetComponent<CameraFraming>() : nullptr;
  float fov = framing ? framing->courseFieldOfView : camera ? camera->fieldOfView : 60;
  float aspect = camera ? camera->Aspect() : 1;
  float h = 50 * std::tan(fov * 0.5f * 3.14159265358979f / 180);
  return {h * aspect, h};
}

float CameraFraming::FramedFieldOfView(qf::Vec2Int screen, float scale) const {
  if (screen.x <= 0 || screen.y <= 0) return courseFieldOfView;
  // The outermost walls, where the groups stand them by the course's view of this screen.
  qf::Vec3 corner = Group::WallPosition(1, 1, CourseViewSize());
  qf::Vec2 reach{corner.x + kWallHalf + kRoom, corner.y + kWallHalf + kRoom};
  return FieldOfViewFor(screen, scale, reach, kPassDepth);
}

void CameraFraming::OnUpdate() {
  qf::Camera* cam = camera_.Get();
  if (!cam) return;
  const bool running = run->started;
  float step = easeSeconds > 0 ? GetEngine().DeltaTime() / easeSeconds : 1;
  eased_ = std::clamp(eased_ + (running ? step : -step), 0.0f, 1.0f);
  qf::Canvas* c = canvas.Get();
  qf::Vec2Int screen = GetEngine().ScreenSize();
  // Bands of the tall layout on every screen: on a wide one the HUD keeps to the sides of the
  // course, and the course is framed as it always was.
  float scale = c ? qf::Canvas::ScaleFor(screen, c->referenceResolution) : 1;
  float framed = FramedFieldOfView(screen, scale);
  float s = eased_ * eased_ * (3 - 2 * eased_);
  float fov = courseFieldOfView + (framed - courseFieldOfView) * s;
  // The avatar steers out to a wall faster than the view eases: the view widens as far as it
  // needs to keep the avatar in the play area meanwhile.
  auto* follow = Object().GetComponent<CameraController>();
  qf::SceneObject* avatar = follow ? follow->target.Get() : nullptr;
  if (running && avatar) {
    qf::Vec3 p = avatar->transform.Position() - GetTransform().Position();
    qf::Vec2 reach{std::abs(p.x) + kWallHalf + kRoom, std::abs(p.y) + kWallHalf + kRoom};
    fov = std::max(fov, std::min(framed, FieldOfViewFor(screen, scale, reach, std::max(p.z - 1, 1.0f))));
  }
  cam->fieldOfView = fov;
}

}  // namespace game
