#pragma once
// The names the game must keep as they are: scripts, traces, the scene content and the calls by
// method name rely on them. Code names them from here, never as a literal of its own.

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace game {

namespace names {

// Scenes, tags and the controller object.
inline constexpr std::string_view kGameScene = "Game";
inline constexpr std::string_view kControllerTag = "GameController";
inline constexpr std::string_view kWallTag = "Wall";

// The two calls that go by method name.
inline constexpr std::string_view kRestartGame = "RestartGame";
inline constexpr std::string_view kReviveCounterFinished = "ReviveCounterFinished";

// The trigger that shows the level bar's panel.
inline constexpr std::string_view kShowLevelsBar = "Show";

}  // namespace names

// The menu's three screens, in the tab bar's order.
enum class MenuScreen { Main, PlayerSelector, Settings };

inline constexpr std::array<MenuScreen, 3> kMenuScreens = {MenuScreen::Main, MenuScreen::PlayerSelector,
                                                           MenuScreen::Settings};

// A screen's name: its tab's object name and the trigger that switches to it.
constexpr std::string_view ScreenName(MenuScreen screen) {
  constexpr std::array<std::string_view, 3> kNames = {"MainMenue", "PlayerSelectorMenue", "SettingsMenue"};
  return kNames[static_cast<size_t>(screen)];
}

// The screen of a name; none for a name that is not one.
constexpr std::optional<MenuScreen> ScreenNamed(std::string_view name) {
  for (MenuScreen s : kMenuScreens) {
    if (ScreenName(s) == name) return s;
  }
  return std::nullopt;
}

}  // namespace game
