#include "content/GameScene.h"

#include <array>
#include <string>

#include "content/GameContent.h"
#include "content/GameMenu.h"
#include "content/LeaderboardScreen.h"
#include "content/UiBuild.h"
#include "course/GroupsSpawner.h"
#include "gameplay/AdsManager.h"
#include "gameplay/CameraController.h"
#include "gameplay/LosingManager.h"
#include "gameplay/Movement.h"
#include "menus/AudioManager.h"
#include "menus/MusicButton.h"
#include "menus/ScreenManager.h"
#include "menus/VolumeButton.h"
#include "platform/audio/AudioSource.h"
#include "menus/Tab.h"
#include "selection/CircularBar.h"
#include "menus/TabsAnimationManager.h"
#include "gameplay/ReviveCounter.h"
#include "gameplay/GameManager.h"
#include "gameplay/Player.h"
#include "gameplay/QuadrantControls.h"
#include "loading/Rotator.h"
#include "platform/core/Camera.h"
#include "platform/core/Engine.h"
#include "platform/core/SceneObject.h"
#include "platform/render/Background.h"
#include "platform/render/ParticleSystem.h"
#include "platform/ui/Animator.h"
#include "platform/ui/Button.h"
#include "platform/ui/Canvas.h"
#include "platform/ui/Image.h"
#include "platform/ui/RectTransform.h"
#include "platform/ui/Text.h"
#include "progression/LevelsBar.h"
#include "progression/LevelsManager.h"
#include "progression/ScoringManager.h"
#include "platform/ui/InputField.h"
#include "profile/DataInstaller.h"
#include "profile/PlayingData.h"
#include "profile/Table.h"

using qf::Color;
using qf::SceneObject;
using qf::Vec2;
using namespace ui_build;

namespace {

// The screen layout, in canvas units of the 1080 x 1920 reference.
constexpr float kButtonSize = 250;
constexpr float kButtonMargin = 60;
// The first level's colour; the level table gives the others.
constexpr Color kFirstColor{0.2f, 0.62f, 1, 1};

}  // namespace

