/*
 * Works in two stages: DrawSceneAids builds the record of renderers with their lightmap values,
 * and OnCreate later applies it, shifted past the lightmaps already listed. The values come from
 * the Tiling fields, so those must be filled before the record is made.
 */
#include "loading/LightMapScript.h"

#include "loading/Tiling.h"
#include "platform/core/Engine.h"
#include "platform/core/SceneObject.h"
#include "platform/render/Lightmaps.h"

namespace game {

namespace {

void CollectTilings(qf::SceneObject& o, std::vector<Tiling*>& out) {
  for (Tiling* t : o.GetComponents<Tiling>()) out.push_back(t);
  for (int i = 0; i < o.ChildCount(); ++i) CollectTilings(o.Child(i), out);
}

}  // namespace

void LightMapScript::DrawSceneAids() {
  if (!FillData) return;
  std::vector<Tiling*> tilings;
  qf::Scene& scene = GetEngine().CurrentScene();
  for (int i = 0; i < scene.RootCount(); ++i) CollectTilings(scene.Root(i), tilings);
  std::vector<RendererInfo> infos;
  for (Tiling* t : tilings) {
    infos.push_back({t->Object().GetComponent<qf::MeshRenderer>(), t->LightMapIndexNumber, t->LightMapOffset});
  }
  // The new record replaces the old one whole, so asking again does not list a renderer twice.
  J_renderer = std::move(infos);
  FillData = false;
}

void LightMapScript::OnCreate() {
  // Without a record there is nothing to point at the new lightmaps, so the list stays as it is.
  if (J_renderer.empty()) return;
  std::vector<qf::LightmapData> list = qf::Lightmaps::List();
  // Counted before the append, this is the index of the object's first own lightmap: with 3
  // already listed, a recorded index 1 becomes 4.
  const int n = static_cast<int>(list.size());
  for (const std::string& texture : J_Lightmap) list.push_back({texture});
  ApplyLights(J_renderer, n);
  qf::Lightmaps::SetList(std::move(list));
}

void LightMapScript::ApplyLights(const std::vector<RendererInfo>& infos, int lightmapOffsetIndex) {
  for (const RendererInfo& info : infos) {
    qf::MeshRenderer* r = info.renderer.Get();
    if (!r) continue;
    r->lightmapIndex = lightmapOffsetIndex + info.lightmapIndex;
    r->lightmapScaleOffset = info.lightmapOffsetScale;
  }
}

}  // namespace game
