#pragma once
// The music toggle on the settings screen. Its state is the stored "musicAllowed": at start-up
// and on each click it shows it (white, or grey with a strike-through line), makes the music's
// object active or not, and plays or pauses the music. It handles its button's clicks itself.

#include "platform/core/Component.h"
#include "platform/core/Handle.h"
#include "platform/core/Math.h"

namespace qf {
class Image;
class SceneObject;
}  // namespace qf

namespace game {

class AudioManager;

class MusicButton : public qf::Component {
 public:
  qf::Ref<AudioManager> audioManager;
  qf::Color inActiveColor{0.5f, 0.5f, 0.5f, 1};
  // Active while music is on; it carries the music source, so switched-off music is silent.
  qf::Ref<qf::SceneObject> musicGO;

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