void BuildGameScene(qf::Engine& e) {
  GameContent& content = GameContent::Get();

  SceneObject& camera = e.CreateObject("Main Camera");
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
  SceneObject& starsObject = e.CreateObject("Stars", &camera);
  starsObject.transform.SetLocalPosition({0, 0, 120});
  auto& stars = starsObject.AddComponent<qf::ParticleSystem>();
  stars.boxSize = {90, 140, 0};
  stars.startSpeed = 15;
  stars.emissionRate = 90;
  stars.startLifetime = 8;
  stars.startSize = 0.25f;

  SceneObject& spawnerObject = e.CreateObject("GroupsSpawner");
  auto& spawner = spawnerObject.AddComponent<GroupsSpawner>();
  spawner.prefabWallsGroup = &content.group;

  SceneObject& canvasObject = e.CreateObject("Canvas");
  canvasObject.AddComponent<qf::Canvas>();

  // The quadrant buttons sit in the lower corners, in the quadrant they steer to.
  // Shown once a run starts: in the menus they would only cover the menu.
  SceneObject& controls = e.CreateObject("Controls", &canvasObject);
  controls.AddComponent<qf::RectTransform>().Set({0, 0}, {1, 1}, {0, 0}, {0, 0});
  controls.SetActive(false);
  struct Quadrant {
    const char* name;
    const char* arrow;
    Vec2 anchor;
    Vec2 position;
  };
  const float up = kButtonMargin * 2 + kButtonSize;
  const Quadrant quadrants[4] = {
      {"LeftDown", "\u2199", {0, 0}, {kButtonMargin, kButtonMargin}},
      {"RightDown", "\u2198", {1, 0}, {-kButtonMargin, kButtonMargin}},
      {"LeftUp", "\u2196", {0, 0}, {kButtonMargin, up}},
      {"RightUp", "\u2197", {1, 0}, {-kButtonMargin, up}},
  };
  std::array<qf::Button*, 4> buttons{};
  for (int slot = 0; slot < 4; ++slot) {
    const Quadrant& q = quadrants[slot];
    buttons[slot] = &RoundButton(e, q.name, controls, q.anchor, q.anchor, q.position, {kButtonSize, kButtonSize},
                                 q.arrow, 130);
  }
  buttons[0]->AddClickHandler([] { if (auto* gm = GameManager::instance.Get()) gm->LeftDownPressed(); });
  buttons[1]->AddClickHandler([] { if (auto* gm = GameManager::instance.Get()) gm->RightDownPressed(); });
  buttons[2]->AddClickHandler([] { if (auto* gm = GameManager::instance.Get()) gm->LeftUpPressed(); });
  buttons[3]->AddClickHandler([] { if (auto* gm = GameManager::instance.Get()) gm->RightUpPressed(); });

  // The level bar along the top, shown when a run starts.
  SceneObject& barPanel = Widget(e, "LevelsBarPanel", canvasObject, {0.5f, 1}, {0.5f, 1}, {0, -70}, {900, 120});
  barPanel.SetActive(false);
  auto& barAnimator = barPanel.AddComponent<qf::Animator>();
  qf::Ref<SceneObject> barPanelRef(barPanel);
  barAnimator.AddTriggerHandler("Show", [barPanelRef] {
    if (SceneObject* p = barPanelRef.Get()) p->SetActive(true);
  });
  auto& bar = barPanel.AddComponent<LevelsBar>();
  SceneObject& track = Widget(e, "LevelsTrack", barPanel, {0.5f, 0.5f}, {0.5f, 0.5f}, {0, 0}, {620, 40});
  auto& trackImage = track.AddComponent<qf::Image>();
  trackImage.color = {1, 1, 1, 0.3f};
  trackImage.cornerRadius = 20;
  SceneObject& fill = e.CreateObject("LevelsFill", &track);
  fill.AddComponent<qf::RectTransform>().Set({0, 0}, {0, 1}, {0, 0}, {0, 0});
  auto& fillImage = fill.AddComponent<qf::Image>();
  fillImage.cornerRadius = 20;
  auto badge = [&](const char* name, const char* label, float x) -> std::pair<qf::Image*, qf::Text*> {
    SceneObject& b = Widget(e, name, barPanel, {0.5f, 0.5f}, {0.5f, 0.5f}, {x, 0}, {110, 110});
    auto& image = b.AddComponent<qf::Image>();
    image.cornerRadius = 55;
    qf::Text& text = Label(e, label, b, "1", 56, true);
    text.color = {1, 1, 1, 1};
    return {&image, &text};
  };
  auto [currentBadge, currentText] = badge("CurrentLevelBadge", "CurrentLevelText", -385);
  auto [nextBadge, nextText] = badge("NextLevelBadge", "NextLevelText", 385);
  bar.fillImage = &fillImage;
  bar.fillBackgeound = &trackImage;
  bar.currentLevelImage = currentBadge;
  bar.nextLevelImage = nextBadge;
  bar.currentLevelText = currentText;
  bar.nextLevelText = nextText;

  // The banner of a completed level.
  qf::Text& banner = Label(e, "LevelsText", Widget(e, "LevelsTextArea", canvasObject, {0.5f, 0.5f}, {0.5f, 0.5f},
                                                    {0, 300}, {1000, 200}),
                           "Level 2", 130, true);
  banner.Object().SetActive(false);

  Menu menu = BuildMenu(e, canvasObject, content);
  // Drawing order from here: the quadrant buttons above the tab bar (which slides away as a run
  // starts and must not take their presses), the dimming background and pop-ups above both.
  controls.SetParent(&canvasObject, false);
  menu.dim->Object().SetParent(&canvasObject, false);
  menu.registerRT->Object().SetParent(&canvasObject, false);
  LeaderboardScreen board = BuildLeaderboardScreen(e, canvasObject);

  // The revive offer: the run's score in a draining ring, an advert to go on, or skip.
  SceneObject& revive = Widget(e, "ReviveScreen", canvasObject, {0.5f, 0.5f}, {0.5f, 0.5f}, {0, 0}, {1080, 1920});
  auto& shade = revive.AddComponent<qf::Image>();
  shade.color = {0.02f, 0.02f, 0.06f, 0.72f};
  SceneObject& ring = Widget(e, "ReviveRing", revive, {0.5f, 0.5f}, {0.5f, 0.5f}, {0, 220}, {460, 460});
  auto& ringTrack = ring.AddComponent<qf::Image>();
  ringTrack.color = {1, 1, 1, 0.12f};
  ringTrack.cornerRadius = 230;
  SceneObject& ringFill = Widget(e, "ReviveCountdown", ring, {0.5f, 0.5f}, {0.5f, 0.5f}, {0, 0}, {460, 460});
  auto& countdownImage = ringFill.AddComponent<qf::Image>();
  countdownImage.color = {1, 0.45f, 0.35f, 0.9f};
  countdownImage.cornerRadius = 230;
  countdownImage.fillMethod = qf::Image::FillMethod::Radial;
  countdownImage.fillOrigin = 2;
  countdownImage.raycastTarget = false;
  SceneObject& inner = Widget(e, "ReviveInner", ring, {0.5f, 0.5f}, {0.5f, 0.5f}, {0, 0}, {380, 380});
  auto& innerImage = inner.AddComponent<qf::Image>();
  innerImage.color = {0.08f, 0.08f, 0.18f, 1};
  innerImage.cornerRadius = 190;
  innerImage.raycastTarget = false;
  qf::Text& reviveScore = Label(e, "ReviveScoreText", inner, "0", 150, true);
  reviveScore.color = {1, 1, 1, 1};
  qf::Text& reviveTitle = Label(e, "ReviveTitle", Widget(e, "ReviveTitleArea", revive, {0.5f, 0.5f}, {0.5f, 0.5f},
                                                          {0, 580}, {1000, 140}),
                                "CONTINUE?", 100, true);
  reviveTitle.color = {1, 1, 1, 1};
  qf::Button& watchAd = RoundButton(e, "WatchAd", revive, {0.5f, 0.5f}, {0.5f, 0.5f}, {0, -220}, {720, 170},
                                    "WATCH AD TO REVIVE", 54);
  watchAd.Object().GetComponent<qf::Image>()->color = {0.2f, 0.75f, 0.45f, 1};
  qf::Button& skip = RoundButton(e, "Skip", revive, {0.5f, 0.5f}, {0.5f, 0.5f}, {0, -430}, {400, 130}, "SKIP", 50);
  shade.color.a = 0;  // the dimming background does the darkening
  revive.transform.SetLocalScale({0, 0, 0});  // pops in on the first wrong wall

  SceneObject& controller = e.CreateObject("GameController");
  controller.SetTag("GameController");
  auto& gm = controller.AddComponent<GameManager>();
  gm.prefabPlayer = &content.avatar;
  gm.groupsSpawner = &spawner;
  gm.stars = &stars;
  gm.defaultShape = content.shapes.front().get();
  auto& scoring = controller.AddComponent<ScoringManager>();
  scoring.scoreText = menu.scoreText;
  scoring.bestScoreText = menu.bestScoreText;
  auto& losing = controller.AddComponent<LosingManager>();
  losing.secondsAfterRelodeGame = 2;
  losing.stars = &stars;
  losing.groupsSpawner = &spawner;
  losing.reviveScreen = revive.GetComponent<qf::RectTransform>();
  losing.reviveScoreText = &reviveScore;
  auto& levels = controller.AddComponent<LevelsManager>();
  levels.levelsBar = &bar;
  levels.backgroundImage = &background;
  levels.playerCubeMaterial = content.playerMaterial;
  levels.wallCubeMaterial = content.wallMaterial;
  levels.firstColor = kFirstColor;
  levels.levelsBarScreen = &barAnimator;
  levels.levelsText = &banner;
  spawner.levelsManager = &levels;
  auto& ads = controller.AddComponent<AdsManager>();
  auto& counter = revive.AddComponent<ReviveCounter>();
  counter.fillImage = &countdownImage;
  losing.reviveCounter = &counter;
  ads.reviveCounter = &counter;
  qf::Ref<ReviveCounter> counterRef(counter);
  qf::Ref<AdsManager> adsRef(ads);
  qf::Ref<LosingManager> losingRef(losing);
  watchAd.AddClickHandler([counterRef, adsRef] {
    if (ReviveCounter* c = counterRef.Get()) c->Pause();
    if (AdsManager* a = adsRef.Get()) a->ShowAd();
  });
  skip.AddClickHandler([losingRef] {
    if (LosingManager* l = losingRef.Get()) l->SkipButtonPressed();
  });
  auto& screens = controller.AddComponent<ScreenManager>();
  screens.screensRT = menu.screensRT;
  screens.registeringMenueRT = menu.registerRT;
  screens.tabsMenueRT = menu.tabsRT;
  screens.background = menu.dim;
  screens.screensAnimator = menu.animator;
  screens.playerMat = content.playerMaterial;
  screens.circularBar = menu.circularBar;

  // The player profile: the name from the registration and settings screens, and the board.
  auto& profile = controller.AddComponent<PlayingData>();
  auto& sample = controller.AddComponent<DataInstaller>();
  board.table->dataInstaller = &sample;
  gm.settingsInputField = menu.settingsName;
  qf::Ref<PlayingData> profileRef(profile);
  qf::Ref<ScreenManager> screensRef(screens);
  qf::Ref<qf::InputField> settingsNameRef(menu.settingsName);
  qf::Ref<qf::InputField> registerNameRef(menu.registerName);
  qf::Ref<qf::RectTransform> registerRef(menu.registerRT);
  qf::Ref<qf::RectTransform> boardRef(board.rt);
  qf::Ref<Table> tableRef(board.table);
  e.Find("SettingsSave")->GetComponent<qf::Button>()->AddClickHandler([profileRef, settingsNameRef] {
    PlayingData* p = profileRef.Get();
    qf::InputField* f = settingsNameRef.Get();
    if (p && f) p->SavePlayerName(*f);
  });
  e.Find("RegisterConfirm")->GetComponent<qf::Button>()->AddClickHandler([profileRef, registerNameRef, screensRef, registerRef] {
    PlayingData* p = profileRef.Get();
    qf::InputField* f = registerNameRef.Get();
    if (p && f) p->SavePlayerName(*f);
    if (ScreenManager* s = screensRef.Get()) {
      s->HideScreen(registerRef.Get());
      s->HideBackground();
    }
  });
  // Return in a name field does what its screen's button does.
  for (auto [field, buttonName] : {std::pair{menu.registerName, "RegisterConfirm"}, std::pair{menu.settingsName, "SettingsSave"}}) {
    qf::Ref<qf::Button> button(e.Find(buttonName)->GetComponent<qf::Button>());
    field->AddSubmitHandler([button](const std::string&) {
      if (qf::Button* b = button.Get(); b && b->IsLive()) b->Click();
    });
  }
  e.Find("LeaderboardButton")->GetComponent<qf::Button>()->AddClickHandler([screensRef, boardRef, tableRef] {
    if (ScreenManager* s = screensRef.Get()) {
      s->ShowBackground();
      s->ShowScreen(boardRef.Get());
    }
    if (Table* t = tableRef.Get()) t->GoToFirstPagePressed();
  });
  board.close->AddClickHandler([screensRef, boardRef] {
    if (ScreenManager* s = screensRef.Get()) {
      s->HideScreen(boardRef.Get());
      s->HideBackground();
    }
  });
  auto& highlight = controller.AddComponent<TabsAnimationManager>();
  highlight.highlightRT = menu.highlightRT;
  highlight.canvas = canvasObject.GetComponent<qf::Canvas>();
  gm.circularBar = menu.circularBar;
  menu.circularBar->playerMenueTab = menu.mainTab;

  // Music, effects and the pass sound, each on an object of its own so the toggles can silence
  // them by switching the object off.
  auto& audio = controller.AddComponent<AudioManager>();
  auto source = [&](const char* name, const char* sourceName) -> qf::AudioSource& {
    return e.CreateObject(name, &controller).AddComponent<qf::AudioSource>(sourceName);
  };
  qf::AudioSource& music = source("Music", "music");
  qf::AudioSource& effects = source("Sound", "sound");
  qf::AudioSource& coin = source("Coin", "coin");
  coin.SetClip(content.clips.Get("coin"));
  audio.music = &music;
  audio.sound = &effects;
  audio.coin = &coin;
  audio.levelsMusics = {content.clips.Get("tune0"), content.clips.Get("tune1"), content.clips.Get("tune2")};
  audio.closeClick = content.clips.Get("closeClick");
  audio.gameOverSound = content.clips.Get("gameOver");
  audio.menueSwitch = content.clips.Get("menueSwitch");
  audio.buttonClick = content.clips.Get("buttonClick");
  audio.finishLevelSound = content.clips.Get("levelFinished");
  audio.levelsManager = &levels;
  auto& musicToggle = menu.musicButton->AddComponent<MusicButton>();
  musicToggle.audioManager = &audio;
  musicToggle.musicGO = music.Object();
  auto& soundToggle = menu.volumeButton->AddComponent<VolumeButton>();
  soundToggle.audioManager = &audio;
  soundToggle.audioGO = effects.Object();
  soundToggle.coinGO = coin.Object();
  qf::Ref<AudioManager> audioRef(audio);
  for (const char* name : {"WatchAd", "Skip", "SettingsSave", "LeaderboardButton", "RegisterConfirm", "LeaderboardClose"}) {
    if (SceneObject* b = e.Find(name)) {
      b->GetComponent<qf::Button>()->AddClickHandler([audioRef] {
        if (AudioManager* a = audioRef.Get()) a->ButtonClicked();
      });
    }
  }

  auto& quadrantControls = controller.AddComponent<QuadrantControls>();
  for (int slot = 0; slot < 4; ++slot) quadrantControls.buttons[slot] = buttons[slot];
  quadrantControls.startTab = menu.mainTab;
  // The quadrant buttons show once a run is on.
  qf::Ref<SceneObject> controlsRef(controls);
  menu.mainTab->Object().GetComponent<qf::Button>()->AddClickHandler([controlsRef] {
    GameManager* gm = GameManager::instance.Get();
    bool flying = gm && gm->player && gm->player->Object().GetComponent<Movement>();
    if (SceneObject* c = controlsRef.Get(); c && flying) c->SetActive(true);
  });
}
