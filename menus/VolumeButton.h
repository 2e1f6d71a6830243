#pragma once
// The sound-effects toggle on the settings screen. Its state lasts until the scene loads again:
// it starts on, and until the first click the effect objects keep the state the scene gives them.
// Switched off, the objects that carry the effect sources are inactive, so the effects are silent.
// It handles its button's clicks itself.

#include "platform/core/Component.h"
#include "platform/core/Handle.h"
#include "platform/core/Math.h"

namespace qf {
class Image;
class SceneObject;
}  // namespace qf

namespace game {

class VolumeButton : public qf::Component {
 public:
  qf::Color inActiveColor{0.5f, 0.5f, 0.5f, 1};
  qf::Ref<qf::SceneObject> audioGO;  // carries the effects source
  qf::Ref<qf::SceneObject> coinGO;   // carries the coin source

  void OnClick();
  void SetActive(bool active);
  bool GetActive() const { return active; }

 protected:
  void OnStart() override;

 private:
  qf::Ref<qf::Image> image;
  qf::Ref<qf::Image> lineImage;  // on the first child: the strike-through line
  bool active = true;
};

}  // namespace game
