#pragma once
// The stand-in advert: a full-screen panel with a moving placeholder, the seconds left and a close
// control. It tells the advertising service how it ended.

#include "platform/core/Component.h"
#include "platform/core/Handle.h"

namespace qf {

class AdsService;
class Image;
class Text;

class AdScreen : public Component {
 public:
  AdsService* service = nullptr;
  Ref<Text> countdown;
  Ref<Image> placeholder;
  double seconds = 5;

  // Builds the panel on a canvas of its own, above everything else, in the current scene.
  static SceneObject& Open(Engine& engine, AdsService& service, double seconds);
  void Close();

 protected:
  void OnStart() override;

 private:
  FrameTask Play();
  bool closed_ = false;
};

}  // namespace qf
