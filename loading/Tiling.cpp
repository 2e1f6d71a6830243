/*
 * Copies the renderer's lightmap values into its own fields; without a renderer the earlier values
 * stay.
 */
#include "loading/Tiling.h"

#include "platform/core/SceneObject.h"

namespace game {

void Tiling::DrawSceneAids() {
  const qf::MeshRenderer* renderer = Object().GetComponent<qf::MeshRenderer>();
  if (!renderer) return;
  LightMapIndexNumber = renderer->lightmapIndex;
  LightMapOffset = renderer->lightmapScaleOffset;
}

}  // namespace game
