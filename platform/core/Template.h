#pragma once
// A template builds an object tree with its values set; spawning one creates a copy in the scene.

#include <functional>
#include <string>

namespace qf {

class SceneObject;

struct Template {
  std::string name;
  // Fills the spawned root (named `name`): its transform, components, values and children.
  // The root's local position and rotation set here are where the copy appears.
  std::function<void(SceneObject& root)> build;

  explicit operator bool() const { return static_cast<bool>(build); }
};

}  // namespace qf
