#pragma once
// What a designer tunes, read from content/data at start-up: the level table, the colours, the
// course's numbers, the shape wheel's items, the layout of every screen, and the game scene's
// light and effects. A file or a field that
// cannot be used is logged (naming the file and the field) and its built-in value is kept; the
// built-in values are the shipped files themselves, compiled in.

#include <array>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "gameplay/ImpactEffects.h"
#include "platform/core/Math.h"
#include "progression/Level.h"

namespace game {

// One entry of the layout: the usual rectangle and look, plus whatever else the entry carries.
// Its "wide" part, when it has one, says what differs on a wide (landscape) screen.
struct UiElement {
  qf::Vec2 anchor{0.5f, 0.5f};
  qf::Vec2 pivot{0.5f, 0.5f};
  qf::Vec2 position{};
  qf::Vec2 size{};
  bool hasColor = false;  // without one, a builder uses its own kind's colour
  qf::Color color{};
  std::string text;
  float fontSize = 0;
  bool bold = false;
  float cornerRadius = 0;

  // The entry's other fields; asking for one it lacks is a builder's mistake, logged.
  float Number(std::string_view key) const;
  qf::Vec2 Vector(std::string_view key) const;
  qf::Color ColorOf(std::string_view key) const;
  std::string Text(std::string_view key) const;

  std::string where;  // "layout.json Menu.Title", for the log
  nlohmann::json entry;

  // The entry as a wide screen has it: the wide part over the rest (itself when it has none).
  const UiElement& Wide() const { return wide ? *wide : *this; }
  bool HasWide() const { return wide != nullptr; }
  std::shared_ptr<const UiElement> wide;
};

struct SceneColors {
  qf::Color wall, player, lockedItem, button, label;
  qf::Color backgroundTop, backgroundBottom;
  float backgroundBrightness = 0;
};

struct CourseNumbers {
  float distanceBetweenGroups = 0;
  float groupLabelDistance = 0;  // Group::textDestroyDistance
  qf::Vec3 groupLabelPosition;
  float groupLabelFontSize = 0;
  qf::Color groupLabelColor;
  qf::Vec3 wallTrigger;
  qf::Vec3 avatarCollider;
  qf::Vec3 avatarSpin;
  int autoplayDelayFrames = 0;
  float secondsAfterRelodeGame = 0;
  float reviveSeconds = 0;
  float musicVolume = 0;
  float screenSlideSeconds = 0;
  qf::Vec3 cameraPosition;
  float cameraFieldOfView = 0;
  float cameraFarClip = 0;
  qf::Vec3 starsPosition;
  qf::Vec3 starsBoxSize;
  float starsStartSpeed = 0;
  float starsEmissionRate = 0;
  float starsStartLifetime = 0;
  float starsStartSize = 0;
};

// How the game scene's cubes are lit and its background kept below them (effects.json "light").
struct LightTuning {
  qf::Vec3 toLight;
  float key = 0, ambient = 0, sky = 0, sheen = 0, sheenFade = 0, edge = 0, edgeWidth = 0, glint = 0;
  float hazeNear = 0, hazeFar = 0, haze = 0;
  float backgroundContrast = 0;
};

struct SelectorItem {
  std::string shape;
  std::string item;  // the unlock rule's class: NormalItem, Item01 ... Item04
};

// A rule that opens its items at a level.
struct LevelRule {
  int unlockLevel = 0;  // the first level, as the level bar numbers it, at which it opens
  std::string condition;
};

struct SelectorData {
  qf::Vec3 position;
  float radius = 0;
  float offsetBetweenChild = 0;
  qf::Vec3 backdropPosition;
  qf::Vec3 backdropSize;
  std::map<std::string, LevelRule, std::less<>> levelRules;  // by rule: Item01, Item02
  std::vector<SelectorItem> items;
};

class Tuning {
 public:
  // Read from the content folder on first use.
  static const Tuning& Get();
  // Reads the content folder again (after QUADFIT_CONTENT_DIR changed, say); what Get returned
  // before is gone, so hold on to copies, not references, across it.
  static void Reload();
  // Reads `contentDir`/data; every problem is logged and leaves the built-in value in place.
  static Tuning Read(const std::string& contentDir);

  LevelTable levels;
  SceneColors colors;
  CourseNumbers course;
  SelectorData selector;
  LightTuning light;
  ImpactEffects::Tuning effects;

  // The layout entry `name` of `screen` ("Menu", "Leaderboard", "Logo", "Loading", "Game").
  const UiElement& Ui(std::string_view screen, std::string_view name) const;

 private:
  std::map<std::string, std::map<std::string, UiElement, std::less<>>, std::less<>> layout_;
};

}  // namespace game
