/*
 * Constructor and destructor sit here because destroying the roots needs SceneObject complete.
 */
#include "platform/core/Scene.h"

#include "platform/core/SceneObject.h"

namespace qf {

Scene::Scene(std::string name, int buildIndex) : name_(std::move(name)), buildIndex_(buildIndex) {}
Scene::~Scene() = default;

}  // namespace qf
