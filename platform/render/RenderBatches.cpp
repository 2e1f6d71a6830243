/*
 * Groups the visible cubes by material, by pointer and not by value, reusing last frame's batches
 * and their storage.
 */
#include "platform/render/RenderBatches.h"

#include "platform/render/MeshRenderer.h"

namespace qf {

void RenderBatches::Collect() {
  // Clearing keeps each vector's capacity; slots from used_ on are already empty.
  for (size_t i = 0; i < used_; ++i) batches_[i].instances.clear();
  used_ = 0;
  CubeBatch* last = nullptr;
  for (MeshRenderer* r : MeshRenderer::All()) {
    if (!r->IsVisible()) continue;
    const Material* m = r->SharedMaterial().get();
    // Neighbouring cubes mostly share a material (a wall, the avatar): try the last batch first.
    if (!last || last->material != m) {
      last = nullptr;
      for (size_t i = 0; i < used_; ++i) {
        if (batches_[i].material == m) {
          last = &batches_[i];
          break;
        }
      }
      if (!last) {
        if (used_ == batches_.size()) batches_.emplace_back();
        // Taken only after emplace_back, which may move the batches and leave older pointers
        // dangling.
        last = &batches_[used_++];
        last->material = m;
        last->color = m->DrawColor();
      }
    }
    last->instances.push_back(r->WorldMatrix());
  }
}

size_t RenderBatches::InstanceCount() const {
  size_t n = 0;
  for (size_t i = 0; i < used_; ++i) n += batches_[i].instances.size();
  return n;
}

}  // namespace qf
