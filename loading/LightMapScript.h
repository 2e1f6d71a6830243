#pragma once
// Brings an object's own baked lightmaps into the scene: at creation it appends `J_Lightmap` to
// the scene's lightmap list and points each recorded renderer at its lightmap in the new list.
// The record (`J_renderer`) is gathered from the scene's Tiling components beforehand.

#include <string>
#include <vector>

#include "platform/core/Component.h"
#include "platform/core/Handle.h"
#include "platform/render/MeshRenderer.h"

namespace game {

class LightMapScript : public qf::Component {
 public:
  struct RendererInfo {
    qf::Ref<qf::MeshRenderer> renderer;
    // Counted from the first of the object's own lightmaps, not the scene's.
    int lightmapIndex = 0;
    qf::LightmapScaleOffset lightmapOffsetScale;
  };

  // Set by hand to ask for a new record; cleared when the record is made.
  bool FillData = false;
  std::vector<RendererInfo> J_renderer;
  // Image files under the content folder, one colour lightmap each.
  std::vector<std::string> J_Lightmap;

  // What an editor calls while it draws its scene aids: with FillData set, records every Tiling
  // of the current scene in scene order (depth first, roots in order).
  void DrawSceneAids();

 protected:
  void OnCreate() override;

 private:
  static void ApplyLights(const std::vector<RendererInfo>& infos, int lightmapOffsetIndex);
};

}  // namespace game
