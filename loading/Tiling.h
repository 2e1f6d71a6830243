#pragma once
// Records the lightmap index and scale-offset of the renderer on its own object, so that a
// LightMapScript can gather them into its record.

#include "platform/core/Component.h"
#include "platform/render/MeshRenderer.h"

namespace game {

class Tiling : public qf::Component {
 public:
  int LightMapIndexNumber = 0;
  qf::LightmapScaleOffset LightMapOffset;

  // What an editor calls while it draws its scene aids: copies the renderer's current values.
  // Games built without an editor never call it; the record is made beforehand.
  void DrawSceneAids();
};

}  // namespace game
