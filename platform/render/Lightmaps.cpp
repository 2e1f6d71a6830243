#include "platform/render/Lightmaps.h"

#include "platform/core/Engine.h"
#include "platform/core/ProcessState.h"

namespace qf {
namespace {
struct State {
  std::vector<LightmapData> list;
  const Scene* owner = nullptr;
};

State& Get() {
  static State s;
  static bool reset = ProcessState::OnReset([] { Get() = {}; });
  (void)reset;
  return s;
}

// A scene load replaces the Scene object, so a list seen under another scene is stale. The new
// scene is allocated before the old one is freed, so consecutive scenes never share an address.
State& Current() {
  State& s = Get();
  const Scene* scene = Engine::HasCurrent() ? &Engine::Current().CurrentScene() : nullptr;
  if (s.owner != scene) {
    s.list.clear();
    s.owner = scene;
  }
  return s;
}
}  // namespace

const std::vector<LightmapData>& Lightmaps::List() { return Current().list; }
void Lightmaps::SetList(std::vector<LightmapData> list) { Current().list = std::move(list); }
void Lightmaps::Clear() { Current().list.clear(); }

}  // namespace qf
