#pragma once
// What draw-time effects add to one picture, leaving the scene as it is: a nudge of the camera,
// a glint on the cubes, glowing cells, star trails, and user-interface items under and over the
// UI. The renderer fills one afresh for each frame it draws, from every live FrameLookSource; a
// run that draws nothing (headless) never asks for one.

#include <vector>

#include "platform/core/Component.h"
#include "platform/core/Math.h"
#include "platform/ui/UiDrawList.h"

namespace qf {

struct FrameLook {
  // A unit cube of light, added to what lies behind it, unlit and unshaded.
  struct Glow {
    Affine world;
    Color color;  // alpha scales the light
  };

  Vec3 cameraOffset;     // world units, added to the main camera's position for this picture only
  float cameraRoll = 0;  // degrees about the view axis, for this picture only
  float glint = 0;       // added to the lighting's glint: cubes catching the light
  float starTrail = 0;   // seconds of travel each star trails behind it
  std::vector<Glow> glows;
  UiDrawList belowUi;  // over the 3D view, under the user interface
  UiDrawList aboveUi;  // over everything

  // Back to no effect, keeping the lists' storage.
  void Clear();
};

// A component that adds to each drawn picture. It reads the scene and never changes it: a run
// gives the same trace whether or not anything is drawn.
class FrameLookSource : public Component {
 public:
  FrameLookSource();
  ~FrameLookSource() override;

  virtual void AddTo(FrameLook& look) = 0;

  // Every one that exists, in creation order (a removal moves the last one into its place).
  static const std::vector<FrameLookSource*>& All();

 private:
  size_t registryIndex_ = 0;
};

}  // namespace qf
