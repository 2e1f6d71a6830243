#pragma once
// The cubes to draw this frame, grouped by shared material: one batch per material, each with
// the world matrices of its cubes. Storage is kept from frame to frame, so a steady scene
// allocates nothing.

#include <span>
#include <vector>

#include "platform/core/Math.h"
#include "platform/render/Material.h"

namespace qf {

struct CubeBatch {
  const Material* material = nullptr;
  Color color;  // the material's draw colour when collected
  std::vector<Affine> instances;
};

class RenderBatches {
 public:
  // Gathers every visible mesh renderer.
  void Collect();
  std::span<const CubeBatch> Batches() const { return {batches_.data(), used_}; }
  size_t InstanceCount() const;

 private:
  std::vector<CubeBatch> batches_;
  size_t used_ = 0;
};

}  // namespace qf
