/*
 * Assembles the controller object of the game scene. BuildController runs the Add functions in
 * turn, and each puts components on the controller or on screen parts built earlier and wires them
 * together. The order matters: AddRun makes the GameManager the later steps take, and AddMenus
 * makes the ScreenManager that AddTabs and AddAudio look up on the controller. Click handlers
 * reach components through qf::Ref handles and test them before calling through them. The results
 * gather in a RunParts, which WireRun takes near the end.
 */
#include <cmath>
#include <string>
#include <utility>

#include "avatar/Movement.h"
#include "avatar/Player.h"
#include "content/AudioBuild.h"
#include "content/GameContent.h"
#include "content/GameSceneParts.h"
#include "content/RunWiring.h"
#include "content/Tuning.h"
#include "course/GroupsSpawner.h"
#include "gameplay/AdsManager.h"
#include "gameplay/CameraFraming.h"
#include "gameplay/CounterText.h"
#include "gameplay/GameManager.h"
#include "gameplay/ImpactEffects.h"
#include "gameplay/LosingManager.h"
#include "gameplay/PauseManager.h"
#include "gameplay/QuadrantControls.h"
#include "gameplay/ReviveCounter.h"
#include "gameplay/TapZones.h"
#include "menus/AudioManager.h"
#include "menus/BackToMain.h"
#include "menus/RegisterPopup.h"
#include "menus/ScreenManager.h"
#include "menus/SettingToggle.h"
#include "menus/Tab.h"
#include "menus/TabsAnimationManager.h"
#include "platform/app/HeadlessDriver.h"
#include "platform/app/Options.h"
#include "platform/core/Engine.h"
#include "platform/core/SceneObject.h"
#include "platform/input/Input.h"
#include "platform/render/Background.h"
#include "platform/render/ParticleSystem.h"
#include "platform/ui/Animator.h"
#include "platform/ui/Button.h"
#include "platform/ui/Canvas.h"
#include "platform/ui/Image.h"
#include "platform/ui/InputField.h"
#include "platform/ui/RectTransform.h"
#include "platform/ui/Text.h"
#include "profile/DailyEntry.h"
#include "profile/DataInstaller.h"
#include "profile/PlayingData.h"
#include "profile/RunViewer.h"
#include "profile/Table.h"
#include "progression/LevelsBar.h"
#include "progression/LevelsManager.h"
#include "progression/ScoringManager.h"
#include "run/Names.h"
#include "selection/CircularBar.h"

