/*
 * Builds what stands in the world: the camera with its background, lighting and star field, and
 * the spawner of wall groups. The numbers come from Tuning. BuildCamera returns bare pointers that
 * ControllerBuild and EffectsBuild hand on to the run's components, so the engine's objects have
 * to stay alive as long as those are used.
 */
#include "avatar/CameraController.h"
#include "content/GameSceneParts.h"
#include "content/Tuning.h"
#include "course/GroupsSpawner.h"
#include "gameplay/CameraFraming.h"
#include "gameplay/GameManager.h"
#include "platform/core/Camera.h"
#include "platform/core/Engine.h"
#include "platform/core/SceneObject.h"
#include "platform/render/Background.h"
#include "platform/render/Lighting.h"
#include "platform/render/ParticleSystem.h"

namespace game {

SceneCamera BuildCamera(qf::Engine& e) {
  const Tuning& t = Tuning::Get();
  qf::SceneObject& camera = e.CreateObject("Main Camera");
  camera.SetTag("MainCamera");
  camera.transform.SetPosition(t.course.cameraPosition);
  auto& cam = camera.AddComponent<qf::Camera>();
  cam.fieldOfView = t.course.cameraFieldOfView;
  cam.farClip = t.course.cameraFarClip;
  camera.AddComponent<CameraController>();
  // The same number as cam.fieldOfView, so the framing holds the tuned value even if the camera's
  // own is changed later.
  camera.AddComponent<CameraFraming>().courseFieldOfView = t.course.cameraFieldOfView;
  auto& background = camera.AddComponent<qf::Background>();
  background.gradient = true;
  background.color = t.colors.backgroundTop;
  background.bottomColor = t.colors.backgroundBottom;
  background.brightness = t.colors.backgroundBrightness;
  // The light that keeps walls, their openings and the background apart in any level colour.
  auto& lighting = camera.AddComponent<qf::Lighting>();
  const LightTuning& l = t.light;
  lighting.toLight = l.toLight;
  lighting.key = l.key;
  lighting.ambient = l.ambient;
  lighting.sky = l.sky;
  lighting.sheen = l.sheen;
  lighting.sheenFade = l.sheenFade;
  lighting.edge = l.edge;
  lighting.edgeWidth = l.edgeWidth;
  lighting.glint = l.glint;
  lighting.hazeNear = l.hazeNear;
  lighting.hazeFar = l.hazeFar;
  lighting.haze = l.haze;
  lighting.backgroundContrast = l.backgroundContrast;

  // The star field streams towards the camera from ahead of it.
  qf::SceneObject& starsObject = e.CreateObject("Stars", &camera);
  // A local position under the camera, so the field stays ahead of it as the camera moves.
  starsObject.transform.SetLocalPosition(t.course.starsPosition);
  auto& stars = starsObject.AddComponent<qf::ParticleSystem>();
  stars.boxSize = t.course.starsBoxSize;
  stars.startSpeed = t.course.starsStartSpeed;
  stars.emissionRate = t.course.starsEmissionRate;
  stars.startLifetime = t.course.starsStartLifetime;
  stars.startSize = t.course.starsStartSize;
  // The order must match SceneCamera's members: object, background, stars.
  return {&camera, &background, &stars};
}

GroupsSpawner& BuildCourse(qf::Engine& e, const qf::Template& group) {
  qf::SceneObject& spawnerObject = e.CreateObject("GroupsSpawner");
  auto& spawner = spawnerObject.AddComponent<GroupsSpawner>();
  // Only the address is kept, so the template must outlive the spawner.
  spawner.prefabWallsGroup = &group;
  spawner.distanceBetweenGroups = Tuning::Get().course.distanceBetweenGroups;
  // The function is handed over, not its result, so the size can be asked for at the time of use.
  spawner.viewSize = &GameManager::GetScreenSize;
  return spawner;
}

}  // namespace game
