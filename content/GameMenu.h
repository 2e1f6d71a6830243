#pragma once
// The menu layer of the game scene: the three screens with their tab bar and highlight, the
// dimming background, the registration pop-up and the 3D shape wheel.

namespace qf {
class Button;
class Engine;
class Image;
class InputField;
class RectTransform;
class SceneObject;
class Text;
}  // namespace qf

namespace game {

class BackToMain;
class CircularBar;
class MenuScreens;
class Item;
class RegisterPopup;
class Tab;
struct GameContent;
struct SelectorItem;

struct Menu {
  qf::RectTransform* screensRT = nullptr;
  qf::RectTransform* tabsRT = nullptr;
  qf::RectTransform* highlightRT = nullptr;
  qf::RectTransform* registerRT = nullptr;
  qf::Image* dim = nullptr;
  MenuScreens* screens = nullptr;
  BackToMain* backToMain =
      nullptr;  // Escape from the selector or the settings  // switches the screens as the tabs choose them
  CircularBar* circularBar = nullptr;
  Tab* mainTab = nullptr;
  Tab* tabs[3] = {};  // the tab bar, left to right; the first is the main tab
  float tabWidth = 0;  // one tab's share of the canvas width, for the highlight under it
  int tabCount = 0;
  qf::Text* scoreText = nullptr;
  qf::Text* bestScoreText = nullptr;
  qf::InputField* settingsName = nullptr;
  qf::InputField* registerName = nullptr;
  qf::SceneObject* musicButton = nullptr;
  qf::SceneObject* volumeButton = nullptr;
  qf::SceneObject* tapZonesButton = nullptr;
  qf::SceneObject* motionButton = nullptr;  // off: reduce motion
  qf::Button* leaderboardButton = nullptr;
  // The daily course: its start, today's board, and the line of the player's best and rank and
  // the countdown to the next course.
  qf::Button* dailyButton = nullptr;
  qf::Button* dailyBoardButton = nullptr;
  qf::Text* dailyBestText = nullptr;
  qf::Text* dailyCountdownText = nullptr;
  qf::Button* settingsSave = nullptr;
  qf::Button* registerConfirm = nullptr;
  RegisterPopup* registerPopup = nullptr;
};

Menu BuildMenu(qf::Engine& e, qf::SceneObject& canvas, GameContent& content);
// The item of a wheel entry on `o`, of the entry's rule, with its level and text when the rule has one.
Item& AddSelectorItem(qf::SceneObject& o, const SelectorItem& entry);

}  // namespace game
