#pragma once
// Draws a cube (size 1 by default, centred on its object) with a shared material. The lightmap
// fields are plain data kept for the scene's baked lighting records.

#include <vector>

#include "platform/core/Component.h"
#include "platform/core/Math.h"
#include "platform/render/Material.h"

namespace qf {

// A lightmap's scale (x, y) and offset (z, w) in the lightmap texture.
struct LightmapScaleOffset {
  float x = 1, y = 1, z = 0, w = 0;
  constexpr bool operator==(const LightmapScaleOffset&) const = default;
};

class MeshRenderer : public Component {
 public:
  MeshRenderer();
  explicit MeshRenderer(MaterialRef material);
  ~MeshRenderer() override;

  const MaterialRef& SharedMaterial() const { return material_; }
  void SetSharedMaterial(MaterialRef material) { material_ = std::move(material); }

  // The cube's edge lengths before the object's scale.
  Vec3 size{1, 1, 1};
  bool enabled = true;
  // -1: no lightmap.
  int lightmapIndex = -1;
  LightmapScaleOffset lightmapScaleOffset;

  // Live, enabled and with a material: what the renderer draws.
  bool IsVisible() const { return enabled && material_ && IsLive(); }
  // The cube's world placement: the object's transform with the size applied.
  Affine WorldMatrix() const;

  // Every renderer that exists, in creation order (a removal moves the last one into its place).
  static const std::vector<MeshRenderer*>& All();

 private:
  MaterialRef material_;
  size_t registryIndex_ = 0;
};

}  // namespace qf
