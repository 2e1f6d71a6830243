#include "content/GameSceneParts.h"
#include "course/GroupsSpawner.h"
#include "gameplay/CameraController.h"
#include "gameplay/GameManager.h"
#include "platform/core/Camera.h"
#include "platform/core/Engine.h"
#include "platform/core/SceneObject.h"
#include "platform/render/Background.h"
#include "platform/render/ParticleSystem.h"

SceneCamera BuildCamera(qf::Engine& e) {
  qf::SceneObject& camera = e.CreateObject("Main Camera");
  camera.SetTag("MainCamera");
  camera.transform.SetPosition({0, 0, -20});
  auto& cam = camera.AddComponent<qf::Camera>();
  cam.fieldOfView = 60;
  cam.farClip = 400;
  camera.AddComponent<CameraController>();
  auto& background = camera.AddComponent<qf::Background>();
  background.gradient = true;
  background.color = {0.25f, 0.3f, 0.75f, 1};
  background.bottomColor = {0.55f, 0.2f, 0.9f, 1};
  background.brightness = 0.3f;

  // The star field streams towards the camera from ahead of it.
  qf::SceneObject& starsObject = e.CreateObject("Stars", &camera);
  starsObject.transform.SetLocalPosition({0, 0, 120});
  auto& stars = starsObject.AddComponent<qf::ParticleSystem>();
  stars.boxSize = {90, 140, 0};
  stars.startSpeed = 15;
  stars.emissionRate = 90;
  stars.startLifetime = 8;
  stars.startSize = 0.25f;
  return {&camera, &background, &stars};
}

GroupsSpawner& BuildCourse(qf::Engine& e, const qf::Template& group) {
  qf::SceneObject& spawnerObject = e.CreateObject("GroupsSpawner");
  auto& spawner = spawnerObject.AddComponent<GroupsSpawner>();
  spawner.prefabWallsGroup = &group;
  spawner.viewSize = &GameManager::GetScreenSize;
  spawner.gameOver = [] { return GameManager::gameOver; };
  return spawner;
}
