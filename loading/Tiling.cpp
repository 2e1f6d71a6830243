/*
 * Copies two lightmap values from the renderer, keeping the old ones when there is none.
 */
#include "loading/Tiling.h"

#include "platform/core/SceneObject.h"

void Tiling::DrawSceneAids() {
  const qf::MeshRenderer* renderer = Object().GetComponent<qf::MeshRenderer>();
  if (!renderer) return;
  LightMapIndexNumber = renderer->lightmapIndex;
  LightMapOffset = renderer->lightmapScaleOffset;
}
