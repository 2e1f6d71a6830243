/*
 * Keeps one shared list of existing renderers, each remembering its own slot so removal needs no
 * search.
 */
#include "platform/render/MeshRenderer.h"

#include "platform/core/SceneObject.h"

namespace qf {
namespace {
std::vector<MeshRenderer*>& Registry() {
  static std::vector<MeshRenderer*> all;
  return all;
}
}  // namespace

MeshRenderer::MeshRenderer() {
  registryIndex_ = Registry().size();
  Registry().push_back(this);
}

MeshRenderer::MeshRenderer(MaterialRef material) : MeshRenderer() { material_ = std::move(material); }

MeshRenderer::~MeshRenderer() {
  auto& all = Registry();
  // Destroying slot 1 of 4 moves slot 3 there; for the last slot, both writes change nothing.
  all[registryIndex_] = all.back();
  all[registryIndex_]->registryIndex_ = registryIndex_;
  all.pop_back();
}

const std::vector<MeshRenderer*>& MeshRenderer::All() { return Registry(); }

Affine MeshRenderer::WorldMatrix() const {
  Affine m = GetTransform().LocalToWorld();
  // Scaling columns rather than rows applies size along the cube's local axes.
  for (int r = 0; r < 3; ++r) {
    m.m[r][0] *= size.x;
    m.m[r][1] *= size.y;
    m.m[r][2] *= size.z;
  }
  return m;
}

}  // namespace qf