namespace game {

using qf::SceneObject;

namespace {

// The run: the controller itself, the score, losing and revival, levels and adverts.
RunParts AddRun(SceneObject& controller, const GameSceneParts& p) {
  GameContent& content = *p.content;
  auto& gm = controller.AddComponent<GameManager>();
  gm.prefabPlayer = &content.avatar;
  gm.groupsSpawner = p.spawner;
  gm.stars = p.camera.stars;
  // front() needs a list that is not empty. LoadShapes accepts none shorter than four, so the
  // default is the first shape in file order.
  gm.defaultShape = content.shapes.front().get();
  auto& scoring = controller.AddComponent<ScoringManager>();
  scoring.scoreText = p.menu.scoreText;
  scoring.bestScoreText = p.menu.bestScoreText;
  auto& losing = controller.AddComponent<LosingManager>();
  losing.secondsAfterRelodeGame = Tuning::Get().course.secondsAfterRelodeGame;
  losing.stars = p.camera.stars;
  losing.groupsSpawner = p.spawner;
  losing.reviveScreen = p.revive.object->GetComponent<qf::RectTransform>();
  losing.reviveScoreText = p.revive.score;
  auto& levels = controller.AddComponent<LevelsManager>();
  levels.levelsBar = p.hud.bar;
  levels.backgroundImage = p.camera.background;
  levels.playerCubeMaterial = content.playerMaterial;
  levels.wallCubeMaterial = content.wallMaterial;
  levels.table = Tuning::Get().levels;
  // Read back from the table assigned on the line before, so these two lines must keep their
  // order.
  levels.firstColor = levels.table.firstColor;
  levels.levelsBarScreen = p.hud.barAnimator;
  levels.levelsText = p.hud.banner;
  auto& ads = controller.AddComponent<AdsManager>();
  // The countdown sits on the revive screen's object, not on the controller, so it needs the
  // explicit link back. LosingManager and AdsManager share this one instance.
  auto& counter = p.revive.object->AddComponent<ReviveCounter>();
  counter.seconds = Tuning::Get().course.reviveSeconds;
  counter.fillImage = p.revive.countdown;
  counter.controller = controller;
  losing.reviveCounter = &counter;
  ads.reviveCounter = &counter;
  // The ring reads as the time left: whole seconds, rounded up, so it shows 5 at the start and
  // 1 in the last second.
  auto& secondsLeft = p.revive.object->AddComponent<CounterText>();
  secondsLeft.label = p.revive.seconds;
  qf::Ref<ReviveCounter> countdownRef(counter);
  secondsLeft.source = [countdownRef] {
    ReviveCounter* c = countdownRef.Get();
    // value() times seconds is the time left. Taking off 1e-4 before rounding up keeps float error
    // from showing a second too many: with 5 seconds, a product of 5.00001 becomes 4.99991 and
    // shows 5, where a plain ceil would give 6. At zero the result is still 0.
    return c ? static_cast<int>(std::ceil(c->value() * c->seconds - 1e-4f)) : 0;
  };
  auto& runScore = p.hud.runScore->Object().AddComponent<CounterText>();
  runScore.label = p.hud.runScore;
  // Captures gm.run as it stands now, so GameManager must have it set by this point, and a later
  // reassignment would not reach this label. The score itself is read afresh on each call.
  runScore.source = [run = gm.run] { return run->score; };
  qf::Ref<ReviveCounter> counterRef(counter);
  qf::Ref<AdsManager> adsRef(ads);
  qf::Ref<LosingManager> losingRef(losing);
  p.revive.watchAd->AddClickHandler([counterRef, adsRef] {
    // The pause comes before ShowAd, so the countdown is already held when AdsManager, which has
    // the same counter, starts its work.
    if (ReviveCounter* c = counterRef.Get()) c->Pause();
    if (AdsManager* a = adsRef.Get()) a->ShowAd();
  });
  p.revive.skip->AddClickHandler([losingRef] {
    if (LosingManager* l = losingRef.Get()) l->SkipButtonPressed();
  });
  // A partial set: BuildController adds the profile, audio, screens, framing and, for a drawn
  // game, the effects before WireRun takes it.
  RunParts parts;
  parts.gm = &gm;
  parts.scoring = &scoring;
  parts.levels = &levels;
  parts.spawner = p.spawner;
  parts.losing = &losing;
  parts.countdown = &counter;
  return parts;
}

// The screens' motions and the player profile: the name from the registration and settings
// screens, and the leaderboard.
PlayingData& AddMenus(SceneObject& controller, const GameSceneParts& p, GameManager& gm,
                      const qf::GameSettings& settings) {
  const Menu& menu = p.menu;
  auto& screens = controller.AddComponent<ScreenManager>();
  screens.screensRT = menu.screensRT;
  screens.registeringMenueRT = menu.registerRT;
  screens.registerPopup = menu.registerPopup;
  screens.tabsMenueRT = menu.tabsRT;
  screens.background = menu.dim;
  screens.playerMat = p.content->playerMaterial;
  screens.circularBar = menu.circularBar;
  // The flag is a static of GameManager, so its value outlasts the controller of the scene before.
  screens.gameRestarted = GameManager::gameRestarted;

  auto& profile = controller.AddComponent<PlayingData>();
  auto& sample = controller.AddComponent<DataInstaller>();
  p.board.table->dataInstaller = &sample;
  p.board.table->baseUrl = settings.leaderboardUrl;
  p.board.viewer->baseUrl = settings.leaderboardUrl;
  gm.settingsInputField = menu.settingsName;
  qf::Ref<GameManager> gmRef(gm);
  profile.nameSaved = [gmRef] {
    if (GameManager* g = gmRef.Get()) g->UpdateSettingsInputField();
  };
  qf::Ref<PlayingData> profileRef(profile);
  qf::Ref<ScreenManager> screensRef(screens);
  qf::Ref<qf::InputField> settingsNameRef(menu.settingsName);
  qf::Ref<qf::InputField> registerNameRef(menu.registerName);
  qf::Ref<qf::RectTransform> registerRef(menu.registerRT);
  qf::Ref<qf::RectTransform> boardRef(p.board.rt);
  qf::Ref<Table> tableRef(p.board.table);
  // A blank name is refused (the button says so) and the caret goes back into the field for one.
  menu.settingsSave->AddClickHandler([profileRef, settingsNameRef] {
    PlayingData* pd = profileRef.Get();
    qf::InputField* f = settingsNameRef.Get();
    // The save happens inside the condition, and only when both references resolve. Focus runs
    // only when SavePlayerName returns false.
    if (pd && f && !pd->SavePlayerName(*f)) f->Focus();
  });
  menu.registerConfirm->AddClickHandler([profileRef, registerNameRef, screensRef, registerRef] {
    PlayingData* pd = profileRef.Get();
    qf::InputField* f = registerNameRef.Get();
    if (pd && f && !pd->SavePlayerName(*f)) {
      f->Focus();  // the pop-up stays up until it has a name or is closed
      return;
    }
    // Reached after a successful save, and also when the profile or the field is gone, because the
    // test above is then false. The pop-up closes in either case.
    if (ScreenManager* s = screensRef.Get()) s->HidePopUp(registerRef.Get());
  });
  // Return in a name field does what its screen's button does.
  for (auto [field, saveButton] :
       {std::pair{menu.registerName, menu.registerConfirm}, std::pair{menu.settingsName, menu.settingsSave}}) {
    qf::Ref<qf::Button> button(saveButton);
    field->AddSubmitHandler([button](const std::string&) {
      // Going through Click() instead of saving directly gives the key the button's whole
      // behaviour, including the click sound that AddAudio attaches later. A button that is not
      // live is left alone.
      if (qf::Button* b = button.Get(); b && b->IsLive()) b->Click();
    });
  }
  // The daily course's line on the main screen, and today's board in the leaderboard pop-up.
  auto& daily = menu.dailyBestText->Object().AddComponent<DailyEntry>();
  const UiElement& bestLook = Tuning::Get().Ui("Menu", "DailyBestText");
  daily.bestText = menu.dailyBestText;
  daily.countdownText = menu.dailyCountdownText;
  daily.dateAtStart = settings.dateAtStart;
  daily.baseUrl = settings.leaderboardUrl;
  daily.bestFormat = bestLook.Text("bestText");
  daily.rankFormat = bestLook.Text("rankText");
  daily.countdownFormat = Tuning::Get().Ui("Menu", "DailyCountdownText").Text("countdownText");
  qf::Ref<DailyEntry> dailyRef(daily);
  qf::Ref<qf::Text> titleRef(p.board.title);
  const UiElement& titleLook = Tuning::Get().Ui("Leaderboard", "LeaderboardTitle");
  // Shared by the daily and the main leaderboard buttons; `today` picks the day, the title and
  // whether the period tabs show. All three are set on every opening, because one table and one
  // title serve both boards and would otherwise keep the state of the last one opened. The two
  // titles are captured as copies, so the lambda does not depend on titleLook.
  auto openBoard = [screensRef, boardRef, tableRef, titleRef, dailyRef, mainTitle = titleLook.text,
                    dailyTitle = titleLook.Text("dailyText")](bool today) {
    DailyEntry* entry = dailyRef.Get();
    if (Table* t = tableRef.Get()) {
      // The day is empty for the main board, and also when the daily entry is gone, whatever
      // `today` says.
      t->day = today && entry ? entry->Today() : std::string();
      // The daily course has one board a day: the period tabs are the main board's.
      for (auto& [period, tab] : t->periodTabs) {
        if (qf::Button* b = tab.Get()) b->Object().SetActive(!today);
      }
    }
    if (qf::Text* title = titleRef.Get()) title->SetText(today ? dailyTitle : mainTitle);
    if (ScreenManager* s = screensRef.Get()) s->ShowPopUp(boardRef.Get());
    // Runs last, once the day is set and the pop-up is shown. The reference is resolved again
    // because ShowPopUp has run in between.
    if (Table* t = tableRef.Get()) t->OpenOnPlayer();
  };
  menu.dailyBoardButton->AddClickHandler([openBoard] { openBoard(true); });
  menu.dailyButton->AddClickHandler([gmRef, dailyRef] {
    GameManager* g = gmRef.Get();
    DailyEntry* entry = dailyRef.Get();
    if (!g || !entry) return;
    g->tabClicked = true;
    g->StartDaily(entry->Today());
    // Asked only after StartDaily has returned, so a request that started no run does not ask for
    // full screen.
    if (g->RunStarted()) qf::Input::AskFullScreen();
  });
  menu.leaderboardButton->AddClickHandler([openBoard] { openBoard(false); });
  p.board.close->AddClickHandler([screensRef, boardRef] {
    if (ScreenManager* s = screensRef.Get()) s->HidePopUp(boardRef.Get());
  });
  return profile;
}

// The tab bar and the shape selector hand their requests up to the controller.
void AddTabs(SceneObject& controller, const GameSceneParts& p, GameManager& gm) {
  const Menu& menu = p.menu;
  auto& highlight = controller.AddComponent<TabsAnimationManager>();
  highlight.highlightRT = menu.highlightRT;
  highlight.canvas = p.canvas->GetComponent<qf::Canvas>();
  // The highlight under the active tab is one tab of the tab bar wide.
  highlight.tabWidth = menu.tabWidth;
  highlight.tabCount = menu.tabCount;
  gm.circularBar = menu.circularBar;
  menu.circularBar->playerMenueTab = menu.mainTab;
  qf::Ref<GameManager> gmRef(gm);
  auto* screens = controller.GetComponent<ScreenManager>();
  menu.backToMain->screenManager = screens;
  for (Tab* tab : menu.tabs) {
    tab->circularBar = menu.circularBar;
    tab->screenManager = screens;
    tab->highlight = &highlight;
    // Every tab carries the same callback, so a tap that wants a run needs no link to GameManager.
    // As with the daily button, tabClicked is set before the start and full screen waits for
    // RunStarted.
    tab->runRequested = [gmRef] {
      if (GameManager* g = gmRef.Get()) {
        g->tabClicked = true;
        g->StartGame();
        if (g->RunStarted()) qf::Input::AskFullScreen();
      }
    };
  }
  menu.circularBar->itemSelected = [gmRef] {
    if (GameManager* g = gmRef.Get()) g->OnSelectItem();
  };
}

// The sound, its toggles on the settings screen, and a click for the pop-ups' buttons.
AudioManager& AddAudio(qf::Engine& e, SceneObject& controller, const GameSceneParts& p) {
  AudioManager& audio = BuildAudio(e, controller, p.content->clips);
  BuildSoundToggles(audio, *p.menu.musicButton, *p.menu.volumeButton);
  qf::Ref<AudioManager> audioRef(audio);
  // Each of these buttons already has its working handler from AddRun or AddMenus, and this adds a
  // second one for the sound alone. A new pop-up button stays without a click until it is added to
  // this list.
  for (qf::Button* b : {p.revive.watchAd, p.revive.skip, p.menu.settingsSave, p.menu.leaderboardButton,
                        p.menu.registerConfirm, p.board.close, p.menu.dailyBoardButton}) {
    b->AddClickHandler([audioRef] {
      if (AudioManager* a = audioRef.Get()) a->ButtonClicked();
    });
  }
  // Closing the registration pop-up clicks and pops it out over the fading background.
  qf::Ref<ScreenManager> screensRef(controller.GetComponent<ScreenManager>());
  qf::Ref<qf::RectTransform> registerRef(p.menu.registerRT);
  // This path has to do both the click and the hiding. The confirm button does not need it: its
  // own handler calls HidePopUp, and its click comes from the loop above.
  p.menu.registerPopup->hide = [audioRef, screensRef, registerRef] {
    if (AudioManager* a = audioRef.Get()) a->ButtonClicked();
    if (ScreenManager* s = screensRef.Get()) s->HidePopUp(registerRef.Get());
  };
  return audio;
}

// The quadrant buttons steer through the controller; the keyboard and the bot press them too.
void AddControls(SceneObject& controller, const GameSceneParts& p, GameManager& gm, const qf::GameSettings& settings) {
  qf::Ref<GameManager> gmRef(gm);
  using Press = void (GameManager::*)();
  // The order is left-down, right-down, left-up, right-up. p.hud.quadrants must follow it, since
  // the loop below pairs the two by index: slot 2 calls LeftUpPressed.
  const Press presses[4] = {&GameManager::LeftDownPressed, &GameManager::RightDownPressed, &GameManager::LeftUpPressed,
                            &GameManager::RightUpPressed};
  for (int slot = 0; slot < 4; ++slot) {
    p.hud.quadrants[slot]->AddClickHandler([gmRef, press = presses[slot]] {
      if (GameManager* g = gmRef.Get()) (g->*press)();
    });
  }
  auto& quadrantControls = controller.AddComponent<QuadrantControls>();
  quadrantControls.autoplayDelayFrames = Tuning::Get().course.autoplayDelayFrames;
  for (int slot = 0; slot < 4; ++slot) quadrantControls.buttons[slot] = p.hud.quadrants[slot];
  quadrantControls.startTab = p.menu.mainTab;
  quadrantControls.autoplay = settings.autoplay;
  quadrantControls.autoplayStartsRuns = settings.autoplayStartsRuns;
  quadrantControls.gameManager = gm;
  quadrantControls.groupsSpawner = p.spawner;
  // Or the screen's quarters, as the settings have it.
  auto& zones = controller.AddComponent<TapZones>();
  for (int slot = 0; slot < 4; ++slot) zones.buttons[slot] = p.hud.quadrants[slot];
  // Applies the stored choice while the scene is being built, after the buttons are in place.
  // Later switches arrive through the toggle's `changed` callback below.
  zones.SetOn(SettingToggle::Stored(TapZones::kStoreKey));
  qf::Ref<TapZones> zonesRef(zones);
  auto& zonesToggle = p.menu.tapZonesButton->AddComponent<SettingToggle>();
  zonesToggle.key = TapZones::kStoreKey;
  zonesToggle.changed = [zonesRef](bool on) {
    if (TapZones* z = zonesRef.Get()) z->SetOn(on);
  };
  // The effects read the setting as they play: nothing more to tell.
  auto& motionToggle = p.menu.motionButton->AddComponent<SettingToggle>();
  motionToggle.key = ImpactEffects::kReduceMotionKey;
  // The key records reduced motion while the button stands for motion itself, so a stored setting
  // has to read as off here. The tap zones toggle leaves this field at its default.
  motionToggle.storedMeansOn = false;
  // The script's `autoplay on|off` reaches the bot of the current scene, and the next scene's
  // through the options it is built from.
  qf::Ref<QuadrantControls> controlsOfScene(quadrantControls);
  // Each controller that is built replaces this hook with one for its own bot. If that bot is
  // gone, the reference gives null and only the options change.
  qf::ScriptHooks::Current().autoplay = [controlsOfScene](bool on) {
    if (QuadrantControls* controls = controlsOfScene.Get()) controls->autoplay = on;
    // The current options are copied, changed in one field and stored back, so the other options
    // keep their values.
    qf::Options options = qf::Options::Current();
    options.autoplay = on;
    qf::Options::SetCurrent(options);
  };
  // The quadrant buttons show once a run is on.
  qf::Ref<SceneObject> controlsRef(*p.hud.controls);
  p.menu.mainTab->Object().GetComponent<qf::Button>()->AddClickHandler([gmRef, controlsRef] {
    GameManager* g = gmRef.Get();
    // A run counts as on when the manager has a player whose object carries a Movement. A press of
    // the main tab that finds neither leaves the controls as they were.
    bool flying = g && g->player && g->player->Object().GetComponent<Movement>();
    if (SceneObject* c = controlsRef.Get(); c && flying) c->SetActive(true);
  });
}

// Pausing a run: built last, so the pause screen lies above every other screen.
void AddPause(qf::Engine& e, SceneObject& controller, const GameSceneParts& p) {
  PauseScreen screen = BuildPauseScreen(e, *p.canvas);
  auto& pause = controller.AddComponent<PauseManager>();
  pause.pauseScreen = screen.object;
  pause.scoreText = screen.score;
  pause.countScreen = screen.countObject;
  pause.countText = screen.count;
  pause.countSeconds = screen.countSeconds;
  qf::Ref<PauseManager> pauseRef(pause);
  screen.resume->AddClickHandler([pauseRef] {
    if (PauseManager* m = pauseRef.Get()) m->Resume("button");
  });
}
}  // namespace

GameManager& BuildController(qf::Engine& e, const GameSceneParts& parts, const qf::GameSettings& settings) {
  SceneObject& controller = e.CreateObject(std::string(names::kControllerTag));
  // Name and tag are the same constant, so both have to be changed together if the controller is
  // to be found by either.
  controller.SetTag(std::string(names::kControllerTag));
  RunParts run = AddRun(controller, parts);
  run.profile = &AddMenus(controller, parts, *run.gm, settings);
  AddTabs(controller, parts, *run.gm);
  run.audio = &AddAudio(e, controller, parts);
  AddControls(controller, parts, *run.gm, settings);
  AddPause(e, controller, parts);
  run.screens = parts.menu.screens;
  run.framing = parts.camera.object->GetComponent<CameraFraming>();
  // Without drawing no ImpactEffects is added, and run.effects keeps the value RunParts starts
  // with.
  if (settings.drawn) run.effects = &BuildEffects(controller, parts);
  // Takes the parts as they stand, so each field it needs has to be filled above. Only the
  // framing's canvas and clearances are set afterwards.
  WireRun(run, run.gm->run);
  // The camera frames the course clear of the HUD, measured in the canvas's units.
  if (CameraFraming* framing = run.framing) {
    // BuildCamera already gave the framing its field of view. These values come later because they
    // belong to the canvas and the HUD, which are separate parts of the scene.
    framing->canvas = parts.canvas->GetComponent<qf::Canvas>();
    framing->clearTop = parts.hud.clearTop;
    framing->clearBottom = parts.hud.clearBottom;
    framing->clearSide = parts.hud.clearSide;
  }
  return *run.gm;
}

}  // namespace game
