#pragma once
// A line on the menu that tells the player when what they do will not be kept: the settings
// store has no file for this run, another tab of the browser game holds the storage, or writing
// to it fails for now. It shows while that lasts, and is gone while everything is kept.

#include <string>

#include "platform/core/Component.h"
#include "platform/core/Handle.h"
#include "platform/store/SettingsStore.h"

namespace qf {
class Text;
}  // namespace qf

namespace game {

class StoreNotice : public qf::Component {
 public:
  // The line's object, shown only while there is something to tell (an inactive object is not
  // stepped, so the component sits on another), and its label.
  qf::Ref<qf::SceneObject> line;
  qf::Ref<qf::Text> label;
  std::string thisRunText;
  std::string otherTabText;
  std::string failingText;

 protected:
  void OnUpdate() override;

 private:
  qf::SettingsStore::Keeping shown_ = qf::SettingsStore::Keeping::Kept;
};

}  // namespace game
