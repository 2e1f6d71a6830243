#pragma once
// A selectable item on the shape wheel: shows one shape as a preview of cubes, says what unlocks
// it and whether it may be chosen now; a locked item's preview is dimmed.

#include <limits>
#include <string>

#include "course/Shape.h"
#include "platform/core/Component.h"
#include "platform/core/Handle.h"
#include "platform/render/Material.h"

namespace qf {
class SceneObject;
}  // namespace qf

namespace game {

class Item : public qf::Component {
 public:
  qf::Ref<qf::SceneObject> cover;
  qf::MaterialRef activeMaterial;
  qf::MaterialRef InActiveMaterial;
  int index = 0;
  // For the kinds that open at a level (Item01, Item02), from the content data: the first level, as
  // the level bar numbers it, at which the item opens (never, until it is set), and its text.
  int unlockLevel = std::numeric_limits<int>::max();
  std::string levelCondition;

  virtual std::string Condition() const = 0;
  virtual bool Available() const = 0;

  // The shape of the item's own builder.
  const Shape* shape() const;

 protected:
  void OnStart() override { SetActive(Available()); }
  // Whether the stored level has reached `unlockLevel`.
  bool LevelReached() const;

 private:
  void SetActive(bool active);
};

class NormalItem : public Item {
 public:
  std::string Condition() const override { return "Normal Item"; }
  bool Available() const override { return true; }
};

class Item01 : public Item {
 public:
  std::string Condition() const override { return levelCondition; }
  bool Available() const override { return LevelReached(); }
};

class Item02 : public Item {
 public:
  std::string Condition() const override { return levelCondition; }
  bool Available() const override { return LevelReached(); }
};

class Item03 : public Item {
 public:
  std::string Condition() const override { return "Be In The First 20"; }
  bool Available() const override { return false; }
};

class Item04 : public Item {
 public:
  std::string Condition() const override { return "Be In The First 10"; }
  bool Available() const override { return false; }
};

}  // namespace game
