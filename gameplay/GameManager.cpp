/*
 * Carries the game scene from its menu into a run. OnCreate gathers the components it works with,
 * then spawns the avatar and hands it to the spawner, the selection bar and the camera. While the
 * menu is up, frame tasks slide the avatar away and back around the shape selector. StartGame
 * marks the shared run state, gives the avatar its Movement, has the first wall spawned and
 * announces the run. From then on steering gets through and the stars keep pace with the avatar.
 */
#include "gameplay/GameManager.h"

#include "avatar/CameraController.h"
#include "avatar/Movement.h"
#include "avatar/Player.h"
#include "course/Group.h"
#include "course/GroupsSpawner.h"
#include "gameplay/CameraFraming.h"
#include "loading/Rotator.h"
#include "menus/AudioManager.h"
#include "menus/ScreenManager.h"
#include "platform/app/Watching.h"
#include "platform/core/Camera.h"
#include "platform/core/Engine.h"
#include "platform/core/ProcessState.h"
#include "platform/core/SceneObject.h"
#include "platform/core/Trace.h"
#include "platform/render/ParticleSystem.h"
#include "platform/store/SettingsStore.h"
#include "platform/ui/InputField.h"
#include "profile/DailyCourse.h"
#include "profile/PlayingData.h"
#include "progression/LevelsManager.h"
#include "progression/ScoringManager.h"
#include "run/RunEvents.h"
#include "selection/CircularBar.h"
#include "selection/Item.h"

