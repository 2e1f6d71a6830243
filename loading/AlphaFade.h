#pragma once
// A fade in, a hold and a fade out of every image and label on its object and below it, each
// scaled from the alpha it had at start-up. The logo scene's animation: the Logo component
// watches the alpha this drives.

#include <vector>

#include "platform/core/Component.h"
#include "platform/core/Handle.h"
#include "platform/core/Math.h"
#include "platform/ui/Image.h"
#include "platform/ui/Text.h"

namespace game {

class AlphaFade : public qf::Component {
 public:
  // The fade in begins at `fromAlpha`, not 0: a Logo on the same image would open the next
  // scene on the first frame if it started below its threshold.
  float fromAlpha = 0;
  float fadeInSeconds = 0.6f;
  float holdSeconds = 0.8f;
  float fadeOutSeconds = 0.6f;

  // The factor on the start-up alpha `seconds` after the start: eased in and out, 0 at the end.
  float AlphaAt(float seconds) const;

 protected:
  void OnStart() override;
  void OnUpdate() override;

 private:
  void Apply();

  struct Target {
    qf::Ref<qf::Image> image;
    qf::Ref<qf::Text> text;
    float alpha = 1;
  };
  std::vector<Target> targets_;
  float elapsed_ = 0;
};

}  // namespace game
