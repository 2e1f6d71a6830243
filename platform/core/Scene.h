#pragma once
// A loaded scene: its name, its build position and the root objects it owns.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/BlockPool.h"

namespace qf {

class Engine;
class SceneObject;

// Children and roots come and go with every spawn: their lists are kept in reused blocks.
using ObjectList = std::vector<std::unique_ptr<SceneObject>, BlockPool::Allocator<std::unique_ptr<SceneObject>>>;

class Scene {
 public:
  Scene(std::string name, int buildIndex);
  ~Scene();

  const std::string& Name() const { return name_; }
  int BuildIndex() const { return buildIndex_; }
  int RootCount() const { return static_cast<int>(roots_.size()); }
  SceneObject& Root(int index) const { return *roots_[index]; }

 private:
  friend class Engine;
  friend class SceneObject;
  std::string name_;
  int buildIndex_;
  ObjectList roots_;
};

// Builds a scene's objects; creation steps run once it returns.
using SceneBuilder = std::function<void(Engine& engine)>;

}  // namespace qf