namespace game {

namespace {
// The constant exists for its initialiser, which registers the callback before any scene is
// created.
const bool reset = qf::ProcessState::OnReset([] {
  GameManager::instance.Reset();
  GameManager::gameRestarted = false;
  GameManager::gameIsRunning = false;
  GameManager::gameOver = false;
});
}  // namespace

int GameManager::GameOpenTimes() { return qf::SettingsStore::Current().GetInt("OpenTimes"); }
void GameManager::SetGameOpenTimes(int times) { qf::SettingsStore::Current().SetInt("OpenTimes", times); }

void GameManager::OnCreate() {
  (void)reset;
  instance = this;
  gameOver = false;
  // The game coming back from a replay the player watched is no new opening.
  if (!qf::Watching::Returning()) SetGameOpenTimes(GameOpenTimes() + 1);
  if (qf::Camera* camera = GetEngine().MainCamera()) {
    cameraController = camera->Object().GetComponent<CameraController>();
  }
  scoringManager = Object().GetComponent<ScoringManager>();
  levelsManager = Object().GetComponent<LevelsManager>();
  screenManager = Object().GetComponent<ScreenManager>();
  // Has to come after the camera lookup: Generate gives the new avatar to cameraController as its
  // target.
  Generate();
  UpdateSettingsInputField();
}

void GameManager::Generate() {
  if (!prefabPlayer) return;
  // The avatar takes the selected shape when it is created, so it is set in the copy spawned.
  const qf::Template& base = *prefabPlayer;
  const Shape* shape = SelectedShape();
  qf::Template withShape{base.name, [&base, shape](qf::SceneObject& o) {
                           // The prefab's own build runs first, since it is what may add the
                           // Player that takes the shape.
                           if (base.build) base.build(o);
                           if (auto* p = o.GetComponent<Player>()) p->shape = shape;
                         }};
  qf::SceneObject& avatar = GetEngine().Spawn(withShape);
  player = avatar.GetComponent<Player>();
  if (Player* p = player.Get()) p->groupsSpawner = groupsSpawner;
  if (GroupsSpawner* spawner = groupsSpawner.Get()) spawner->avatar = avatar;
  if (CircularBar* bar = circularBar.Get()) bar->player = player;
  if (CameraController* cam = cameraController.Get()) cam->target = avatar;
}

// Falls back to defaultShape in three cases: no bar, no selected item, or an item without a shape.
const Shape* GameManager::SelectedShape() const {
  CircularBar* bar = circularBar.Get();
  Item* item = bar ? bar->SelectedItem() : nullptr;
  return item && item->shape() ? item->shape() : defaultShape;
}

void GameManager::OnSelectItem() {
  if (ScreenManager* s = screenManager.Get()) s->HideCircularBar();
  ShowPlayer();
  if (Player* p = player.Get()) p->ChangeShapeTo(SelectedShape());
}

void GameManager::UpdateSettingsInputField() {
  if (qf::InputField* field = settingsInputField.Get()) field->SetText(PlayingData::PlayerName());
}

void GameManager::StartGame() {
  ScreenManager* screens = screenManager.Get();
  // Either ready screens or tabClicked is enough to start; with neither, the call does nothing.
  if (!(screens && screens->ScreensReady()) && !tabClicked) return;
  Player* p = player.Get();
  if (!p || run->started) return;
  run->started = true;
  run->running = true;
  qf::SceneObject& avatar = p->Object();
  // The avatar enters the run without its Rotator and at zero rotation, whatever angle it had in
  // the menu.
  GetEngine().Destroy(avatar.GetComponent<Rotator>());
  avatar.transform.SetEulerAngles({0, 0, 0});
  avatar.AddComponent<Movement>().levelsManager = levelsManager;
  GroupsSpawner* spawner = groupsSpawner.Get();
  // The seed must be set before SpawnWall(0), or the first spawn would not draw on the day's
  // course.
  if (spawner && !run->daily.empty()) spawner->UseCourseSeed(qf::leaderboard::DaySeed(run->daily));
  if (spawner) spawner->SpawnWall(0);
  StartTask(SetPlayerPos());
  if (auto* audio = Object().GetComponent<AudioManager>()) audio->PlayNewLevelMusic();
  if (screens) screens->Hide();
  gameIsRunning = true;
  if (LevelsManager* levels = levelsManager.Get()) levels->OnStartPlaying();
  const int level = run->levelIndex;
  if (run->daily.empty()) {
    qf::Trace::Emit("run_start", {{"level_index", level}});
  } else {
    qf::Trace::Emit(
        "run_start",
        {{"level_index", level}, {"daily", run->daily}, {"course_seed", qf::leaderboard::DaySeed(run->daily)}});
  }
  qf::Emit(game::RunStarted{level});  // the event, not the query
}

void GameManager::StartDaily(const std::string& day) {
  if (run->started || !qf::leaderboard::DayNumber(day)) return;
  // Stored before StartGame, which reads it for the course seed and the trace. If StartGame turns
  // the start down, the day is cleared again so that a later ordinary run is not taken for a daily
  // one.
  run->daily = day;
  StartGame();
  if (!run->started) run->daily.clear();
}

void GameManager::TracePass(int num) const {
  // Built once and refilled: a fresh object would go to the heap with every wall passed.
  static qf::Trace::Fields fields = {{"num", 0}, {"score", 0}};
  fields["num"] = num;
  fields["score"] = run->score;
  qf::Trace::Emit("pass", fields);
}

// Gives the avatar its first target from the current group's direction. Spawner and player are
// looked up after the wait, as either may be gone by the end of the frame.
qf::FrameTask GameManager::SetPlayerPos() {
  co_await qf::EndOfFrame();
  GroupsSpawner* spawner = groupsSpawner.Get();
  qf::Vec2Int d = Group::GetTrueShapeDirection(spawner ? spawner->currentGroup() : nullptr);
  if (Player* p = player.Get()) p->SetTargetPos({static_cast<float>(d.x), static_cast<float>(d.y)});
}

void GameManager::OnUpdate() {
  Player* p = player.Get();
  Movement* movement = p ? p->Object().GetComponent<Movement>() : nullptr;
  // Movement is added by StartGame, so in the menu the stars keep their own speed. In a run they
  // get 0.6 of the avatar's: at speed 20 they start at 12.
  if (movement && stars) stars->SetStartSpeed(0.6f * movement->speed());
}

void GameManager::Steer(qf::Vec2 direction) {
  // A paused run stands still, down to the steering (the quadrant buttons still take presses).
  if (!gameIsRunning || GetEngine().Paused()) return;
  if (Player* p = player.Get()) p->SetTargetPos(direction);
}

void GameManager::LeftUpPressed() { Steer({-1, 1}); }
void GameManager::RightUpPressed() { Steer({1, 1}); }
void GameManager::LeftDownPressed() { Steer({-1, -1}); }
void GameManager::RightDownPressed() { Steer({1, -1}); }

void GameManager::ShowPlayer() {
  if (!player) return;
  StartTask(MovePlayer(-50, false));
}

void GameManager::OnScreenChosen(MenuScreen screen, bool wheelShown) {
  if (screen == MenuScreen::PlayerSelector) {
    if (ScreenManager* s = screenManager.Get()) s->ShowCircularBar();
    HidePlayer();
    return;
  }
  Player* p = player.Get();
  if (!p || wheelShown) return;
  // An avatar at 0.5 or lower counts as already down, so moving between other screens starts no
  // new descent.
  if (p->GetTransform().Position().y > 0.5f) ShowPlayer();
}

void GameManager::HidePlayer() {
  if (!player) return;
  StartTask(MovePlayer(50, true));
}

// Slides the avatar vertically by velocity times the fixed step until the next position would pass
// the limit; that last step is not taken. With a fixed step of 0.02 s, a velocity of 50 moves it 1
// unit a step: a climb from 0 ends at 20, because 21 is over the limit.
qf::FrameTask GameManager::MovePlayer(float velocity, bool up) {
  co_await qf::NextFixedStep();
  for (;;) {
    // Resolved anew on each step, because the avatar can be destroyed while the task waits; the
    // task then ends.
    Player* p = player.Get();
    if (!p) co_return;
    qf::Transform& t = p->GetTransform();
    qf::Vec3 pos = t.Position();
    float y = pos.y + velocity * GetEngine().FixedDeltaTime();
    if (up ? y > 20 : y <= 0) co_return;
    t.SetPosition({pos.x, y, pos.z});
    co_await qf::NextFixedStep();
  }
}

qf::Vec2 GameManager::GetScreenSize() { return CameraFraming::CourseViewSize(); }

}  // namespace game
